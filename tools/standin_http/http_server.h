#pragma once

#include "http_message.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>

namespace standin {

class Connection;

// One request's claim on its connection: the way to answer it, now or later, or to misbehave. An exchange
// left unanswered keeps its connection silent (the requests behind it wait) until the peer gives up. Only the
// first answer of an exchange is written; calls after the connection has closed do nothing. Copies share the
// exchange.
class Exchange
{
public:
    // The whole answer at once.
    void respond(const Response &response) const;
    // The status line and headers at once, then the body one byte per write, `intervalMs` apart.
    void respondTrickled(const Response &response, int intervalMs) const;
    // Resets the connection without an answer.
    void drop() const;
    // Lives as long as the connection: the context for a timer that answers later.
    [[nodiscard]] QObject *context() const;
    // The connection that carried the request: 1, 2, 3, ... in the order the server accepted them.
    [[nodiscard]] quint64 connectionId() const { return m_connectionId; }

private:
    friend class Connection;
    Exchange(Connection *connection, quint64 id, bool close, bool headOnly);

    QPointer<QObject> m_connection;
    quint64 m_connectionId = 0;
    quint64 m_id = 0;
    bool m_close = false;
    bool m_headOnly = false;
};

// A small HTTP/1.1 server over QTcpServer for the stand-ins, kept apart from the client's own HTTP code so
// that it can catch the client's faults. Requests on one connection are handed to the handler one at a time
// and answered in order (persistent connections, no pipelining); requests on other connections are served
// meanwhile, so any number of slow answers run side by side. A request that cannot be read gets the
// `malformed` answer and its connection is closed.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const Request &, const Exchange &)>;

    struct Options
    {
        Limits limits;
        // The answer to a request that cannot be read, given its status and Go's words for the fault; by
        // default those words as plain text.
        std::function<Response(int status, const QByteArray &text)> malformed;
    };

    HttpServer(Options options, Handler handler, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] QAbstractSocket::SocketError serverError() const { return m_server.serverError(); }
    [[nodiscard]] QString errorString() const { return m_server.errorString(); }
    [[nodiscard]] QHostAddress serverAddress() const { return m_server.serverAddress(); }
    [[nodiscard]] quint16 serverPort() const { return m_server.serverPort(); }

private:
    friend class Connection;
    void onNewConnection();

    QTcpServer m_server;
    Options m_options;
    Handler m_handler;
    quint64 m_connections = 0;
};

} // namespace standin
