/*
 * Talks to the backend over HTTP through a primary and a fallback base URL. Each request method
 * builds a Request closure over the shared HttpTransport, and send tries it on the primary base
 * and, only after a connection failure, once more on the fallback; bodyObject then turns the reply
 * into a JSON object or nothing. fetchOnboardConfig repeats tryOnboard with pauses,
 * fetchAnnouncement and fetchLatestVersion turn any failure into an empty result, and fetchExitIp
 * uses a transport of its own. The device identifier lives in the default QSettings and goes out
 * with the device facts as extra headers. The destructor releases the transport first, which gone
 * detects in coroutines still running.
 */
#include "api_client.h"

#include "json_helpers.h"
#include "logging.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>
#include <QUrlQuery>

#include <qcoro/qcorotimer.h>

namespace varazoz {

using nlohmann::ordered_json;

namespace {

// Sent by the shared transport and by each exit-address client.
const QByteArray userAgent = QByteArrayLiteral("VaraZOZ-App");

// Base URLs are origins without a trailing slash; a request URL is the base followed directly by the path.
QUrl normalisedBase(const QUrl &url)
{
    QString text = url.toString();
    // Every trailing slash is cut, so a base ending in "//" still gives a single slash once
    // "/app/config" is appended.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text);
}

// A header value never carries a line break or NUL: a value from outside (the token) cannot add headers.
QByteArray headerValue(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    // A token "abc\r\nX: y" goes out as "abcX: y", still inside the one header.
    bytes.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return bytes;
}

} // namespace

ApiClient::ApiClient(Options options, QObject *parent)
    : QObject(parent)
    , m_baseUrls { normalisedBase(options.primary), normalisedBase(options.fallback) }
    , m_timing(options.timing)
    , m_device(std::move(options.device))
    , m_transport(std::make_unique<HttpTransport>(HttpTransport::Options {
          m_timing.apiConnectTimeout, m_timing.apiReceiveTimeout, { { "User-Agent", userAgent } } }))
{
}

ApiClient::ApiClient(const Endpoints &endpoints, const Timing &timing, QObject *parent)
    : ApiClient(Options { endpoints.apiPrimary, endpoints.apiFallback, timing }, parent)
{
}

ApiClient::~ApiClient()
{
    // The requests in flight end here as Cancelled failures. The transport is let go first, so that a
    // coroutine of this client that they resume sees it gone (its QPointer to this client is not cleared
    // until the QObject part is destroyed, after the members).
    m_transport.reset();
}

bool ApiClient::gone(const QPointer<ApiClient> &self)
{
    // True once this client is destroyed (null QPointer) or while its destructor runs (transport
    // already released).
    return !self || !self->m_transport;
}

QUrl ApiClient::urlFor(int index, const QString &path) const
{
    // Plain string concatenation, not URL resolution; the index must be 0 or 1.
    return QUrl(m_baseUrls[index].toString() + path);
}

QCoro::Task<QString> ApiClient::deviceId() const
{
    co_return obtainDeviceId();
}

QString ApiClient::obtainDeviceId()
{
    QSettings settings;
    const QVariant stored = settings.value(QLatin1String(kDeviceIdKey));
    // Only a non-empty string is reused; a value of any other type is replaced by a new
    // identifier.
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return stored.toString();
    const quint32 a = QRandomGenerator::global()->bounded(quint32(2147483648U));
    const quint32 b = QRandomGenerator::global()->bounded(quint32(2147483648U));
    // Gives "app-<a>-<b>" from two random numbers, each below 2147483648.
    const QString id = QStringLiteral("app-%1-%2").arg(a).arg(b);
    settings.setValue(QLatin1String(kDeviceIdKey), id);
    settings.sync();
    // The new identifier is returned only once the store reports a successful write; otherwise
    // SettingsException.
    if (settings.status() != QSettings::NoError)
        throw SettingsException(QStringLiteral("the device identifier could not be stored"));
    return id;
}

HttpHeaders ApiClient::authHeaders(const QString &token) const
{
    // The token is stripped of line breaks and NUL before the "Bearer " prefix is added.
    return { { "Authorization", "Bearer " + headerValue(token) } };
}

HttpHeaders ApiClient::authHwidHeaders(const QString &token) const
{
    HttpHeaders headers = authHeaders(token);
    // The device step may fail (the preferences store, the OS facts): the headers collected so far go out.
    try {
        const QString hwid = obtainDeviceId();
        headers.append({ "x-hwid", headerValue(hwid) });
        headers.append({ "x-device-os", headerValue(m_device.osName()) });
        headers.append({ "x-ver-os", headerValue(m_device.osVersion()) });
        headers.append({ "x-device-model", headerValue(m_device.hostName()) });
    } catch (const std::exception &e) {
        qCWarning(lcBackend).noquote() << "device headers incomplete:" << QString::fromUtf8(e.what());
    }
    return headers;
}

QCoro::Task<HttpResponse> ApiClient::send(QString path, Request request)
{
    std::optional<HttpException> first;
    try {
        co_return co_await request(urlFor(0, path));
    } catch (const HttpException &e) {
        // Any other HttpException propagates without trying the fallback.
        if (!e.isConnectionFailure())
            throw;
        first = e;
    }
    qCDebug(lcBackend).noquote() << "primary base URL unreachable (" + httpFailureKindName(first->kind())
            + "), trying the fallback for" << path;
    // A failure here propagates to the caller; there is no third attempt.
    co_return co_await request(urlFor(1, path));
}

QCoro::Task<HttpResponse> ApiClient::getWithToken(QString token)
{
    const HttpHeaders headers = authHwidHeaders(token);
    HttpTransport *transport = m_transport.get();
    // The headers are built once and reused for both bases; the lambda holds a raw transport
    // pointer that send calls after this function returns.
    return send(QStringLiteral("/app/config"), [transport, headers](QUrl url) { return transport->get(url, headers); });
}

QCoro::Task<HttpResponse> ApiClient::post(ordered_json body)
{
    // Serialised once, so both bases receive the same bytes.
    const QByteArray bytes = jsonDump(body).toUtf8();
    HttpTransport *transport = m_transport.get();
    return send(
        QStringLiteral("/app/auth"), [transport, bytes](QUrl url) { return transport->postJson(url, bytes); });
}

std::optional<ordered_json> ApiClient::tryJson(const QString &text)
{
    ordered_json parsed = parseJson(text);
    // Only an object counts; a valid array or scalar reply gives nothing.
    if (parsed.is_object())
        return parsed;
    return std::nullopt;
}

std::optional<ordered_json> ApiClient::bodyObject(const HttpBody &body)
{
    // A body the transport already parsed is used directly, and a parsed non-object gives nothing.
    if (body.json)
        return body.json->is_object() ? std::optional(*body.json) : std::nullopt;
    if (body.invalidUtf8)
        return std::nullopt; // its text holds replacement characters, not what the backend sent
    return tryJson(body.text);
}

QCoro::Task<std::optional<OnboardConfig>> ApiClient::tryOnboard(QString hwid, int attempt)
{
    // Log lines are tagged with the attempt, such as "[onboard] try2".
    const QString prefix = QStringLiteral("[onboard] try%1").arg(attempt);
    QString failure;
    try {
        ordered_json payload = ordered_json::object();
        payload["hwid"] = hwid.toStdString();
        const QByteArray bytes = jsonDump(payload).toUtf8();
        HttpTransport *transport = m_transport.get();
        // A named request, never a closure temporary inside a co_await: g++ 12 destroys such a temporary twice.
        Request request = [transport, bytes](QUrl url) { return transport->postJson(url, bytes); };
        const HttpResponse response = co_await send(QStringLiteral("/app/onboard"), std::move(request));
        qCDebug(lcBackend).noquote() << prefix + QStringLiteral(" status=%1 type=%2").arg(response.status).arg(
            response.body.kind());

        const std::optional<ordered_json> object = bodyObject(response.body);
        const ordered_json *config = object ? presentMember(*object, "config") : nullptr;
        // With no config, the log lists the reply's keys, such as "(error, seconds_left)", or
        // "null" when there was no object.
        if (!config) {
            QString keys = QStringLiteral("null");
            if (object) {
                QStringList names;
                for (const auto &item : object->items())
                    names << QString::fromStdString(item.key());
                keys = QLatin1Char('(') + names.join(QLatin1String(", ")) + QLatin1Char(')');
            }
            qCDebug(lcBackend).noquote() << prefix + QStringLiteral(" no config (map=%1)").arg(keys);
            co_return std::nullopt;
        }
        OnboardConfig result;
        // A string config is kept as its text; any other JSON value is stored as its serialised
        // form.
        result.config = config->is_string() ? jsonTextForm(*config) : jsonDump(*config);
        // "seconds_left" is optional, but when present it must be a number, or the whole attempt
        // fails.
        if (const ordered_json *seconds = presentMember(*object, "seconds_left")) {
            const std::optional<qint64> value = truncatedInteger(*seconds);
            if (!value)
                throw MalformedAnswerException(QStringLiteral("\"seconds_left\" is not a number"));
            result.secondsLeft = *value;
        }
        co_return result;
    } catch (const std::exception &e) {
        // Every exception, including the MalformedAnswerException above, ends as a logged empty
        // result, so fetchOnboardConfig retries it like a missing config.
        failure = QString::fromUtf8(e.what());
    }
    qCDebug(lcBackend).noquote() << prefix + QStringLiteral(" error: ") + failure;
    co_return std::nullopt;
}

QCoro::Task<std::optional<OnboardConfig>> ApiClient::fetchOnboardConfig(QString hwid)
{
    // The wait between attempts outlives a client destroyed meanwhile (its replies are cut off instead).
    const QPointer<ApiClient> self(this);
    // With 3 attempts and a 2 s delay there are at most 3 requests, and each failed one, even the
    // last, is followed by a 2 s wait.
    const int attempts = m_timing.onboardAttempts;
    const milliseconds retryDelay = m_timing.onboardRetryDelay;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::optional<OnboardConfig> result = co_await tryOnboard(hwid, attempt);
        if (result)
            co_return result;
        // Checked before and after the wait, since m_transport and m_timing are gone once this
        // client is destroyed.
        if (gone(self))
            co_return std::nullopt;
        co_await QCoro::sleepFor(retryDelay);
        if (gone(self))
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ordered_json>> ApiClient::fetchAnnouncement(QString token)
{
    try {
        const HttpHeaders headers = authHeaders(token);
        HttpTransport *transport = m_transport.get();
        Request request = [transport, headers](QUrl url) { return transport->get(url, headers); };
        const HttpResponse response = co_await send(QStringLiteral("/app/announcement"), std::move(request));
        std::optional<ordered_json> object = bodyObject(response.body);
        // A record without "id" counts as no announcement.
        if (object && presentMember(*object, "id"))
            co_return object;
    } catch (const std::exception &e) {
        qCDebug(lcBackend).noquote() << "announcement unavailable:" << QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<LatestVersion>> ApiClient::fetchLatestVersion()
{
    try {
        HttpTransport *transport = m_transport.get();
        Request request = [transport](QUrl url) { return transport->get(url); };
        const HttpResponse response = co_await send(QStringLiteral("/app/version"), std::move(request));
        const std::optional<ordered_json> object = bodyObject(response.body);
        const ordered_json *version = object ? presentMember(*object, "version") : nullptr;
        if (version) {
            const ordered_json *url = presentMember(*object, "url");
            // A missing "url" gives an empty string; "version" alone is enough.
            co_return LatestVersion { jsonTextForm(*version), url ? jsonTextForm(*url) : QString() };
        }
    } catch (const std::exception &e) {
        qCDebug(lcBackend).noquote() << "latest version unavailable:" << QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ApiClient::fetchExitIp()
{
    // The call's client is its own, so its requests go on when this ApiClient is destroyed: after each one,
    // nothing of this object is touched unless it still exists.
    const QPointer<ApiClient> self(this);
    // A client of its own for every call: new connections through the tunnel, none shared with `transport`.
    HttpTransport client(HttpTransport::Options { m_timing.exitIpConnectTimeout, m_timing.exitIpReceiveTimeout,
        { { "User-Agent", userAgent }, { "Connection", "close" }, { "Cache-Control", "no-cache" } } });
    std::optional<QString> result;
    // Index 0 is the primary base and index 1 the fallback, the same ones send uses.
    for (int index = 0; index < 2; ++index) {
        QUrl url = urlFor(index, QStringLiteral("/ip"));
        QUrlQuery query;
        // The "_" parameter with the current milliseconds makes each request URL differ.
        query.addQueryItem(QStringLiteral("_"), QString::number(QDateTime::currentMSecsSinceEpoch()));
        url.setQuery(query);

        bool tryFallback = false;
        try {
            const HttpResponse response = co_await client.get(url);
            const std::optional<ordered_json> object = bodyObject(response.body);
            const ordered_json *ip = object ? presentMember(*object, "ip") : nullptr;
            // An answer without a non-empty "ip" leaves the result empty and does not try the
            // fallback.
            if (ip && !jsonTextForm(*ip).isEmpty())
                result = jsonTextForm(*ip);
        } catch (const HttpException &e) {
            // Only a connection failure on the primary leads to the fallback; any other error ends
            // the loop with no result.
            tryFallback = index == 0 && e.isConnectionFailure();
        } catch (const std::exception &) {
        }
        // Stops once this ApiClient is gone, since urlFor reads its base URLs.
        if (!tryFallback || !self)
            break;
    }
    // Drops this call's connections so none stays open after the result is returned.
    client.closeForcefully();
    co_return result;
}

} // namespace varazoz
