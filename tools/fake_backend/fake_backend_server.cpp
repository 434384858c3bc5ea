#include "fake_backend_server.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>

namespace varazoz::fake {

using nlohmann::ordered_json;

namespace {
// Enough for any test and for a long demo session (the client checks /ip every 20 seconds).
constexpr std::size_t maxRecordedRequests = 10000;

Answer controlAnswer(int status, const ordered_json &body)
{
    Answer answer;
    answer.status = status;
    answer.contentType = "application/json";
    answer.body = dumpJson(body);
    return answer;
}
} // namespace

// One accepted connection. Requests on it are answered strictly in order: while one waits for its delay (or
// is never answered), the requests behind it stay in the buffer.
// It is deleted from the event loop only (deleteLater), so a socket that closes in the middle of handling a
// request never pulls the Connection from under the code that is still using it.
class FakeBackendServer::Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, quint64 id, QObject *parent)
        : QObject(parent)
        , socket(socket)
        , id(id)
    {
        socket->setParent(this);
    }

    QTcpSocket *socket;
    QByteArray buffer;
    quint64 id;
    bool busy = false;
};

FakeBackendServer::FakeBackendServer(DemoData demo, ScriptBook startScript, bool quiet, QObject *parent)
    : QObject(parent)
    , m_demo(std::move(demo))
    , m_startScript(startScript)
    , m_script(std::move(startScript))
    , m_quiet(quiet)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeBackendServer::onNewConnection);
}

bool FakeBackendServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port))
        return false;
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

void FakeBackendServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new Connection(socket, m_nextConnectionId++, this);
        connect(socket, &QTcpSocket::readyRead, connection, [this, connection] {
            connection->buffer += connection->socket->readAll();
            processBuffer(connection);
        });
        connect(socket, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    }
}

void FakeBackendServer::processBuffer(Connection *connection)
{
    while (!connection->busy && connection->socket->state() == QAbstractSocket::ConnectedState) {
        ParseResult parsed = takeRequest(connection->buffer);
        if (parsed.kind == ParseResult::Kind::NeedMore)
            return;
        if (parsed.kind == ParseResult::Kind::Invalid) {
            Answer answer = controlAnswer(parsed.errorStatus, { { "error", "malformed request" } });
            connection->busy = true;
            send(connection, answer, false, false);
            return;
        }
        handle(connection, std::move(parsed.request));
    }
}

void FakeBackendServer::handle(Connection *connection, HttpRequest request)
{
    const QUrl url = QUrl::fromEncoded("http://backend" + request.target);
    const QString path = url.path();
    const bool keepAlive = request.keepAlive();
    const bool headOnly = request.method == "HEAD";

    if (path.startsWith(u"/__control/")) {
        send(connection, handleControl(request, path), keepAlive, headOnly);
        return;
    }

    record(connection, request, url);
    Answer answer = m_demo.answer(request, path);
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
    execute(connection, answer, keepAlive, headOnly);
}

void FakeBackendServer::execute(Connection *connection, const Answer &answer, bool keepAlive, bool headOnly)
{
    connection->busy = true;
    if (answer.delayMs <= 0) {
        send(connection, answer, keepAlive, headOnly);
        return;
    }
    // The timer dies with the Connection when the client gives up in the meantime.
    QTimer::singleShot(answer.delayMs, connection, [this, connection, answer, keepAlive, headOnly] {
        if (connection->socket->state() == QAbstractSocket::ConnectedState)
            send(connection, answer, keepAlive, headOnly);
    });
}

void FakeBackendServer::send(Connection *connection, const Answer &answer, bool keepAlive, bool headOnly)
{
    QTcpSocket *socket = connection->socket;
    switch (answer.action) {
    case Answer::Action::NoAnswer:
        // Keep the connection open and silent until the client gives up.
        connection->busy = true;
        return;
    case Answer::Action::Drop:
        socket->abort();
        return;
    case Answer::Action::Respond:
        break;
    }

    HeaderList headers;
    if (!answer.contentType.isEmpty())
        headers.append({ "Content-Type", answer.contentType });
    headers += answer.headers;
    const QByteArray response = serializeResponse(answer.status, headers, answer.body, !keepAlive, headOnly);
    if (answer.trickleMs > 0) {
        // The status line and headers at once, then the body byte by byte.
        const qsizetype bodyStart = response.indexOf("\r\n\r\n") + 4;
        socket->write(response.left(bodyStart));
        if (bodyStart >= response.size()) {
            finishAnswer(connection, keepAlive);
            return;
        }
        trickle(connection, response, bodyStart, answer.trickleMs, keepAlive);
        return;
    }
    socket->write(response);
    finishAnswer(connection, keepAlive);
}

void FakeBackendServer::trickle(
    Connection *connection, QByteArray response, qsizetype sent, int intervalMs, bool keepAlive)
{
    if (connection->socket->state() != QAbstractSocket::ConnectedState)
        return;
    connection->socket->write(response.mid(sent, 1));
    if (sent + 1 >= response.size()) {
        finishAnswer(connection, keepAlive);
        return;
    }
    // The timer dies with the Connection when the client gives up in the meantime.
    QTimer::singleShot(intervalMs, connection, [this, connection, response, sent, intervalMs, keepAlive] {
        trickle(connection, response, sent + 1, intervalMs, keepAlive);
    });
}

void FakeBackendServer::finishAnswer(Connection *connection, bool keepAlive)
{
    if (!keepAlive) {
        connection->socket->disconnectFromHost();
        return;
    }
    connection->busy = false;
    // The next request may already be waiting in the buffer.
    QTimer::singleShot(0, connection, [this, connection] { processBuffer(connection); });
}

void FakeBackendServer::record(const Connection *connection, const HttpRequest &request, const QUrl &url)
{
    ordered_json query = ordered_json::object();
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!query.contains(key.toStdString()))
            query[key.toStdString()] = value.toStdString();
    }
    ordered_json headers = ordered_json::object();
    for (const auto &[name, value] : request.headers) {
        const std::string key = name.toStdString();
        if (headers.contains(key))
            headers[key] = headers[key].get<std::string>() + ", " + value.toStdString();
        else
            headers[key] = value.toStdString();
    }
    m_requests.push_back({ { "id", m_nextRequestId++ }, { "connection", connection->id },
        { "time_ms", QDateTime::currentMSecsSinceEpoch() }, { "method", request.method.toStdString() },
        { "path", url.path().toStdString() }, { "target", request.target.toStdString() }, { "query", query },
        { "headers", headers }, { "body", request.body.toStdString() } });
    if (m_requests.size() > maxRecordedRequests)
        m_requests.pop_front();
}

Answer FakeBackendServer::handleControl(const HttpRequest &request, const QString &path)
{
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
        m_script.merge(*book);
        return controlAnswer(200, { { "ok", true } });
    }
    if (path == u"/__control/reset" && request.method == "POST") {
        m_script = m_startScript;
        m_requests.clear();
        return controlAnswer(200, { { "ok", true } });
    }
    if (path == u"/__control/demo" && request.method == "GET") {
        nlohmann::ordered_json state { { "code", m_demo.code().toStdString() },
            { "token", m_demo.token().toStdString() }, { "answers", m_demo.successBodies() } };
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
