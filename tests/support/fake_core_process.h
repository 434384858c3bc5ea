#pragma once

// The stand-in core as a real child process, with its controller on a free loopback port and a record of
// the requests it received. Used by the node-selection tests and the pingAll benchmark.

#include "ask_to_end.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace varazoz::test {

inline const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
// Names with a space, a slash, emoji and a flag: they must survive the trip through a path.
inline const QString kSelector = QStringLiteral("Main / Select 🌍");
inline const QString kAuto = QStringLiteral("Auto Best");
inline const QString kFrankfurt = QStringLiteral("🇩🇪 Frankfurt 1");
inline const QString kWest = QStringLiteral("us/west node");
inline const QString kPlain = QStringLiteral("plain");

// A configuration in the form the client runs: a selector over the automatic group and the nodes, the
// automatic group over the nodes, the nodes, and the controller with its secret.
inline nlohmann::ordered_json configWithNodes(const QStringList &nodes)
{
    using Json = nlohmann::ordered_json;
    Json members = Json::array();
    for (const QString &node : nodes)
        members.push_back(node.toStdString());
    Json selectorMembers = Json::array({ kAuto.toStdString() });
    for (const auto &member : members)
        selectorMembers.push_back(member);
    Json outbounds = Json::array();
    outbounds.push_back({ { "type", "selector" }, { "tag", kSelector.toStdString() }, { "outbounds", selectorMembers },
        { "default", kAuto.toStdString() } });
    outbounds.push_back({ { "type", "urltest" }, { "tag", kAuto.toStdString() }, { "outbounds", members } });
    for (const auto &member : members) {
        outbounds.push_back({ { "type", "vless" }, { "tag", member }, { "server", "127.0.0.1" }, { "server_port", 443 },
            { "uuid", "b831381d-6324-4d53-ad4f-8cda48b30811" } });
    }
    outbounds.push_back({ { "type", "direct" }, { "tag", "direct" } });
    return Json {
        { "log", { { "level", "warn" } } }, { "outbounds", outbounds },
        { "experimental",
            { { "clash_api", { { "external_controller", "127.0.0.1:9090" }, { "secret", kSecret.toStdString() } } } } }
    };
}

inline nlohmann::ordered_json defaultConfig()
{
    return configWithNodes({ kFrankfurt, kWest, kPlain });
}

class FakeCore
{
public:
    // `env`: the FAKE_CORE_* misbehaviour for this run.
    explicit FakeCore(QMap<QString, QString> env = {}, nlohmann::ordered_json config = defaultConfig())
        : m_env(std::move(env))
        , m_config(std::move(config))
    { }
    ~FakeCore()
    {
        if (m_process.state() != QProcess::NotRunning) {
            askToEnd(m_process);
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }
    FakeCore(const FakeCore &) = delete;
    FakeCore &operator=(const FakeCore &) = delete;

    // Starts the core and waits until its controller listens. False (with the core's output in `error`) on
    // failure.
    bool start(QString *error = nullptr)
    {
        const QString configPath = m_dir.filePath(QStringLiteral("core.json"));
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QByteArray::fromStdString(m_config.dump()));
        file.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FAKE_CORE_LISTEN"), QStringLiteral("127.0.0.1:0"));
        environment.insert(QStringLiteral("FAKE_CORE_PORT_FILE"), portFile());
        environment.insert(QStringLiteral("FAKE_CORE_REQUEST_LOG"), requestLogFile());
        for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(VARAZOZ_FAKE_CORE), { QStringLiteral("run"), QStringLiteral("-c"), configPath });
        if (!m_process.waitForStarted(5000))
            return false;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QFile port(portFile());
            if (port.open(QIODevice::ReadOnly)) {
                m_port = quint16(port.readAll().trimmed().toUInt());
                if (m_port != 0)
                    return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        if (error)
            *error = QString::fromUtf8(m_process.readAll());
        return false;
    }

    quint16 port() const { return m_port; }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

    // One line per request as it arrived: "<METHOD> <target> <ok|none|wrong> [<body>]".
    QStringList requests() const
    {
        QFile file(requestLogFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
    qsizetype countRequests(const QString &containing) const
    {
        qsizetype count = 0;
        for (const QString &line : requests())
            count += line.contains(containing) ? 1 : 0;
        return count;
    }

private:
    QString portFile() const { return m_dir.filePath(QStringLiteral("port")); }
    QString requestLogFile() const { return m_dir.filePath(QStringLiteral("requests.log")); }

    QMap<QString, QString> m_env;
    nlohmann::ordered_json m_config;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace varazoz::test
