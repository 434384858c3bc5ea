/*
 * Serves HTTP/1.1 over Qt sockets. HttpServer accepts connections and wraps each in an
 * HttpConnection owned by its socket. The connection buffers bytes, cuts out one request at a time
 * and passes it to the shared handler together with a reply callback. Parsing pauses while a
 * request awaits its answer (m_busy) and resumes from the buffer after write has sent it, so
 * answers leave in request order. A malformed or oversized request gets an error answer through
 * failAndClose, after which the connection closes.
 */
#include "http_server.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace fakecore {

namespace {

// Checked only while no blank line ending the head has been found: a buffer past 1 MiB without one
// gets 431, but a complete head that arrived in one piece is parsed whatever its size.
constexpr qsizetype maxHeaderBytes = 1 << 20; // Go's default MaxHeaderBytes
// Compared with the declared Content-Length before any body is awaited, so a 9 MiB declaration is
// refused with 413 at once.
constexpr qsizetype maxBodyBytes = 8 << 20;

// Codes not listed get a generic phrase, e.g. 302 gives the status line "HTTP/1.1 302 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Request Entity Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// The C locale keeps the day and month abbreviations in English whatever the system language is.
QByteArray httpDate()
{
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// Header names compare case-insensitively, so a handler's "content-type" suppresses the default
// type as well.
bool hasHeaderIn(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// One client connection: parses requests one after another and writes each answer before it reads the
// next request (HTTP/1.1 without pipelining, as Go's server effectively serves them).
class HttpConnection : public QObject
{
public:
    // The socket is the parent, so deleteLater on disconnect also frees the connection. The first
    // process() call handles bytes that arrived before readyRead was connected.
    HttpConnection(QTcpSocket *socket, HttpServer::Handler handler)
        : QObject(socket)
        , m_socket(socket)
        , m_handler(std::move(handler))
    {
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        process();
    }

private:
    void process()
    {
        // One readyRead may carry several requests; the loop serves them one by one and stops
        // while an answer is outstanding or the connection is closing.
        while (!m_busy && !m_closing) {
            m_buffer += m_socket->readAll();
            if (!parseOne())
                return;
        }
    }

    // Takes one complete request from the buffer and hands it to the handler. False when more bytes are
    // needed or the connection is being closed.
    bool parseOne()
    {
        // Go tolerates empty lines before a request line.
        while (m_buffer.startsWith("\r\n") || m_buffer.startsWith("\n"))
            m_buffer.remove(0, m_buffer.startsWith("\r\n") ? 2 : 1);
        // Both CRLF and bare LF heads are accepted, and the earlier terminator wins: "GET /
        // HTTP/1.1\n\n" gives lfEnd 14 and sepLen 2.
        qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        qsizetype sepLen = 4;
        const qsizetype lfEnd = m_buffer.indexOf("\n\n");
        if (lfEnd >= 0 && (headEnd < 0 || lfEnd < headEnd)) {
            headEnd = lfEnd;
            sepLen = 2;
        }
        if (headEnd < 0) {
            if (m_buffer.size() > maxHeaderBytes)
                failAndClose(431, "431 Request Header Fields Too Large");
            return false;
        }
        const QByteArray head = m_buffer.left(headEnd);
        // Splitting on LF and then chopping CR handles mixed line endings in one head.
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        HttpRequest request;
        // Exactly three space-separated parts are required; "GET  / HTTP/1.1" with two spaces
        // splits into four parts and gets 400.
        const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
        if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()
            || !requestLine[2].startsWith("HTTP/1.")) {
            failAndClose(400, "400 Bad Request");
            return false;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        // The split is at the first '?': "/a?b?c" gives rawPath "/a" and rawQuery "b?c".
        const qsizetype q = request.target.indexOf('?');
        request.rawPath = q < 0 ? request.target : request.target.left(q);
        request.rawQuery = q < 0 ? QByteArray() : request.target.mid(q + 1);
        const bool http10 = requestLine[2] == "HTTP/1.0";
        for (const QByteArray &line : std::as_const(lines)) {
            const qsizetype colon = line.indexOf(':');
            // A line without a colon, with an empty name, or with a space inside the name is
            // refused. Repeated headers are all kept in order.
            if (colon <= 0 || line.left(colon).contains(' ')) {
                failAndClose(400, "400 Bad Request: malformed MIME header line");
                return false;
            }
            request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
        }
        // Any Transfer-Encoding, even an empty one, is refused, because bodies are read only by
        // Content-Length; header() returns a null array only when the header is absent.
        if (!request.header("Transfer-Encoding").isNull()) {
            failAndClose(501, "Unsupported transfer encoding");
            return false;
        }
        qsizetype bodyLength = 0;
        if (request.hasHeader("Content-Length")) {
            bool ok = false;
            bodyLength = request.header("Content-Length").toLongLong(&ok);
            if (!ok || bodyLength < 0) {
                failAndClose(400, "400 Bad Request: bad Content-Length");
                return false;
            }
            if (bodyLength > maxBodyBytes) {
                failAndClose(413, "413 Request Entity Too Large");
                return false;
            }
        }
        // Nothing is removed yet, so the next readyRead parses the head again from the start.
        if (m_buffer.size() < headEnd + sepLen + bodyLength)
            return false;
        request.body = m_buffer.mid(headEnd + sepLen, bodyLength);
        m_buffer.remove(0, headEnd + sepLen + bodyLength);

        // HTTP/1.0 closes unless it asks for keep-alive; HTTP/1.1 stays open unless it asks for
        // close. This is decided before the handler runs so that write knows it.
        const QByteArray connection = request.header("Connection").toLower();
        m_closeAfter = connection == "close" || (http10 && connection != "keep-alive");
        m_busy = true;
        // The handler may answer after the socket has disconnected and been deleted; the guarded
        // pointer then drops the answer.
        QPointer<HttpConnection> self(this);
        m_handler(request, [self](HttpResponse response) {
            if (self)
                self->write(std::move(response));
        });
        return true;
    }

    void write(HttpResponse response)
    {
        if (!m_busy)
            return; // answered twice: the first answer counts
        QByteArray out
            = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &[key, value] : std::as_const(response.headers))
            out += key + ": " + value + "\r\n";
        if (m_closeAfter)
            out += "Connection: close\r\n";
        out += "Date: " + httpDate() + "\r\n";
        // Statuses below 200, and 204 and 304, get neither Content-Length nor a body, even when
        // response.body is set.
        const bool bodyAllowed = response.status != 204 && response.status != 304 && response.status >= 200;
        if (bodyAllowed) {
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            // Go sniffs a type when the handler set none; every body here is text.
            if (!response.body.isEmpty() && !hasHeaderIn(response.headers, "Content-Type"))
                out += "Content-Type: text/plain; charset=utf-8\r\n";
        }
        out += "\r\n";
        if (bodyAllowed)
            out += response.body;
        m_socket->write(out);
        m_busy = false;
        if (m_closeAfter) {
            m_closing = true;
            // disconnectFromHost closes only after the pending bytes have been written. m_closing
            // keeps process from parsing anything still buffered.
            m_socket->disconnectFromHost();
            return;
        }
        // Requests that arrived while this one was answered are waiting in the buffer.
        QTimer::singleShot(0, this, &HttpConnection::process);
    }

    // Setting m_busy lets write's guard pass even though no request is outstanding.
    void failAndClose(int status, const QByteArray &text)
    {
        m_busy = true;
        m_closeAfter = true;
        write({ status, { { "Content-Type", "text/plain; charset=utf-8" } }, text });
    }

    // The socket is not owned here; it is this object's parent.
    QTcpSocket *m_socket;
    HttpServer::Handler m_handler;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_closeAfter = false;
    bool m_closing = false;
};

} // namespace

// Returns a null array when the header is absent, which callers tell apart from an empty value.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

HttpServer::HttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_handler(std::move(handler))
{
    // Hundreds of delay requests arrive at once; the default backlog of 50 would make the kernel drop
    // connection attempts and delay them by a second.
    m_server->setListenBacklogSize(1024);
    // Matches the backlog, so accepted sockets wait in Qt's queue until onNewConnection drains
    // them.
    m_server->setMaxPendingConnections(1024);
    connect(m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

// Three common errors get fixed wording and all others keep Qt's errorString. `error` may be null.
bool HttpServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server->listen(address, port))
        return true;
    if (error) {
        QString reason = m_server->errorString();
        if (m_server->serverError() == QAbstractSocket::AddressInUseError)
            reason = QStringLiteral("address already in use");
        else if (m_server->serverError() == QAbstractSocket::SocketAccessError)
            reason = QStringLiteral("permission denied");
        else if (m_server->serverError() == QAbstractSocket::SocketAddressNotAvailableError)
            reason = QStringLiteral("cannot assign requested address");
        *error = reason;
    }
    return false;
}

quint16 HttpServer::serverPort() const
{
    return m_server->serverPort();
}

void HttpServer::onNewConnection()
{
    // Drains every pending socket. Each connection gets its own copy of the handler and lives as
    // long as its socket.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new HttpConnection(socket, m_handler);
}

} // namespace fakecore
