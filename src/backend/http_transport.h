#pragma once

#include "backend_exception.h"
#include "timing.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

namespace varazoz {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The body of an answer: decoded JSON when the answer is marked as JSON (application/json or a "+json"
// type) and parses (nesting at most kMaxJsonDepth deep), otherwise its text (invalid UTF-8 replaced, and
// `invalidUtf8` set: such a text is never taken as a JSON object).
struct HttpBody
{
    std::optional<nlohmann::ordered_json> json;
    QString text;
    bool invalidUtf8 = false;

    bool isDecoded() const { return json.has_value(); }
    bool isDecodedObject() const { return json && json->is_object(); }
    // How the debug lines name the body: "object", "array", "string", "number", "boolean", "null" for a
    // decoded body, "text" otherwise.
    QString kind() const;
    // The body as an object: the decoded object, or a text that parses as a JSON object; else nothing.
    std::optional<nlohmann::ordered_json> asObject() const;
};

struct HttpResponse
{
    int status = 0;
    QUrl url;
    QByteArray contentType;
    HttpBody body;
};

// A failure of the HTTP layer. Only the first two kinds mean that no connection could be made, and only
// they move a call on to the fallback base URL.
class HttpException : public BackendException
{
public:
    enum class Kind {
        ConnectionTimeout, // no connection within the connect time-out
        ConnectionError, // no connection could be made: name not resolved, refused, unreachable
        ReceiveTimeout, // connected, but no (further) answer within the receive time-out, or not all of it
                        // within the request's deadline
        BadStatus, // an answer outside 200-299; response() holds it
        Tls, // the TLS handshake failed, a certificate was rejected
        Cancelled, // the transport was destroyed or closed while the request was in flight
        Other,
    };

    HttpException(Kind kind, QString message, std::optional<HttpResponse> response = std::nullopt)
        : BackendException(std::move(message))
        , m_kind(kind)
        , m_response(std::move(response))
    {
    }

    Kind kind() const { return m_kind; }
    bool isConnectionFailure() const { return m_kind == Kind::ConnectionTimeout || m_kind == Kind::ConnectionError; }
    const std::optional<HttpResponse> &response() const { return m_response; }
    int status() const { return m_response ? m_response->status : 0; }

private:
    Kind m_kind;
    std::optional<HttpResponse> m_response;
};

QString httpFailureKindName(HttpException::Kind kind);

// One HTTP client: a QNetworkAccessManager with base headers, a connect time-out and a receive time-out.
//
// QNetworkAccessManager has no connect time-out of its own. The connect time-out runs from the start of a
// request (restarted when its socket starts connecting) until the connection is up: the request was sent,
// TLS was established, or anything of the answer arrived. From then on the receive time-out runs, restarted
// by every piece of the answer. Since an answer that trickles in byte by byte would restart it for ever, each
// request also has a deadline for the whole exchange: the connect time-out plus the receive time-out, that
// is the longest a request may take that connects at the last moment and then gets its whole answer in one
// piece at the last moment. A failure before the connection was up is a connection error, except a TLS
// failure. TLS errors are never ignored. HTTP/2 is not used, so that every request reports when it was sent.
class HttpTransport
{
public:
    struct Options
    {
        milliseconds connectTimeout = 7000ms;
        milliseconds receiveTimeout = 15000ms;
        HttpHeaders headers; // sent with every request, before the request's own headers

        milliseconds deadline() const { return connectTimeout + receiveTimeout; }
    };

    // Answers larger than this are refused instead of being buffered without end.
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

    explicit HttpTransport(Options options);
    ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    // Fails with HttpException; a status outside 200-299 is a BadStatus failure that carries the answer.
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});
    QCoro::Task<HttpResponse> postJson(QUrl url, QByteArray body, HttpHeaders headers = {});

    // Aborts every request in flight and drops every open connection.
    void closeForcefully();

private:
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body);

    Options m_options;
    QNetworkAccessManager *m_manager;
};

} // namespace varazoz
