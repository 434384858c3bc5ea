#include "fake_backend_process.h"

#include "ask_to_end.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#ifndef VARAZOZ_FAKE_BACKEND
#error "link varazoz_test_support: it defines VARAZOZ_FAKE_BACKEND, the stand-in backend's path"
#endif

namespace varazoz::test {

using nlohmann::ordered_json;

namespace {
// Each start phase has its own 10 s budget: waitForStarted, then a fresh deadline for the port
// line.
constexpr int startTimeoutMs = 10000;
constexpr int requestTimeoutMs = 10000;

// An empty QString when the key is missing or not a string; {"code":5} gives "".
QString text(const ordered_json &value, const char *key)
{
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// 0 when the key is missing or not an integer; 1.5 also gives 0, since it is not integer-typed.
qint64 number(const ordered_json &value, const char *key)
{
    const auto found = value.find(key);
    return found != value.end() && found->is_number_integer() ? found->get<qint64>() : 0;
}

// Members whose value is not a string are dropped; the rest keep the object's order, which
// ordered_json preserves.
QList<QPair<QString, QString>> pairs(const ordered_json &value, const char *key)
{
    QList<QPair<QString, QString>> result;
    const auto found = value.find(key);
    if (found == value.end() || !found->is_object())
        return result;
    for (const auto &[name, item] : found->items()) {
        if (item.is_string())
            result.append({ QString::fromStdString(name), QString::fromStdString(item.get<std::string>()) });
    }
    return result;
}

// The first matching name wins, so a repeated header or key yields its earliest value.
std::optional<QString> lookup(const QList<QPair<QString, QString>> &list, const QString &key, Qt::CaseSensitivity cs)
{
    for (const auto &[name, value] : list) {
        if (name.compare(key, cs) == 0)
            return value;
    }
    return std::nullopt;
}
} // namespace

std::optional<QString> RecordedRequest::header(const QString &name) const
{
    return lookup(headers, name, Qt::CaseInsensitive);
}

std::optional<QString> RecordedRequest::queryValue(const QString &key) const
{
    return lookup(query, key, Qt::CaseSensitive);
}

ordered_json RecordedRequest::json() const
{
    // allow_exceptions is false, so a body that is not JSON gives a discarded value rather than a
    // throw.
    return ordered_json::parse(body.begin(), body.end(), nullptr, false);
}

FakeBackendProcess::FakeBackendProcess(QStringList extraArguments)
    : m_extraArguments(std::move(extraArguments))
{ }

FakeBackendProcess::~FakeBackendProcess()
{
    stop();
}

bool FakeBackendProcess::start()
{
    // A second start first ends the running process, so one object never owns two backends.
    stop();
    m_error.clear();
    // Its request lines stay quiet; anything else it says on stderr (a bad option, a failed listen) shows in
    // the test's output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setProgram(QStringLiteral(VARAZOZ_FAKE_BACKEND));
    m_process.setArguments(QStringList { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--host"),
                               QStringLiteral("127.0.0.1"), QStringLiteral("--quiet") }
        + m_extraArguments);
    m_process.start();
    if (!m_process.waitForStarted(startTimeoutMs)) {
        m_error = QStringLiteral("cannot start the stand-in backend: ") + m_process.errorString();
        return false;
    }

    const QDeadlineTimer deadline(startTimeoutMs);
    // Loops until a whole line is buffered, because the port line may arrive in several reads.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()
            || !m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            // Checked again because the line may have arrived just as the process exited or the
            // wait returned false.
            if (!m_process.canReadLine()) {
                m_error = QStringLiteral("the stand-in backend printed no port line (exit code %1)")
                              .arg(m_process.exitCode());
                stop();
                return false;
            }
        }
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening on ");
    m_baseUrl = QUrl(line.mid(prefix.size()));
    if (!line.startsWith(prefix) || !m_baseUrl.isValid() || m_baseUrl.port() <= 0) {
        m_error = QStringLiteral("unexpected first line of the stand-in backend: ") + line;
        stop();
        return false;
    }
    m_port = static_cast<quint16>(m_baseUrl.port());

    // This first control call also proves the backend serves requests, not merely that it printed
    // a line.
    const Reply demo = request("GET", QStringLiteral("/__control/demo"));
    const ordered_json state = ordered_json::parse(demo.body.begin(), demo.body.end(), nullptr, false);
    if (demo.status != 200 || !state.is_object()) {
        m_error = QStringLiteral("the stand-in backend did not answer its control interface");
        stop();
        return false;
    }
    m_code = text(state, "code");
    m_token = text(state, "token");
    // The second account is optional; without a "second" object both of its fields keep their
    // values.
    if (state.contains("second") && state["second"].is_object()) {
        m_secondCode = text(state["second"], "code");
        m_secondToken = text(state["second"], "token");
    }
    return true;
}

void FakeBackendProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        askToEnd(m_process);
        // Asks politely first; only after 3 s without exit is it killed, then awaited for up to 3
        // s more.
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool FakeBackendProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool FakeBackendProcess::script(const ordered_json &script)
{
    const Reply reply = request("POST", QStringLiteral("/__control/script"), QByteArray::fromStdString(script.dump()),
        { { "Content-Type", "application/json" } });
    // m_error is set only on refusal; a success leaves any earlier message in place.
    if (reply.status != 200)
        m_error = QStringLiteral("script refused (%1): %2").arg(reply.status).arg(QString::fromUtf8(reply.body));
    return reply.status == 200;
}

QList<RecordedRequest> FakeBackendProcess::requests(const QString &path)
{
    QList<RecordedRequest> result;
    const Reply reply = request("GET", QStringLiteral("/__control/requests"));
    const ordered_json list = ordered_json::parse(reply.body.begin(), reply.body.end(), nullptr, false);
    if (reply.status != 200 || !list.is_array()) {
        m_error = QStringLiteral("the request record could not be read");
        return result;
    }
    for (const auto &entry : list) {
        RecordedRequest request;
        request.id = number(entry, "id");
        request.connection = number(entry, "connection");
        request.timeMs = number(entry, "time_ms");
        request.method = text(entry, "method");
        request.path = text(entry, "path");
        request.target = text(entry, "target");
        request.query = pairs(entry, "query");
        request.headers = pairs(entry, "headers");
        // The body arrives as a JSON string and is stored as its UTF-8 bytes.
        request.body = text(entry, "body").toUtf8();
        // An empty path keeps every entry; otherwise the decoded path must match exactly,
        // case-sensitively.
        if (path.isEmpty() || request.path == path)
            result.append(request);
    }
    return result;
}

bool FakeBackendProcess::reset()
{
    return request("POST", QStringLiteral("/__control/reset")).status == 200;
}

ordered_json FakeBackendProcess::demoAnswer(const QString &path)
{
    const Reply reply = request("GET", QStringLiteral("/__control/demo"));
    const ordered_json state = ordered_json::parse(reply.body.begin(), reply.body.end(), nullptr, false);
    // A discarded value when the control answer is unreadable or names no such endpoint.
    if (!state.is_object() || !state.contains("answers") || !state["answers"].contains(path.toStdString()))
        return ordered_json(ordered_json::value_t::discarded);
    return state["answers"][path.toStdString()];
}

FakeBackendProcess::Reply FakeBackendProcess::request(const QByteArray &method, const QString &target,
    const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QTcpSocket socket;
    socket.connectToHost(m_baseUrl.host(), m_port);
    // A failed connection gives a Reply with status 0, as an unparsable answer does below.
    if (!socket.waitForConnected(requestTimeoutMs))
        return {};
    QByteArray out = method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: " + m_baseUrl.authority().toUtf8()
        + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    socket.write(out + "\r\n" + body);

    // The stand-in closes the connection after its answer ("Connection: close").
    QByteArray in;
    const QDeadlineTimer deadline(requestTimeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        in += socket.readAll();
    }
    in += socket.readAll();

    // "HTTP/1.1 200 OK" splits into three words, giving status 200; the body is every byte after
    // the first blank line.
    const qsizetype headerEnd = in.indexOf("\r\n\r\n");
    const QList<QByteArray> statusLine = in.left(in.indexOf("\r\n")).split(' ');
    if (headerEnd < 0 || statusLine.size() < 2)
        return {};
    return { statusLine[1].toInt(), in.mid(headerEnd + 4) };
}

} // namespace varazoz::test
