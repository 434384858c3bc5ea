/*
 * Decides whether the backend's current announcement is still unseen and records that it was
 * shown. fetchUnseen gets the token from AuthService, asks ApiClient for the record, reads its id
 * through announcementId and compares it with the marker lastSeen reads; a caller builds the
 * dialog from dialogTitle and dialogBody and then passes the id to markSeen. The marker in the
 * default QSettings under kLastSeenKey is the only state, shared by lastSeen and markSeen.
 */
#include "announcement_service.h"

#include "backend_exception.h"
#include "json_helpers.h"

#include <QSettings>

namespace varazoz {

using nlohmann::ordered_json;

AnnouncementService::AnnouncementService(ApiClient *api, AuthService *auth)
    : m_api(api)
    , m_auth(auth)
{
}

qint64 AnnouncementService::announcementId(const ordered_json &record)
{
    // A record that is not an object, or that has no "id", yields 0, which fetchUnseen treats as
    // nothing to show.
    const ordered_json *id = record.is_object() ? presentMember(record, "id") : nullptr;
    if (!id)
        return 0;
    const std::optional<qint64> value = truncatedInteger(*id);
    if (!value)
        throw MalformedAnswerException(QStringLiteral("the announcement's \"id\" is not a number"));
    return *value;
}

QString AnnouncementService::dialogTitle(const ordered_json &record)
{
    const ordered_json *title = record.is_object() ? presentMember(record, "title") : nullptr;
    // A title of only white space also falls back to "VaraZOZ".
    const QString text = title ? jsonTextForm(*title).trimmed() : QString();
    return text.isEmpty() ? QStringLiteral("VaraZOZ") : text;
}

QString AnnouncementService::dialogBody(const ordered_json &record)
{
    const ordered_json *body = record.is_object() ? presentMember(record, "body") : nullptr;
    return body ? jsonTextForm(*body) : QString();
}

qint64 AnnouncementService::lastSeen()
{
    const QSettings settings;
    const QVariant value = settings.value(QLatin1String(kLastSeenKey));
    if (!value.isValid())
        return 0;
    bool ok = false;
    qint64 marker = 0;
    // Integer types are read directly and strings are parsed; any other type, such as a double,
    // leaves ok false and raises SettingsException.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        marker = value.toLongLong(&ok);
        break;
    case QMetaType::QString:
        // Text-based formats (INI, registry strings) give the integer back as its decimal text.
        marker = value.toString().toLongLong(&ok);
        break;
    default:
        break;
    }
    if (!ok)
        throw SettingsException(QStringLiteral("the preferences store holds a value of the wrong type under \"%1\"")
                                    .arg(QLatin1String(kLastSeenKey)));
    return marker;
}

QCoro::Task<std::optional<ordered_json>> AnnouncementService::fetchUnseen()
{
    const std::optional<QString> token = co_await m_auth->currentToken();
    if (!token || token->isEmpty())
        co_return std::nullopt;
    std::optional<ordered_json> record = co_await m_api->fetchAnnouncement(*token);
    if (!record)
        co_return std::nullopt;
    const qint64 id = announcementId(*record);
    // An id of 0 or below is never offered.
    if (id <= 0)
        co_return std::nullopt;
    // With the stored marker 5, an id of 7 is offered and an id of 5 or 3 is not.
    if (lastSeen() < id)
        co_return record;
    co_return std::nullopt;
}

QCoro::Task<> AnnouncementService::markSeen(qint64 id)
{
    QSettings settings;
    // The marker is overwritten without comparison, so a smaller id lowers it again.
    settings.setValue(QLatin1String(kLastSeenKey), id);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw SettingsException(QStringLiteral("the preferences store could not be written"));
    co_return;
}

} // namespace varazoz
