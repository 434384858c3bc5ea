/*
 * Builds the bot link, optionally adding start=app, and hands it to the desktop to open; a failure
 * is only logged at debug level.
 */
#include "bot_link.h"

#include "logging.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace varazoz {

BotLink::BotLink(QUrl botUrl, QObject *parent)
    : QObject(parent)
    , m_botUrl(std::move(botUrl))
{
}

QUrl BotLink::link(bool withStartParameter) const
{
    QUrl url = m_botUrl;
    if (withStartParameter) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("start"), QStringLiteral("app"));
        // setQuery replaces any query already on the bot URL rather than adding to it.
        url.setQuery(query);
    }
    return url;
}

void BotLink::open(bool withStartParameter) const
{
    const QUrl url = link(withStartParameter);
    if (!url.isValid() || url.isEmpty())
        return;
    if (!QDesktopServices::openUrl(url))
        qCDebug(lcApp) << "the bot link could not be opened";
}

} // namespace varazoz
