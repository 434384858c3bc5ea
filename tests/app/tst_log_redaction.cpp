// What a problem report hides of a log line: the secrets of the configuration and the client, and whatever
// looks like an address or a credential, on real-looking lines of the core and the client; and the ring of
// the client's own last log lines, chained in front of the handler that was there; the secrets the client
// knows, read again when the running core's configuration changes.
#include "client_log.h"
#include "known_secrets.h"
#include "log_redaction.h"
#include "problem_report.h"
#include "test_main.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace varazoz;

namespace {

// A configuration as the backend hands it out, with one node of each kind of secret.
// (One raw string a line: moc loses its way in a raw string that spans lines.)
const QByteArray kConfig
    = R"({)"
      R"(  "log": {"level": "info"},)"
      R"(  "dns": {"servers": [{"tag": "remote", "address": "https://1.1.1.1/dns-query"},)"
      R"(                      {"tag": "google", "type": "udp", "server": "dns.google"}]},)"
      R"(  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2080}],)"
      R"(  "outbounds": [)"
      R"(    {"type": "selector", "tag": "proxy", "outbounds": ["auto", "de-frankfurt", "nl-trojan"]},)"
      R"(    {"type": "vless", "tag": "de-frankfurt", "server": "203.0.113.7", "server_port": 443,)"
      R"(     "uuid": "6f1c2b4e-8d3a-4c5e-9b7f-000000000001", "flow": "xtls-rprx-vision",)"
      R"(     "tls": {"enabled": true, "server_name": "cdn.node-front.example",)"
      R"(             "reality": {"enabled": true, "public_key": "Xq0a8Ii4gS0mG7pWlq4r2tZ1bV9cN3dE5fH6jK7lM8o",)"
      R"(                         "short_id": ["0123abcd", "ef"]}}},)"
      R"(    {"type": "trojan", "tag": "nl-trojan", "server": "node7.vpnsvc.example", "server_port": 8443,)"
      R"(     "password": "s3cr3t-Pa55word"},)"
      R"(    {"type": "direct", "tag": "direct"})"
      R"(  ],)"
      R"(  "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": "c0ntr0ller-s3cret-XYZ"}})"
      R"(})";

const QString kToken = QStringLiteral("vz1.3f9a0c7d2e5b8a1f4c6d9e0b3a7f2c5d8e1b4a9f");

LogRedactor redactor()
{
    LogRedactor r;
    r.addConfiguration(kConfig);
    r.addSecret(kToken, QStringLiteral("token"));
    r.setHomeFolder(QStringLiteral("/home/alice"));
    return r;
}

QStringList g_passedOn;
QtMessageHandler g_before = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_passedOn << message;
}

} // namespace

class TestLogRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redaction_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");

        // The core's log.
        QTest::newRow("node address with its port")
            << "ERROR[0012] outbound/vless[de-frankfurt]: dial tcp 203.0.113.7:443: i/o timeout"
            << "ERROR[0012] outbound/vless[de-frankfurt]: dial tcp [server]:443: i/o timeout";
        QTest::newRow("node by name, any letter case")
            << "WARN[0003] outbound/trojan[nl-trojan]: connect to NODE7.vpnsvc.example:8443: connection refused"
            << "WARN[0003] outbound/trojan[nl-trojan]: connect to [server]:8443: connection refused";
        QTest::newRow("server name of the TLS camouflage")
            << "ERROR[0004] tls handshake with cdn.node-front.example: EOF"
            << "ERROR[0004] tls handshake with [server]: EOF";
        QTest::newRow("an address the configuration does not name")
            << "INFO[0001] inbound/tun[tun-in]: inbound connection from 172.19.0.1:51234 to 198.51.100.20:443"
            << "INFO[0001] inbound/tun[tun-in]: inbound connection from [address]:51234 to [address]:443";
        QTest::newRow("IPv6 in brackets")
            << "dial tcp [2001:db8:85a3::8a2e:370:7334]:443: connect: network is unreachable"
            << "dial tcp [[address]]:443: connect: network is unreachable";
        QTest::newRow("IPv6 with a prefix and a zone") << "inet6_address fdfe:dcba:9876::1/126, link fe80::1%eth0"
                                                       << "inet6_address [address]/126, link [address]%eth0";
        QTest::newRow("the node's uuid and another one")
            << "vless: user 6F1C2B4E-8D3A-4C5E-9B7F-000000000001 rejected, session b831381d-6324-4d53-ad4f-8cda48b30811"
            << "vless: user [uuid] rejected, session [uuid]";
        QTest::newRow("reality key and short id")
            << "reality: verify Xq0a8Ii4gS0mG7pWlq4r2tZ1bV9cN3dE5fH6jK7lM8o sid 0123abcd failed"
            << "reality: verify [key] sid [key] failed";
        QTest::newRow("trojan password") << "trojan: bad password s3cr3t-Pa55word"
                                         << "trojan: bad password [password]";
        QTest::newRow("a configuration fragment in an error")
            << R"(FATAL[0000] decode config: {"type":"trojan","password":"other-pass-77","uuid":"x"})"
            << R"(FATAL[0000] decode config: {"type":"trojan","password": "[hidden]","uuid": "[hidden]"})";
        // The controller API and the client's own lines.
        QTest::newRow("controller secret in a URL")
            << "clash-api: GET http://127.0.0.1:9090/proxies?token=c0ntr0ller-s3cret-XYZ -> 401"
            << "clash-api: GET http://[address]:9090/proxies?token=[secret] -> 401";
        QTest::newRow("unknown secret in a query") << "GET /logs?level=info&secret=abcDEF123&x=1"
                                                   << "GET /logs?level=info&secret=[hidden]&x=1";
        QTest::newRow("the login token in a Bearer header")
            << "request header: Authorization: Bearer vz1.3f9a0c7d2e5b8a1f4c6d9e0b3a7f2c5d8e1b4a9f"
            << "request header: Authorization: Bearer [token]";
        QTest::newRow("an unknown Bearer credential") << "Authorization: bearer eyJhbGciOi.e30.sIg-_x"
                                                      << "Authorization: bearer [token]";
        QTest::newRow("credentials in a URL") << "proxy http://bob:hunter22@10.0.0.5:3128 refused"
                                              << "proxy http://[credentials]@[address]:3128 refused";
        QTest::newRow("a long hex run")
            << "session 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 expired"
            << "session [token] expired";
        QTest::newRow("a base64 key") << "wireguard: peer QmFzZTY0S2V5VGhhdElzTG9uZ0Vub3VnaA9= handshake"
                                      << "wireguard: peer [token] handshake";
        QTest::newRow("the sign-in code") << "login with 5e6f70 refused; [deeplink] activate code=AB12CD"
                                          << "login with [code] refused; [deeplink] activate code=[hidden]";
        QTest::newRow("a sign-in code without digits") << "code ABCDEF expired"
                                                       << "code [code] expired";
        QTest::newRow("home folder") << "[sing-box] лог: /home/alice/.cache/varazoz/varazoz-singbox.log"
                                     << "[sing-box] лог: ~/.cache/varazoz/varazoz-singbox.log";
        // What must stay readable.
        QTest::newRow("versions, times, ports, words")
            << "VaraZOZ 1.2.3 (45), Qt 6.4.2 at 12:00:00.250, port 9090, a decade of facade, stage VpnStage.connected"
            << "VaraZOZ 1.2.3 (45), Qt 6.4.2 at 12:00:00.250, port 9090, a decade of facade, stage VpnStage.connected";
        QTest::newRow("a hardware address and an octet out of range")
            << "link aa:bb:cc:dd:ee:ff up, 999.1.1.1 is no address"
            << "link aa:bb:cc:dd:ee:ff up, 999.1.1.1 is no address";
        QTest::newRow("C++ and QML names") << "std::chrono in qrc:/App/qml/screens/SettingsScreen.qml:42"
                                           << "std::chrono in qrc:/App/qml/screens/SettingsScreen.qml:42";
        QTest::newRow("a DNS server is not the service's") << "dns: exchange via dns.google failed"
                                                           << "dns: exchange via dns.google failed";
        QTest::newRow("a short id too short to hide") << "short id ef"
                                                      << "short id ef";
    }
    void redaction()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(redactor().redact(line), expected);
    }

    // A value that contains another is hidden whole, whatever order they were learnt in; a text that is not
    // JSON adds nothing.
    void longerSecretsFirst()
    {
        LogRedactor r;
        r.setHomeFolder(QString());
        r.addSecret(QStringLiteral("node7.example"), QStringLiteral("server"));
        r.addSecret(QStringLiteral("eu.node7.example"), QStringLiteral("server"));
        r.addConfiguration("not json {");
        QCOMPARE(r.redact(QStringLiteral("to eu.node7.example and node7.example")),
            QStringLiteral("to [server] and [server]"));
    }

    // The client's last lines: a bounded ring, oldest first, every message still passed on to the handler
    // that was there; the core's own output is left to its log file; a line break does not split an entry.
    void clientLogRing()
    {
        g_before = qInstallMessageHandler(capture);
        clientlog::install(3);
        QVERIFY(clientlog::isInstalled());
        clientlog::clear();
        const QLoggingCategory core("varazoz.core");
        for (int i = 1; i <= 5; ++i)
            qWarning("line %d", i);
        qCWarning(core) << "[sing-box] from the core";
        qWarning("two\nparts");
        qInstallMessageHandler(g_before);

        const QStringList kept = clientlog::lines();
        QCOMPARE(kept.size(), 3);
        QVERIFY2(kept[0].endsWith(QLatin1String(" W default: line 4")), qPrintable(kept[0]));
        QVERIFY(kept[1].endsWith(QLatin1String(" W default: line 5")));
        QVERIFY(kept[2].endsWith(QLatin1String(" W default: two | parts")));
        QCOMPARE(g_passedOn.size(), 7);
        QCOMPARE(g_passedOn.at(5), QStringLiteral("[sing-box] from the core"));
    }

    // The end of the core's log: the last lines, also when the file is larger than what is read and the read
    // begins in the middle of a line; Windows line ends go; a missing file is none.
    void coreLogTail()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("core.log"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 50; ++i)
            file.write(QStringLiteral("WARN[%1] line %2\r\n").arg(i, 4, 10, QLatin1Char('0')).arg(i).toUtf8());
        file.close();

        QCOMPARE(*ProblemReport::tailOf(path, 2), QStringList({ "WARN[0049] line 49", "WARN[0050] line 50" }));
        const QStringList cut = *ProblemReport::tailOf(path, 100, 45);
        QCOMPARE(cut, QStringList({ "WARN[0049] line 49", "WARN[0050] line 50" }));
        QCOMPARE(ProblemReport::tailOf(path, 100)->size(), 50);
        QVERIFY(!ProblemReport::tailOf(dir.filePath(QStringLiteral("missing.log")), 10));
    }

    // The secrets the client knows follow the running core's configuration file: read when it was written
    // anew or removed, not at every use. A file rewritten behind its back with its size and time kept is not
    // read again, which shows the reads are not per use.
    void knownSecretsFollowTheCoreFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.json"));
        const QString secret = QStringLiteral("c0ntr0ller-s3cret-XYZ");
        KnownSecrets secrets({ .coreConfigPath = [path] { return path; }, .controllerSecret = secret });
        const auto hides = [&secrets](const QString &text) { return !secrets.redactor().redact(text).contains(text); };
        const auto write = [&path](const QByteArray &server, const std::optional<QDateTime> &modified) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write(R"({"outbounds": [{"type": "trojan", "server": ")" + server + R"("}]})");
            file.flush();
            return !modified || file.setFileTime(*modified, QFileDevice::FileModificationTime);
        };
        const QString alpha = QStringLiteral("alpha.node.example");
        const QString gamma = QStringLiteral("gamma.node.example");

        QVERIFY(hides(secret));
        QVERIFY(!hides(alpha));

        const QDateTime written = QDateTime::currentDateTime().addSecs(-60);
        QVERIFY(write(alpha.toUtf8(), written));
        QCOMPARE(secrets.redactor().redact(QStringLiteral("dial ") + alpha), QStringLiteral("dial [server]"));

        QVERIFY(write(gamma.toUtf8(), written));
        QVERIFY(hides(alpha));
        QVERIFY(!hides(gamma));

        QVERIFY(write(gamma.toUtf8(), written.addSecs(1)));
        QVERIFY(hides(gamma));
        QVERIFY(!hides(alpha));
        QVERIFY(hides(secret));

        QVERIFY(QFile::remove(path));
        QVERIFY(!hides(gamma));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_log_redaction.moc"
