#pragma once

#include "demo_data.h"
#include "script_book.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <deque>

class QTcpSocket;

namespace varazoz::fake {

// An HTTP/1.1 server on a loopback address: the demo backend, per-path scripting and a record of every
// request received, all under one port. Built on QTcpServer rather than Qt HTTP Server because tests need
// what no well-behaved server does: take a request and never answer it, or drop the connection.
class FakeBackendServer : public QObject
{
    Q_OBJECT
public:
    FakeBackendServer(DemoData demo, ScriptBook startScript, bool quiet, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] QString errorString() const { return m_server.errorString(); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] QString baseUrl() const;
    [[nodiscard]] const DemoData &demo() const { return m_demo; }

private:
    class Connection;

    void onNewConnection();
    void processBuffer(Connection *connection);
    void handle(Connection *connection, HttpRequest request);
    Answer handleControl(const HttpRequest &request, const QString &path);
    void record(const Connection *connection, const HttpRequest &request, const QUrl &url);
    void execute(Connection *connection, const Answer &answer, bool keepAlive, bool headOnly);
    void send(Connection *connection, const Answer &answer, bool keepAlive, bool headOnly);
    // Writes byte `sent` of `response`, the next one `intervalMs` later.
    void trickle(Connection *connection, QByteArray response, qsizetype sent, int intervalMs, bool keepAlive);
    void finishAnswer(Connection *connection, bool keepAlive);

    QTcpServer m_server;
    DemoData m_demo;
    ScriptBook m_startScript;
    ScriptBook m_script;
    bool m_quiet;
    std::deque<nlohmann::ordered_json> m_requests;
    quint64 m_nextConnectionId = 1;
    quint64 m_nextRequestId = 1;
};

} // namespace varazoz::fake
