#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

namespace varazoz::test {

// One request as the stand-in backend received it (GET /__control/requests).
struct RecordedRequest
{
    qint64 id = 0; // 1, 2, 3, ... in order of arrival, across connections
    qint64 connection = 0; // requests on one kept-alive connection share this number
    qint64 timeMs = 0; // when the request had fully arrived, milliseconds since the epoch
    QString method;
    QString path; // decoded, without the query
    QString target; // the request target exactly as sent
    QList<QPair<QString, QString>> query; // decoded; the first value of each key
    QList<QPair<QString, QString>> headers; // names as sent, in order
    QByteArray body;

    // The value of a header (names compare case-insensitively), or none.
    [[nodiscard]] std::optional<QString> header(const QString &name) const;
    [[nodiscard]] std::optional<QString> queryValue(const QString &key) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    [[nodiscard]] nlohmann::ordered_json json() const;
};

// Runs the stand-in backend (tools/fake_backend, see its README.md) as a child process on a free loopback port
// for one test or test class. The calls block: for tests only.
//
//     FakeBackendProcess backend;
//     QVERIFY2(backend.start(), qPrintable(backend.errorString()));
//     QVERIFY(backend.script({ { "/app/config", { { "status", 500 }, { "times", 1 } } } }));
//     ... point the client at backend.baseUrl() ...
//     const auto requests = backend.requests(QStringLiteral("/app/config"));
class FakeBackendProcess
{
public:
    // `extraArguments` go after the defaults ("--port 0 --host 127.0.0.1 --quiet"), so "--port", "N" there wins.
    explicit FakeBackendProcess(QStringList extraArguments = {});
    ~FakeBackendProcess();
    FakeBackendProcess(const FakeBackendProcess &) = delete;
    FakeBackendProcess &operator=(const FakeBackendProcess &) = delete;

    // Starts the process and waits (up to 10 s) for its port line; false with errorString() on failure.
    bool start();
    // Terminates the process; the port is free again once this returns.
    void stop();
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] QString errorString() const { return m_error; }

    [[nodiscard]] quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT", without a trailing slash: the client's backend base URL.
    [[nodiscard]] QUrl baseUrl() const { return m_baseUrl; }
    // The demo sign-in code and the token it is exchanged for.
    [[nodiscard]] QString code() const { return m_code; }
    [[nodiscard]] QString token() const { return m_token; }
    // The second account's code and token (started with --second-code); empty without one.
    [[nodiscard]] QString secondCode() const { return m_secondCode; }
    [[nodiscard]] QString secondToken() const { return m_secondToken; }

    // POST /__control/script: for every path the script names, its rules replace the earlier ones.
    bool script(const nlohmann::ordered_json &script);
    // Every request received since the start or the last reset, optionally only those on one path.
    [[nodiscard]] QList<RecordedRequest> requests(const QString &path = {});
    // Back to the state at start: no scripts (except a --script file's) and an empty record.
    bool reset();
    // The demo's success body of an endpoint ("/app/config", ...), to change and script back.
    [[nodiscard]] nlohmann::ordered_json demoAnswer(const QString &path);

    struct Reply
    {
        int status = 0; // 0: no HTTP answer
        QByteArray body;
    };
    // One blocking request to the stand-in over a fresh connection ("Connection: close").
    Reply request(const QByteArray &method, const QString &target, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {});

private:
    QStringList m_extraArguments;
    QProcess m_process;
    QString m_error;
    quint16 m_port = 0;
    QUrl m_baseUrl;
    QString m_code;
    QString m_token;
    QString m_secondCode;
    QString m_secondToken;
};

} // namespace varazoz::test
