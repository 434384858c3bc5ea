#include "http_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace standin {

// One accepted connection. It reads one request, hands it to the handler and reads the next only once that
// one has been answered; the bytes of later requests wait in the buffer meanwhile. It is deleted from the
// event loop only (deleteLater), so a socket that closes while a request is being handled never pulls the
// connection from under the code still using it.
class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, quint64 id, HttpServer *server)
        : QObject(server)
        , m_id(id)
        , m_socket(socket)
        , m_server(server)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::process);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        process();
    }

    // Starts the answer to exchange `exchange`; false when that exchange is not the current one, has been
    // answered already, or the connection is no longer open.
    bool claim(quint64 exchange)
    {
        if (exchange != m_current || m_answered || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        m_answered = true;
        return true;
    }

    void send(const QByteArray &bytes) { m_socket->write(bytes); }

    // Writes byte `sent` of `bytes` now and the next one `intervalMs` later; then ends the answer.
    void trickle(QByteArray bytes, qsizetype sent, int intervalMs, bool close)
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (sent >= bytes.size()) {
            finish(close);
            return;
        }
        m_socket->write(bytes.mid(sent, 1));
        QTimer::singleShot(
            intervalMs, this, [this, bytes, sent, intervalMs, close] { trickle(bytes, sent + 1, intervalMs, close); });
    }

    void drop() { m_socket->abort(); }

    quint64 id() const { return m_id; }

    // The answer is out: close, or read the next request.
    void finish(bool close)
    {
        if (close) {
            m_socket->disconnectFromHost();
            return;
        }
        m_busy = false;
        // The next request may already be waiting in the buffer.
        QTimer::singleShot(0, this, &Connection::process);
    }

private:
    void process()
    {
        while (!m_busy && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_buffer += m_socket->readAll();
            ParseResult parsed = takeRequest(m_buffer, m_server->m_options.limits);
            if (parsed.kind == ParseResult::Kind::NeedMore)
                return;
            m_busy = true;
            m_answered = false;
            ++m_current;
            if (parsed.kind == ParseResult::Kind::Invalid) {
                const auto &malformed = m_server->m_options.malformed;
                Exchange(this, m_current, true, false)
                    .respond(malformed ? malformed(parsed.errorStatus, parsed.errorText)
                                       : Response { parsed.errorStatus,
                                           { { "Content-Type", "text/plain; charset=utf-8" } }, parsed.errorText });
                return;
            }
            const Request &request = parsed.request;
            m_server->m_handler(request, Exchange(this, m_current, !request.keepAlive(), request.method == "HEAD"));
        }
    }

    const quint64 m_id;
    QTcpSocket *m_socket;
    HttpServer *m_server;
    QByteArray m_buffer;
    quint64 m_current = 0; // the exchange being served
    bool m_busy = false; // a request is being served: nothing more is read
    bool m_answered = false; // the current exchange's answer has started
};

Exchange::Exchange(Connection *connection, quint64 id, bool close, bool headOnly)
    : m_connection(connection)
    , m_connectionId(connection->id())
    , m_id(id)
    , m_close(close)
    , m_headOnly(headOnly)
{ }

void Exchange::respond(const Response &response) const
{
    auto *connection = static_cast<Connection *>(m_connection.data());
    if (!connection || !connection->claim(m_id))
        return;
    connection->send(serializeResponse(response, m_close, m_headOnly));
    connection->finish(m_close);
}

void Exchange::respondTrickled(const Response &response, int intervalMs) const
{
    auto *connection = static_cast<Connection *>(m_connection.data());
    if (!connection || !connection->claim(m_id))
        return;
    const QByteArray bytes = serializeResponse(response, m_close, m_headOnly);
    const qsizetype bodyStart = bytes.indexOf("\r\n\r\n") + 4;
    connection->send(bytes.left(bodyStart));
    connection->trickle(bytes, bodyStart, intervalMs, m_close);
}

void Exchange::drop() const
{
    auto *connection = static_cast<Connection *>(m_connection.data());
    if (connection && connection->claim(m_id))
        connection->drop();
}

QObject *Exchange::context() const
{
    return m_connection.data();
}

HttpServer::HttpServer(Options options, Handler handler, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_handler(std::move(handler))
{
    // Hundreds of requests may arrive at once (a delay test of every node); the default backlog of 50 would
    // make the kernel drop connection attempts and delay them by a second.
    m_server.setListenBacklogSize(1024);
    m_server.setMaxPendingConnections(1024);
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new Connection(socket, ++m_connections, this);
}

} // namespace standin
