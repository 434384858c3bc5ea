#pragma once

#include "api_client.h"
#include "auth_service.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

namespace varazoz {

// The service's current announcement, shown once each. Which ones were shown is one number in the preferences
// store, the id of the last one ("announcement_last_seen_id", 0 when absent): an announcement with that id or
// a smaller one is not offered again. The marker survives restarts and logout.
class AnnouncementService
{
public:
    static constexpr const char *kLastSeenKey = "announcement_last_seen_id";

    AnnouncementService(ApiClient *api, AuthService *auth);

    // The announcement when there is one that has not been shown yet. Without a stored token no request is
    // made. Fails (MalformedAnswerException, SettingsException, SecureStoreException) when the "id" is not a
    // number or a store cannot be read; callers that must stay silent catch everything.
    QCoro::Task<std::optional<nlohmann::ordered_json>> fetchUnseen();
    // Stores `id` as the marker, overwriting the previous value; SettingsException when it does not reach the
    // disk.
    QCoro::Task<> markSeen(qint64 id);

    // The record's "id" as a number truncated toward zero, 0 when absent or null; MalformedAnswerException
    // for any other value.
    static qint64 announcementId(const nlohmann::ordered_json &record);
    // The dialog's title: "title" in its text form with white space trimmed, or "VaraZOZ" when that is empty.
    static QString dialogTitle(const nlohmann::ordered_json &record);
    // "body" in its text form, empty when absent or null.
    static QString dialogBody(const nlohmann::ordered_json &record);

private:
    static qint64 lastSeen();

    ApiClient *m_api;
    AuthService *m_auth;
};

} // namespace varazoz
