// The problem report and the tray's notifications on the real client against the stand-in backend and core:
// the report of a real connect holds what support needs and none of the secrets the run used; the settings
// rows (the report's save through the file chooser, the notifications switch) by pointer, keyboard and screen
// reader in the three languages; the notifications of a real connect with the window hidden.
#include "client_fixture.h"
#include "client_log.h"
#include "display_format.h"
#include "logging.h"
#include "messages.h"
#include "problem_report.h"
#include "test_main.h"
#include "tray_notifications.h"

#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>

#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

// The client's debug lines are off in the test runs (QT_LOGGING_RULES); the report is about the lines a
// running client has, so they are switched on here whatever the rules say.
QLoggingCategory::CategoryFilter g_defaultFilter = nullptr;
void clientDebugOn(QLoggingCategory *category)
{
    // installFilter() runs the new filter over the existing categories before it returns the old one; those
    // have had the rules applied already.
    if (g_defaultFilter)
        g_defaultFilter(category);
    if (qstrncmp(category->categoryName(), "varazoz.", 8) == 0)
        category->setEnabled(QtDebugMsg, true);
}

// Records notifications; the rest of the icon does nothing.
class RecordingTray : public TrayService
{
public:
    QStringList messages;
    bool setIcon(const QString &) override { return true; }
    void setMenu(const QList<TrayMenuEntry> &) override { }
    void setToolTip(const QString &) override { }
    void popUpMenu() override { }
    void destroy() override { }
    void showMessage(const QString &, const QString &text) override { messages << text; }
};

// Every secret text a tunnel configuration holds for its nodes.
void nodeSecrets(const ordered_json &value, bool inNode, QStringList &into)
{
    static const QStringList keys { "server", "server_name", "uuid", "password", "public_key", "private_key",
        "short_id" };
    if (value.is_array()) {
        for (const ordered_json &item : value)
            nodeSecrets(item, inNode, into);
        return;
    }
    if (!value.is_object())
        return;
    for (const auto &[key, member] : value.items()) {
        if (inNode && keys.contains(QString::fromStdString(key)) && member.is_string())
            into << QString::fromStdString(member.get<std::string>());
        nodeSecrets(member, inNode || key == "outbounds", into);
    }
}

// Read as text: the report is saved with the system's line ends (CR LF on Windows), as its editor shows it.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll()) : QString();
}

Timing testTiming()
{
    Timing timing = Timing {}.scaled(10);
    timing.healthInterval = std::chrono::hours(1);
    timing.autoNodePoll = std::chrono::hours(1);
    timing.apiReceiveTimeout = std::chrono::seconds(10);
    return timing;
}

} // namespace

class TestProblemReport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    QString m_documents;

    QString documents() const { return m_documents; }

    static QString rowText(const ClientFixture &client, const QString &row, const char *part)
    {
        return text(child(client.find(row), QString::fromLatin1(part)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // Qt Quick's own chooser, which the test can drive, where the system would bring its own.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(m_home.isValid());
#ifdef Q_OS_WIN
        // Windows takes the documents folder from the user's profile, which no variable of a test moves: the
        // test writes there and removes what it wrote.
        m_documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(m_documents));
#else
        // A home of the test's own, with a documents folder, where the save dialog opens.
        m_documents = m_home.filePath(QStringLiteral("Documents"));
        QVERIFY(QDir().mkpath(m_documents));
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents());
#endif
        g_defaultFilter = QLoggingCategory::installFilter(clientDebugOn);
        clientlog::install();
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }
    void cleanup() { qunsetenv("FAKE_CORE_STDERR"); }

    // A real sign-in with the code and a real connect through the stand-ins, with the core writing lines that
    // name the nodes and the controller secret and a careless client line with the token: the report has the
    // version, the system, the stages, the subscription and both logs, and not one of the secrets the run
    // used, nor the configuration, nor any address.
    void reportOfARealConnectHidesEverySecret()
    {
        ClientFixture client({ .withCore = true, .timing = testTiming() });
        QVERIFY(client.backend.start());
        client.store->values().insert(QStringLiteral("varazoz_onboarding_done"), QStringLiteral("1"));
        QVERIFY(client.start());
        QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));
        client.context()->auth()->requestLogin(kDemoCode);
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen"), 10000));
        QTRY_VERIFY_WITH_TIMEOUT(client.context()->config()->hasResult(), 10000);

        // What the configuration the backend served holds for its nodes.
        const QString config = client.context()->config()->lastResult()->config();
        const ordered_json document = ordered_json::parse(config.toStdString());
        QStringList secrets;
        nodeSecrets(document, false, secrets);
        QVERIFY2(secrets.size() >= 16, qPrintable(secrets.join(u' ')));
        const QString token = client.backend.token();
        const QString controllerSecret = CoreController::forThisRun().secret;
        QVERIFY(!controllerSecret.isEmpty());
        secrets << token << kDemoCode << kDemoCode.toLower() << controllerSecret;

        // The core names a node, its id, its keys and the controller secret in its log; the client logs the
        // token and a server carelessly.
        const ordered_json &node = document["outbounds"][2];
        const QString server = QString::fromStdString(node["server"].get<std::string>());
        const QString uuid = QString::fromStdString(node["uuid"].get<std::string>());
        const QString publicKey = QString::fromStdString(node["tls"]["reality"]["public_key"].get<std::string>());
        const QString shortId = QString::fromStdString(node["tls"]["reality"]["short_id"].get<std::string>());
        qputenv("FAKE_CORE_STDERR",
            QStringLiteral("WARN[0001] outbound/vless[%1]: dial tcp %2:443: user %3 key %4 sid %5\\n"
                           "ERROR[0002] clash-api: GET /proxies?token=%6 from 127.0.0.1:40000\\n")
                .arg(QString::fromStdString(node["tag"].get<std::string>()), server, uuid, publicKey, shortId,
                    controllerSecret)
                .toUtf8());
        qCWarning(lcApp).noquote() << "careless line: Authorization: Bearer" << token << "to" << server;

        VpnController *vpn = client.context()->vpnController();
        QSignalSpy exits(vpn, &VpnController::exitAddressConfirmed);
        vpn->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 15000);
        QVERIFY(!exits.isEmpty());
        const QString exitIp = exits.first().first().toString();
        secrets << exitIp;
        const QString coreLog = client.context()->knownSecrets()->redactor().redact(
            readAll(qobject_cast<DesktopVpnEngine *>(client.context()->vpnEngine()->delegate())->logPath()));
        QVERIFY2(coreLog.contains(QStringLiteral("clash-api")), qPrintable(coreLog));

        const QString path = documents() + QStringLiteral("/report.txt");
        runToEnd(client.context()->problemReport()->save(path));
        const QString report = readAll(path);
        QVERIFY(QFile::remove(path));
        QVERIFY(!report.isEmpty());

        // What support needs.
        QVERIFY(report.startsWith(QStringLiteral("VaraZOZ problem report\n")));
        QVERIFY(report.contains(QStringLiteral("Client: VaraZOZ ") + AppContext::appVersion()));
        QVERIFY(report.contains(QStringLiteral("System: ") + QSysInfo::prettyProductName()));
        QVERIFY(report.contains(QStringLiteral("Stage: VpnStage.connected")));
        QVERIFY(report.contains(QStringLiteral("Plan: Premium")));
        QVERIFY(report.contains(
            QRegularExpression(QStringLiteral("Ends: \\d{4}-\\d\\d-\\d\\dT[^\\n]* \\(\\d+ days left\\)"))));
        QVERIFY(report.contains(
            QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  VpnStage.connecting\\n"))));
        QVERIFY(report.contains(
            QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  VpnStage.connected\\n"))));
        QVERIFY(report.contains(QStringLiteral("careless line: Authorization: Bearer [token] to [server]")));
        QVERIFY(report.contains(QStringLiteral("varazoz.connection: stage VpnStage.connected")));
        QVERIFY(report.contains(QStringLiteral("dial tcp [server]:443: user [uuid] key [key] sid [key]")));
        QVERIFY(report.contains(QStringLiteral("GET /proxies?token=[secret] from [address]:40000")));

        // What nobody else may have.
        for (const QString &secret : std::as_const(secrets))
            QVERIFY2(!report.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
        QVERIFY(!report.contains(QStringLiteral("xtls-rprx-vision"))); // no configuration
        QVERIFY2(!report.contains(QRegularExpression(QStringLiteral("\\b\\d{1,3}(\\.\\d{1,3}){3}\\b"))),
            "an IPv4 address in the report");
    }

    void rows_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en") << "en"
                            << QStringList { "Notifications",
                                   "Tell me when the connection comes up or breaks, and when the free hour ends",
                                   "Save a problem report", "A text file for support, without your keys or addresses" };
        QTest::newRow("ru") << "ru"
                            << QStringList { "Уведомления",
                                   "Сообщать о подключении и обрыве соединения, а также о конце бесплатного часа",
                                   "Сохранить отчёт о проблеме",
                                   "Текстовый файл для поддержки — без ключей и адресов" };
        QTest::newRow("zh") << "zh"
                            << QStringList { "通知", "在连接建立或中断以及免费时长结束时通知我", "保存问题报告",
                                   "供客服查看的文本文件，不含密钥和地址" };
    }
    // The notifications switch after auto-connect, on by default; the report's row after the update check and
    // before logging out; their texts in the interface language, heard by screen readers.
    void rows()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        ClientFixture client({ .language = language, .timing = testTiming() });
        QVERIFY(client.backend.start());
        QVERIFY(client.openSettings());

        const QStringList order { "autoConnectRow", "notificationsRow", "refreshRow", "updateRow", "problemReportRow",
            "logoutRow" };
        qreal previous = -1;
        for (const QString &name : order) {
            QQuickItem *row = client.find(name);
            QVERIFY2(row && row->isVisible(), qPrintable(name));
            QVERIFY2(row->mapToScene({}).y() > previous, qPrintable(name));
            previous = row->mapToScene({}).y();
        }
        QCOMPARE(rowText(client, "notificationsRow", "rowTitle"), texts[0]);
        QCOMPARE(rowText(client, "notificationsRow", "rowSubtitle"), texts[1]);
        QCOMPARE(rowText(client, "problemReportRow", "rowTitle"), texts[2]);
        QCOMPARE(rowText(client, "problemReportRow", "rowSubtitle"), texts[3]);
        QCOMPARE(accessibleName(client.find(QStringLiteral("notificationsRow"))), texts[0]);
        QCOMPARE(accessibleName(client.find(QStringLiteral("problemReportRow"))), texts[2]);
        QCOMPARE(client.find(QStringLiteral("notificationsRow"))->property("iconName").toString(), "bell");
        QCOMPARE(client.find(QStringLiteral("problemReportRow"))->property("iconName").toString(), "report");
        QVERIFY(client.find(QStringLiteral("notificationsSwitch"))->property("checked").toBool());
        QAccessibleInterface *iface
            = QAccessible::queryAccessibleInterface(client.find(QStringLiteral("notificationsRow")));
        QVERIFY(iface->state().checked);
    }

    // The switch shows the stored setting; the row, the switch, the space bar and a screen reader's press
    // all toggle it.
    void notificationsSwitch()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.backend.start());
        QVERIFY(client.openSettings());
        QQuickItem *toggle = client.find(QStringLiteral("notificationsSwitch"));
        QQuickItem *row = client.find(QStringLiteral("notificationsRow"));
        SettingsNotifier *settings = client.context()->settings();
        QVERIFY(settings->notifications());

        client.click(row);
        QTRY_VERIFY(!settings->notifications());
        QCOMPARE(QSettings().value(QStringLiteral("setting_notifications")).toBool(), false);
        QVERIFY(!toggle->property("checked").toBool());

        client.click(toggle);
        QTRY_VERIFY(settings->notifications());
        QCOMPARE(QSettings().value(QStringLiteral("setting_notifications")).toBool(), true);

        row->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(client.window(), Qt::Key_Space);
        QTRY_VERIFY(!settings->notifications());
        QVERIFY(ClientFixture::pressAccessibly(row));
        QTRY_VERIFY(settings->notifications());
        QVERIFY(ClientFixture::pressAccessibly(toggle));
        QTRY_VERIFY(!settings->notifications());
        QVERIFY(!toggle->property("checked").toBool());
    }

    // The row opens the system's file chooser in save mode, in the documents folder with the dated name
    // filled in; accepting it writes the report there and says where, at the bottom of the window and under
    // the row's title. The keyboard and a screen reader's press open it too; Escape closes only the chooser.
    void saveThroughTheFileChooser()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.backend.start());
        QVERIFY(client.openSettings());
        QQuickItem *row = client.find(QStringLiteral("problemReportRow"));
        auto *dialog = row->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QStringList shown;
        QObject::connect(client.context()->messages(), &Messages::currentChanged, dialog, [&] {
            if (client.context()->messages()->showing())
                shown << client.context()->messages()->current();
        });

        const QString name = QStringLiteral("varazoz-report-%1.txt").arg(QDate::currentDate().toString(Qt::ISODate));
        const QString expected = QDir(documents()).filePath(name);
        client.click(row);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("fileMode").toInt(), 2); // FileDialog.SaveFile
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(documents()));
        QCOMPARE(dialog->property("selectedFile").toUrl(), QUrl::fromLocalFile(expected));

        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_VERIFY(QFileInfo::exists(expected));
        QTRY_COMPARE(shown, QStringList { QStringLiteral("Report saved to ") + QDir::toNativeSeparators(expected) });
        QVERIFY(readAll(expected).startsWith(QStringLiteral("VaraZOZ problem report")));
        QCOMPARE(rowText(client, "problemReportRow", "rowSubtitle"),
            QStringLiteral("Saved to ") + QDir::toNativeSeparators(expected));
        QVERIFY(QFile::remove(expected));

        // From the keyboard; Escape closes the chooser and stays on the screen. Where the chooser was a window
        // of its own, nothing but a window manager hands the keyboard back to the client's window.
        client.window()->requestActivate();
        row->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(row->hasActiveFocus());
        QTest::keyClick(client.window(), Qt::Key_Space);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QTest::keyClick(client.dialogWindow(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTest::qWait(50);
        QCOMPARE(client.currentScreenName(), QStringLiteral("SettingsScreen"));

        // A screen reader's press.
        QVERIFY(ClientFixture::pressAccessibly(row));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    // A place the report cannot be written to: the failure's words in the interface language, nothing saved.
    void saveFailureIsShown()
    {
        ClientFixture client({ .language = QStringLiteral("ru"), .timing = testTiming() });
        QVERIFY(client.backend.start());
        QVERIFY(client.openSettings());
        ProblemReport *report = client.context()->problemReport();
        QSignalSpy finished(report, &ProblemReport::saveFinished);
        const QString path = documents() + QStringLiteral("/missing/report.txt");
        report->requestSave(QUrl::fromLocalFile(path), QStringLiteral("saved %1"));
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!finished.first().at(0).toBool());
        QCOMPARE(finished.first().at(2).value<varazoz::Outcome>().code(), varazoz::Outcome::Code::fileNotWritten);
        QTRY_VERIFY(client.context()->messages()->current().startsWith(
            QStringLiteral("Не удалось записать ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(report->lastSavedPath().isEmpty());
    }

    // A real connect with the window hidden in the tray is announced once, with its location; while the
    // window is in front nothing is; a failed connect's words hide the node's address; switched off, nothing.
    void notificationsOfARealConnect()
    {
        RecordingTray tray;
        ClientFixture client(
            { .language = QStringLiteral("en"), .withCore = true, .timing = testTiming(), .trayService = &tray });
        QVERIFY(client.startSignedIn());
        QTRY_VERIFY(client.context()->notifications());
        VpnController *vpn = client.context()->vpnController();

        // In front: nothing.
        QVERIFY(QTest::qWaitForWindowActive(client.window()));
        vpn->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 15000);
        runToEnd(vpn->disconnect());
        QVERIFY(tray.messages.isEmpty());

        // Hidden in the tray: the connect once, through a chosen location.
        client.window()->close();
        QVERIFY(!client.window()->isVisible());
        QTRY_VERIFY(client.context()->config()->hasResult());
        const ServerLocation berlin = client.context()->config()->lastResult()->locations().at(2);
        client.context()->selectedLocation()->setLocation(berlin);
        vpn->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 15000);
        QTest::qWait(100);
        QCOMPARE(tray.messages,
            QStringList { QStringLiteral("VPN connected: ") + DisplayFormat::countryLabel(berlin.country()) });
        runToEnd(vpn->disconnect());

        // A core that fails naming its node: the words without the address.
        tray.messages.clear();
        qputenv("FAKE_CORE_FATAL", "start service: dial tcp 127.0.0.13:443: connection refused");
        vpn->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::error, 15000);
        qunsetenv("FAKE_CORE_FATAL");
        QTRY_COMPARE(tray.messages.size(), 1);
        QVERIFY2(
            tray.messages.first().startsWith(QStringLiteral("Couldn't connect: ")), qPrintable(tray.messages.first()));
        QVERIFY2(
            tray.messages.first().contains(QStringLiteral("dial tcp [server]:443")), qPrintable(tray.messages.first()));
        QVERIFY(!tray.messages.first().contains(QStringLiteral("127.0.0.13")));

        // Switched off.
        runToEnd(client.context()->settings()->setNotifications(false));
        tray.messages.clear();
        vpn->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 15000);
        QTest::qWait(100);
        QVERIFY(tray.messages.isEmpty());
    }
};

VARAZOZ_TEST_MAIN(TestProblemReport)
#include "tst_problem_report.moc"
