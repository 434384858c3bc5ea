#pragma once

#include "device_info.h"
#include "endpoints.h"
#include "http_transport.h"
#include "timing.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace varazoz {

// The free-hour configuration: the tunnel configuration as text and how long the free tunnel may run.
struct OnboardConfig
{
    QString config;
    qint64 secondsLeft = 3600;
};

struct LatestVersion
{
    QString version;
    QString url; // empty when the backend gives none
};

// The client's only way to the service's backend: one shared transport, the two base URLs with failover,
// the authorisation and device headers, one operation per endpoint.
//
// Failover: every call tries the primary base URL first; only a connection time-out or a connection error
// moves it on to the fallback, whose outcome, of whatever kind, is the call's. Nothing remembers which base
// URL worked last. `getWithToken` and `post` hand the raw answer (or the HTTP failure) to their callers; the
// `fetch…` operations never fail and reduce every failure to nothing.
class ApiClient : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QUrl primary;
        QUrl fallback;
        Timing timing;
        DeviceInfo device = DeviceInfo::system();
    };

    explicit ApiClient(Options options, QObject *parent = nullptr);
    ApiClient(const Endpoints &endpoints, const Timing &timing, QObject *parent = nullptr);
    ~ApiClient() override;

    // GET /app/config with the authorisation and device headers.
    QCoro::Task<HttpResponse> getWithToken(QString token);
    // POST /app/auth with `body` as JSON and the base headers only.
    QCoro::Task<HttpResponse> post(nlohmann::ordered_json body);
    // POST /app/onboard {"hwid": hwid}: up to three attempts, a pause after each failed one.
    QCoro::Task<std::optional<OnboardConfig>> fetchOnboardConfig(QString hwid);
    // GET /app/announcement: the whole answer object when its "id" is present and not null.
    QCoro::Task<std::optional<nlohmann::ordered_json>> fetchAnnouncement(QString token);
    // GET /app/version.
    QCoro::Task<std::optional<LatestVersion>> fetchLatestVersion();
    // GET /ip on a client of its own, closed on every path: the address the backend sees, never empty.
    QCoro::Task<std::optional<QString>> fetchExitIp();

    // The device identifier "app-A-B" kept under "onboard_hwid" in the preferences store; drawn, stored and
    // flushed to disk when absent or empty. The VPN controller shares it through deviceId(). Fails with
    // SettingsException when a new identifier cannot be stored.
    QCoro::Task<QString> deviceId() const;
    static QString obtainDeviceId();
    static constexpr const char *kDeviceIdKey = "onboard_hwid";

    QUrl primaryUrl() const { return m_baseUrls[0]; }
    QUrl fallbackUrl() const { return m_baseUrls[1]; }

private:
    using Request = std::function<QCoro::Task<HttpResponse>(QUrl)>;

    QCoro::Task<HttpResponse> send(QString path, Request request);
    HttpHeaders authHeaders(const QString &token) const;
    HttpHeaders authHwidHeaders(const QString &token) const;
    QCoro::Task<std::optional<OnboardConfig>> tryOnboard(QString hwid, int attempt);
    static std::optional<nlohmann::ordered_json> tryJson(const QString &text);
    static std::optional<nlohmann::ordered_json> bodyObject(const HttpBody &body);
    QUrl urlFor(int index, const QString &path) const;
    // True once the client is destroyed or being destroyed.
    static bool gone(const QPointer<ApiClient> &self);

    QUrl m_baseUrls[2];
    Timing m_timing;
    DeviceInfo m_device;
    std::unique_ptr<HttpTransport> m_transport;
};

} // namespace varazoz
