/*
 * Runs the fake backend on the standin HTTP server: every request reaches handle, which splits
 * /__control/ paths from backend paths. A backend request is recorded, answered by DemoData, then
 * passed through whatever rule m_script.take returns for its path, and sent at once or after its
 * delay. Control paths list the recorded requests, add script rules, restore the starting script
 * while clearing the record, and report the demo accounts with their success bodies. The script
 * book and request record are shared by both paths, so a test scripts and inspects the backend
 * through the same port it exercises.
 */
#include "fake_backend_server.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>

namespace varazoz::fake {

using nlohmann::ordered_json;

namespace {
// Enough for any test and for a long demo session (the client checks /ip every 20 seconds).
constexpr std::size_t maxRecordedRequests = 10000;

// Control replies go straight to send and never pass through script rules or the request record.
Answer controlAnswer(int status, const ordered_json &body)
{
    Answer answer;
    answer.status = status;
    answer.contentType = "application/json";
    answer.body = dumpJson(body);
    return answer;
}

// A request that cannot be read gets this before its connection closes.
standin::Response malformed(int status, const QByteArray &)
{
    // The status comes from the server; the second argument is ignored and the body never echoes
    // the request.
    return { status, { { "Content-Type", "application/json" } }, dumpJson({ { "error", "malformed request" } }) };
}

// A request head of up to 64 KiB, a body of up to 8 MiB.
standin::HttpServer::Options serverOptions()
{
    // 65536 bytes for the head and 8388608 for the body.
    return { standin::Limits { 64 * 1024, 8 * 1024 * 1024 }, malformed };
}

void send(const standin::Exchange &exchange, const Answer &answer)
{
    switch (answer.action) {
    case Answer::Action::NoAnswer:
        // Keep the connection open and silent until the client gives up.
        return;
    case Answer::Action::Drop:
        // Hands the connection to drop with no response written first.
        exchange.drop();
        return;
    case Answer::Action::Respond:
        break;
    }
    // Content-Type comes first when set, then any extra headers such as Allow, in their order.
    standin::Response response { answer.status, {}, answer.body };
    if (!answer.contentType.isEmpty())
        response.headers.append({ "Content-Type", answer.contentType });
    response.headers += answer.headers;
    if (answer.trickleMs > 0)
        exchange.respondTrickled(response, answer.trickleMs); // the head at once, then the body byte by byte
    else
        exchange.respond(response);
}

} // namespace

// startScript is copied into m_startScript and moved into m_script; the copy keeps the starting
// rules for /__control/reset.
FakeBackendServer::FakeBackendServer(DemoData demo, ScriptBook startScript, bool quiet, QObject *parent)
    : QObject(parent)
    , m_server(serverOptions(),
          [this](const standin::Request &request, const standin::Exchange &exchange) { handle(request, exchange); })
    , m_demo(std::move(demo))
    , m_startScript(startScript)
    , m_script(std::move(startScript))
    , m_quiet(quiet)
{ }

bool FakeBackendServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port))
        return false;
    // Set only after a successful listen, so the link uses the address and port the server
    // actually bound.
    m_demo.setBaseUrl(baseUrl());
    return true;
}

QString FakeBackendServer::baseUrl() const
{
    const QHostAddress address = m_server.serverAddress();
    const QString host
        = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']' : address.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(m_server.serverPort());
}

void FakeBackendServer::handle(const standin::Request &request, const standin::Exchange &exchange)
{
    // The target holds only path and query, so a placeholder scheme and host make it a full URL
    // QUrl can split; path() gives the decoded path that is matched.
    const QUrl url = QUrl::fromEncoded("http://backend" + request.target);
    const QString path = url.path();

    // Control requests are neither recorded nor scripted.
    if (path.startsWith(u"/__control/")) {
        send(exchange, handleControl(request, path));
        return;
    }

    // Recorded before the answer is chosen, so dropped and unanswered requests still appear in
    // /__control/requests.
    record(exchange.connectionId(), request, url);
    Answer answer = m_demo.answer(request, path);
    // applyTo receives the demo answer and returns what is actually sent.
    if (const auto rule = m_script.take(path))
        answer = rule->applyTo(std::move(answer));

    if (!m_quiet) {
        // Method and path only: headers, query and bodies carry the token, codes and device data.
        QByteArray outcome = answer.action == Answer::Action::Drop ? QByteArray("dropped")
            : answer.action == Answer::Action::NoAnswer            ? QByteArray("no answer")
                                                                   : QByteArray::number(answer.status);
        if (answer.delayMs > 0)
            outcome += " after " + QByteArray::number(answer.delayMs) + " ms";
        if (answer.trickleMs > 0)
            outcome += " trickled";
        std::fprintf(stderr, "%s %s -> %s\n", request.method.constData(),
            url.path(QUrl::FullyEncoded).toUtf8().constData(), outcome.constData());
        std::fflush(stderr);
    }
    // A zero or negative delay sends at once.
    if (answer.delayMs <= 0) {
        send(exchange, answer);
        return;
    }
    // The timer dies with the connection when the client gives up in the meantime.
    QTimer::singleShot(answer.delayMs, exchange.context(), [exchange, answer] { send(exchange, answer); });
}

void FakeBackendServer::record(quint64 connection, const standin::Request &request, const QUrl &url)
{
    ordered_json query = ordered_json::object();
    // Only the first value of a repeated query key is kept.
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!query.contains(key.toStdString()))
            query[key.toStdString()] = value.toStdString();
    }
    ordered_json headers = ordered_json::object();
    // Repeated headers are joined with ", " in arrival order; names keep their received case, so
    // differently cased names stay separate keys.
    for (const auto &[name, value] : request.headers) {
        const std::string key = name.toStdString();
        if (headers.contains(key))
            headers[key] = headers[key].get<std::string>() + ", " + value.toStdString();
        else
            headers[key] = value.toStdString();
    }
    // Ids keep counting across /__control/reset, since only the list is cleared.
    m_requests.push_back({ { "id", m_nextRequestId++ }, { "connection", connection },
        { "time_ms", QDateTime::currentMSecsSinceEpoch() }, { "method", request.method.toStdString() },
        { "path", url.path().toStdString() }, { "target", request.target.toStdString() }, { "query", query },
        { "headers", headers }, { "body", request.body.toStdString() } });
    // Past 10000 entries the oldest is dropped, keeping the latest 10000.
    if (m_requests.size() > maxRecordedRequests)
        m_requests.pop_front();
}

Answer FakeBackendServer::handleControl(const standin::Request &request, const QString &path)
{
    // Each control path accepts one method; any other falls through to 404, not 405.
    if (path == u"/__control/requests" && request.method == "GET") {
        ordered_json list = ordered_json::array();
        for (const auto &entry : m_requests)
            list.push_back(entry);
        return controlAnswer(200, list);
    }
    if (path == u"/__control/script" && request.method == "POST") {
        const ordered_json document = ordered_json::parse(request.body.begin(), request.body.end(), nullptr, false);
        if (document.is_discarded())
            return controlAnswer(400, { { "error", "the script is not JSON" } });
        QString error;
        const auto book = ScriptBook::parse(document, &error);
        if (!book)
            return controlAnswer(400, { { "error", error.toStdString() } });
        // New rules are merged into the current book; /__control/reset is the way back to the
        // start script.
        m_script.merge(*book);
        return controlAnswer(200, { { "ok", true } });
    }
    if (path == u"/__control/reset" && request.method == "POST") {
        // The demo account and the id counter are left as they are.
        m_script = m_startScript;
        m_requests.clear();
        return controlAnswer(200, { { "ok", true } });
    }
    if (path == u"/__control/demo" && request.method == "GET") {
        nlohmann::ordered_json state { { "code", m_demo.code().toStdString() },
            { "token", m_demo.token().toStdString() }, { "answers", m_demo.successBodies() } };
        // The second account appears only when it has been set, with its config answer as its sole
        // success body.
        if (m_demo.hasSecondAccount()) {
            state["second"]
                = { { "code", m_demo.secondCode().toStdString() }, { "token", m_demo.secondToken().toStdString() },
                      { "answers", { { "/app/config", m_demo.secondConfigAnswer() } } } };
        }
        return controlAnswer(200, state);
    }
    return controlAnswer(404, { { "error", "unknown control request" } });
}

} // namespace varazoz::fake
