#include "deep_link_handler.h"

#include "logging.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace varazoz {

namespace {
// The same pattern as the sign-in screen's: exactly six hexadecimal digits, either letter case.
const QRegularExpression kCodePattern(QStringLiteral("^[0-9a-fA-F]{6}$"));
}

DeepLinkHandler::DeepLinkHandler(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{ }

std::optional<QString> DeepLinkHandler::codeFromLink(const QUrl &link)
{
    if (link.scheme().compare(scheme(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Query values are form-encoded: "+" stands for a blank, "%2B" for a plus sign. The last "code" wins.
    QString query = link.query(QUrl::FullyEncoded);
    query.replace(QLatin1Char('+'), QLatin1String("%20"));
    const QStringList values = QUrlQuery(query).allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString code = values.isEmpty() ? QString() : values.last().trimmed();
    if (!kCodePattern.match(code).hasMatch())
        return std::nullopt;
    return code;
}

void DeepLinkHandler::handle(const QUrl &link)
{
    const std::optional<QString> code = codeFromLink(link);
    if (!code || code == m_lastCode)
        return;
    m_lastCode = code;
    qCDebug(lcApp).noquote() << "[deeplink] activate code=***";
    if (m_hooks.isSignedIn && m_hooks.isSignedIn())
        return;
    if (m_hooks.login)
        m_hooks.login(*code);
}

} // namespace varazoz
