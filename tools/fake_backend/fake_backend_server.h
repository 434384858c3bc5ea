#pragma once

#include "demo_data.h"
#include "http_server.h"
#include "script_book.h"

#include <QHostAddress>
#include <QObject>
#include <deque>

namespace varazoz::fake {

// The stand-in backend on a loopback address: the demo backend, per-path scripting and a record of every
// request received, all under one port, over the stand-ins' own HTTP server. Tests need what no well-behaved
// server does: take a request and never answer it, answer it late or slowly, or drop the connection.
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
    void handle(const standin::Request &request, const standin::Exchange &exchange);
    Answer handleControl(const standin::Request &request, const QString &path);
    void record(quint64 connection, const standin::Request &request, const QUrl &url);

    standin::HttpServer m_server;
    DemoData m_demo;
    ScriptBook m_startScript;
    ScriptBook m_script;
    bool m_quiet;
    std::deque<nlohmann::ordered_json> m_requests;
    quint64 m_nextRequestId = 1;
};

} // namespace varazoz::fake
