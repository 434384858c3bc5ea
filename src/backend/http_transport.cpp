#include "http_transport.h"

#include "json_helpers.h"
#include "signal_wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace varazoz {

using nlohmann::ordered_json;

QString HttpBody::kind() const
{
    if (!json)
        return QStringLiteral("text");
    switch (json->type()) {
    case nlohmann::json::value_t::object:
        return QStringLiteral("object");
    case nlohmann::json::value_t::array:
        return QStringLiteral("array");
    case nlohmann::json::value_t::string:
        return QStringLiteral("string");
    case nlohmann::json::value_t::boolean:
        return QStringLiteral("boolean");
    case nlohmann::json::value_t::null:
        return QStringLiteral("null");
    default:
        return QStringLiteral("number");
    }
}

std::optional<ordered_json> HttpBody::asObject() const
{
    if (json)
        return json->is_object() ? std::optional(*json) : std::nullopt;
    if (invalidUtf8)
        return std::nullopt;
    ordered_json parsed = parseJson(text);
    if (parsed.is_object())
        return parsed;
    return std::nullopt;
}

QString httpFailureKindName(HttpException::Kind kind)
{
    switch (kind) {
    case HttpException::Kind::ConnectionTimeout:
        return QStringLiteral("connection timeout");
    case HttpException::Kind::ConnectionError:
        return QStringLiteral("connection error");
    case HttpException::Kind::ReceiveTimeout:
        return QStringLiteral("receive timeout");
    case HttpException::Kind::BadStatus:
        return QStringLiteral("bad status");
    case HttpException::Kind::Tls:
        return QStringLiteral("TLS failure");
    case HttpException::Kind::Cancelled:
        return QStringLiteral("cancelled");
    case HttpException::Kind::Other:
        break;
    }
    return QStringLiteral("failure");
}

namespace {

bool isJsonContentType(const QByteArray &contentType)
{
    const QByteArray mediaType = contentType.split(';').value(0).trimmed().toLower();
    return mediaType == "application/json" || (mediaType.startsWith("application/") && mediaType.endsWith("+json"));
}

HttpBody decodeBody(const QByteArray &raw, const QByteArray &contentType)
{
    HttpBody body;
    if (isJsonContentType(contentType) && !raw.isEmpty()) {
        ordered_json parsed = parseJsonBytes(raw);
        if (!parsed.is_discarded()) {
            body.json = std::move(parsed);
            return body;
        }
    }
    body.text = QString::fromUtf8(raw);
    // The decoder only decodes when its result is taken.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString checked = utf8.decode(raw);
    body.invalidUtf8 = utf8.hasError();
    return body;
}

// Errors that QNetworkAccessManager derives from an HTTP status: the request got an answer.
bool isStatusDerivedError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

bool isConnectLevelError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError
               && error != QNetworkReply::OperationCanceledError && error != QNetworkReply::SslHandshakeFailedError)
        || (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError);
}

int portOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

// Whether a redirect from `from` to `to` stays with the same scheme, host and port. Anything else could hand
// the request's credentials (the token, the sign-in body) to a host the client never chose.
bool isSameOrigin(const QUrl &from, const QUrl &to)
{
    return from.scheme().compare(to.scheme(), Qt::CaseInsensitive) == 0
        && from.host().compare(to.host(), Qt::CaseInsensitive) == 0 && portOf(from) == portOf(to);
}

// Watches one reply: the connect time-out until the connection is up, then the receive time-out, restarted by
// every sign of progress. Lives as a child of the reply.
class ReplyWatch : public QObject
{
public:
    enum class Abort { None, ConnectTimeout, ReceiveTimeout, TooLarge, ForeignRedirect };

    ReplyWatch(QNetworkReply *reply, milliseconds connectTimeout, milliseconds receiveTimeout, milliseconds deadline)
        : QObject(reply)
        , m_reply(reply)
        , m_origin(reply->request().url())
    {
        m_connectTimer.setSingleShot(true);
        m_receiveTimer.setSingleShot(true);
        m_deadlineTimer.setSingleShot(true);
        m_connectTimer.setInterval(connectTimeout);
        m_receiveTimer.setInterval(receiveTimeout);
        m_deadlineTimer.setInterval(deadline);
        connect(&m_connectTimer, &QTimer::timeout, this, [this] { abort(Abort::ConnectTimeout); });
        connect(&m_receiveTimer, &QTimer::timeout, this, [this] { abort(Abort::ReceiveTimeout); });
        // Progress restarts the receive time-out, never the deadline.
        connect(&m_deadlineTimer, &QTimer::timeout, this,
            [this] { abort(m_connected ? Abort::ReceiveTimeout : Abort::ConnectTimeout); });

        connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
            if (!m_connected)
                m_connectTimer.start();
        });
        connect(reply, &QNetworkReply::requestSent, this, &ReplyWatch::progress);
        connect(reply, &QNetworkReply::encrypted, this, &ReplyWatch::progress);
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::progress);
        connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::progress);
        connect(reply, &QNetworkReply::uploadProgress, this, &ReplyWatch::progress);
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            progress();
            if (received > HttpTransport::kMaxAnswerBytes)
                abort(Abort::TooLarge);
        });
        // Every redirect that is followed stays on the first request's origin, so that origin is the one each
        // later redirect is held to.
        connect(reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
            const QUrl resolved = m_origin.resolved(target);
            if (isSameOrigin(m_origin, resolved)) {
                Q_EMIT m_reply->redirectAllowed();
            } else {
                m_refusedRedirect = resolved.adjusted(
                    QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
                abort(Abort::ForeignRedirect);
            }
        });
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_connectTimer.stop();
            m_receiveTimer.stop();
            m_deadlineTimer.stop();
        });
        m_connectTimer.start();
        m_deadlineTimer.start();
    }

    Abort aborted() const { return m_abort; }
    bool connected() const { return m_connected; }
    // The scheme, host and port of a redirect that was refused.
    const QUrl &refusedRedirect() const { return m_refusedRedirect; }

private:
    void progress()
    {
        if (m_reply->isFinished() || m_abort != Abort::None)
            return;
        m_connected = true;
        m_connectTimer.stop();
        m_receiveTimer.start();
    }

    void abort(Abort reason)
    {
        if (m_abort != Abort::None || m_reply->isFinished())
            return;
        m_abort = reason;
        m_connectTimer.stop();
        m_receiveTimer.stop();
        m_deadlineTimer.stop();
        m_reply->abort();
    }

    QNetworkReply *m_reply;
    QUrl m_origin;
    QUrl m_refusedRedirect;
    QTimer m_connectTimer;
    QTimer m_receiveTimer;
    QTimer m_deadlineTimer;
    bool m_connected = false;
    Abort m_abort = Abort::None;
};

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

HttpTransport::HttpTransport(Options options)
    : m_options(std::move(options))
    , m_manager(new QNetworkAccessManager)
{
    // Redirects are followed only within the same scheme, host and port (each one is checked in ReplyWatch):
    // Qt's own policies would send the token and a repeated POST body on to another host. This also keeps
    // https from ever turning into http.
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

HttpTransport::~HttpTransport()
{
    // Requests still in flight end now, as Cancelled failures, so that no coroutine stays suspended on them
    // for good (with its frame and those of its callers): deleting the manager deletes its replies, and a
    // reply's destruction resumes the send() waiting for it, inside this destructor. send() touches nothing of
    // the transport after its wait, and every caller up the chain checks that its owner still exists before it
    // touches it. Deleted now, not later: a later deletion never comes when no event loop runs after (the
    // client's exit), and no code runs inside a reply's signal here, since send() resumes through a queued
    // call.
    for (QNetworkReply *reply : m_manager->findChildren<QNetworkReply *>()) {
        if (!reply->isFinished())
            reply->abort();
    }
    delete m_manager;
}

void HttpTransport::closeForcefully()
{
    for (QNetworkReply *reply : m_manager->findChildren<QNetworkReply *>()) {
        if (!reply->isFinished())
            reply->abort();
    }
    m_manager->clearConnectionCache();
}

QCoro::Task<HttpResponse> HttpTransport::get(QUrl url, HttpHeaders headers)
{
    return send("GET", std::move(url), std::move(headers), {});
}

QCoro::Task<HttpResponse> HttpTransport::postJson(QUrl url, QByteArray body, HttpHeaders headers)
{
    return send("POST", std::move(url), std::move(headers), std::move(body));
}

QCoro::Task<HttpResponse> HttpTransport::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto &[name, value] : std::as_const(m_options.headers))
        request.setRawHeader(name, value);
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);

    QNetworkReply *rawReply = nullptr;
    if (method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        rawReply = m_manager->post(request, body);
    } else {
        rawReply = m_manager->sendCustomRequest(request, method);
    }
    auto *watch = new ReplyWatch(rawReply, m_options.connectTimeout, m_options.receiveTimeout, m_options.deadline());

    const QString where = QStringLiteral("%1 %2").arg(QString::fromLatin1(method),
        url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    const auto fail = [&where](HttpException::Kind kind, std::optional<HttpResponse> response = std::nullopt,
                          QString detail = {}) {
        QString message = QStringLiteral("HTTP %1").arg(httpFailureKindName(kind));
        if (response)
            message += QStringLiteral(" %1").arg(response->status);
        if (!detail.isEmpty())
            message += QStringLiteral(" (%1)").arg(detail);
        return HttpException(kind, message + QStringLiteral(": ") + where, std::move(response));
    };

    // Resumed through a queued call, never inside one of the reply's signals, so that what follows (up to the
    // caller destroying this transport) cannot pull the reply from under its own emission. A reply deleted
    // meanwhile (the transport was destroyed) ends the request; the watch went with it.
    if (!rawReply->isFinished()
        && co_await waitForSignal(rawReply, &QNetworkReply::finished) == SignalWait::SenderGone) {
        throw fail(HttpException::Kind::Cancelled);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(rawReply);

    switch (watch->aborted()) {
    case ReplyWatch::Abort::ConnectTimeout:
        throw fail(HttpException::Kind::ConnectionTimeout);
    case ReplyWatch::Abort::ReceiveTimeout:
        throw fail(HttpException::Kind::ReceiveTimeout);
    case ReplyWatch::Abort::TooLarge:
        throw fail(HttpException::Kind::Other, std::nullopt, QStringLiteral("answer too large"));
    case ReplyWatch::Abort::ForeignRedirect:
        throw fail(HttpException::Kind::Other, std::nullopt,
            QStringLiteral("redirect to %1 refused: another origin").arg(watch->refusedRedirect().toDisplayString()));
    case ReplyWatch::Abort::None:
        break;
    }

    const QNetworkReply::NetworkError error = rawReply->error();
    const QVariant statusAttribute = rawReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttribute.isValid() && isStatusDerivedError(error)) {
        HttpResponse response;
        response.status = statusAttribute.toInt();
        response.url = rawReply->url();
        response.contentType = rawReply->rawHeader("Content-Type");
        response.body = decodeBody(rawReply->readAll(), response.contentType);
        if (response.status >= 200 && response.status <= 299)
            co_return response;
        throw fail(HttpException::Kind::BadStatus, std::move(response));
    }

    if (error == QNetworkReply::SslHandshakeFailedError)
        throw fail(HttpException::Kind::Tls, std::nullopt, rawReply->errorString());
    if (error == QNetworkReply::OperationCanceledError)
        throw fail(HttpException::Kind::Cancelled);
    if (!watch->connected() && isConnectLevelError(error)) {
        throw fail(error == QNetworkReply::TimeoutError ? HttpException::Kind::ConnectionTimeout
                                                         : HttpException::Kind::ConnectionError,
            std::nullopt, rawReply->errorString());
    }
    throw fail(HttpException::Kind::Other, std::nullopt, rawReply->errorString());
}

} // namespace varazoz
