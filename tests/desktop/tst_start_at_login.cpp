// Start at login on Linux, for real: the XDG autostart entry in the user's own folder, its Exec line (quoted
// as the Desktop Entry rules ask, and launched by GLib's own launcher where it is installed), an entry removed
// or switched off by hand, refused paths; and the built client started with --hidden: no window drawn, the
// tray there, the window brought back by a later start.
#include "fake_backend_process.h"
#include "platform/start_at_login.h"
#include "start_at_login.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace varazoz;
using namespace std::chrono_literals;

namespace {

const std::string kEntry = "varazoz-test";

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The value of `key` in the [Desktop Entry] group of a desktop file's text.
QString entryValue(const QString &text, const QString &key)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return QStringLiteral("<none>");
}

} // namespace

class TestStartAtLogin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_home;

    QString entryFile() const { return m_home + QStringLiteral("/config/autostart/varazoz-test.desktop"); }
    static StartAtLogin::Options options(const QString &executable = QStringLiteral("/opt/VaraZOZ/varazoz"))
    {
        return { .executablePath = executable, .entry = kEntry };
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
    }
    void init()
    {
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home + QStringLiteral("/config")));
        QDir(m_home).removeRecursively();
        QVERIFY(QDir().mkpath(m_home));
    }

    void autostartFolder_data()
    {
        QTest::addColumn<QByteArray>("configHome"); // "-": unset
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/x/conf") << QByteArray("/h") << "/x/conf/autostart";
        QTest::newRow("unset: HOME/.config") << QByteArray("-") << QByteArray("/h") << "/h/.config/autostart";
        QTest::newRow("empty: HOME/.config") << QByteArray("") << QByteArray("/h") << "/h/.config/autostart";
        QTest::newRow("relative: ignored") << QByteArray("conf") << QByteArray("/h") << "/h/.config/autostart";
        QTest::newRow("neither") << QByteArray("-") << QByteArray("-") << "";
    }
    void autostartFolder()
    {
        QFETCH(QByteArray, configHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, folder);
        configHome == "-" ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", configHome);
        home == "-" ? qunsetenv("HOME") : qputenv("HOME", home);
        QCOMPARE(QString::fromStdString(platform::autostartFolder()), folder);
        if (folder.isEmpty()) {
            StartAtLogin startAtLogin(options());
            QTest::ignoreMessage(QtWarningMsg, "the start at login could not be switched on");
            QVERIFY(!startAtLogin.setEnabled(true));
            QVERIFY(!startAtLogin.enabled());
        }
    }

    // The entry names the client and --hidden; the path goes between quotes with the reserved characters
    // escaped. A program at that very path is then started by GLib's launcher with exactly that argument.
    void entryStartsTheClientHidden_data()
    {
        QTest::addColumn<QString>("folder"); // under the test's folder
        QTest::addColumn<QString>("exec"); // DIR: the test's folder
        QTest::addColumn<bool>("glibLaunches");
        QTest::newRow("plain") << "bin" << "\"DIR/bin/varazoz\" --hidden" << true;
        QTest::newRow("spaces") << "Program Files/Vara ZOZ" << "\"DIR/Program Files/Vara ZOZ/varazoz\" --hidden"
                                << true;
        QTest::newRow("quotes, dollar, backtick")
            << "it's \"$HOME\" & `id`" << "\"DIR/it's \\\\\"\\\\$HOME\\\\\" & \\\\`id\\\\`/varazoz\" --hidden" << true;
        QTest::newRow("backslash") << "a\\b" << "\"DIR/a\\\\\\\\b/varazoz\" --hidden" << true;
        QTest::newRow("non-ASCII") << "Тест/启动" << "\"DIR/Тест/启动/varazoz\" --hidden" << true;
        // The rules double a percent sign; GLib then looks for the doubled name and refuses the entry.
        QTest::newRow("percent") << "100% sure" << "\"DIR/100%% sure/varazoz\" --hidden" << false;
    }
    void entryStartsTheClientHidden()
    {
        QFETCH(QString, folder);
        QFETCH(QString, exec);
        QFETCH(bool, glibLaunches);
        const QString programs = m_dir.filePath(QStringLiteral("programs"));
        QVERIFY(QDir().mkpath(programs + QLatin1Char('/') + folder));
        const QString program = programs + QLatin1Char('/') + folder + QStringLiteral("/varazoz");
        const QString record = m_dir.filePath(QStringLiteral("started.txt"));
        QFile::remove(record);
        QVERIFY(writeAll(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + QFile::encodeName(record) + "'\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        StartAtLogin startAtLogin(options(program));
        QVERIFY(!startAtLogin.enabled());
        QSignalSpy changed(&startAtLogin, &StartAtLogin::enabledChanged);
        QVERIFY(startAtLogin.setEnabled(true));
        QVERIFY(startAtLogin.enabled());
        QCOMPARE(changed.size(), 1);

        const QString text = readAll(entryFile());
        QVERIFY2(text.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(text));
        QCOMPARE(entryValue(text, QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(entryValue(text, QStringLiteral("Name")), QStringLiteral("VaraZOZ"));
        QCOMPARE(entryValue(text, QStringLiteral("Exec")), QString(exec).replace(QStringLiteral("DIR"), programs));
        QCOMPARE(entryValue(text, QStringLiteral("Hidden")), QStringLiteral("<none>"));
        QCOMPARE(QDir(m_home + QStringLiteral("/config/autostart")).entryList(QDir::Files),
            QStringList { QStringLiteral("varazoz-test.desktop") }); // nothing left beside it

        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            QSKIP("gio (libglib2.0-bin) is not installed: the entry was not launched");
        QProcess launch;
        launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launch.start(gio, { QStringLiteral("launch"), entryFile() });
        QVERIFY(launch.waitForFinished(10000));
        if (!glibLaunches) {
            QVERIFY(launch.exitCode() != 0);
            return;
        }
        QCOMPARE(launch.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(record), program + QStringLiteral("\n--hidden\n"), 5000);
    }

    // The switch reads what is there: an entry removed, or switched off with Hidden=true or GNOME's own key,
    // reads as off once read again; switching on writes a whole new entry; off removes it.
    void entriesChangedByHand()
    {
        StartAtLogin startAtLogin(options());
        QVERIFY(startAtLogin.setEnabled(true));
        QSignalSpy changed(&startAtLogin, &StartAtLogin::enabledChanged);

        QVERIFY(QFile::remove(entryFile()));
        startAtLogin.refresh();
        QVERIFY(!startAtLogin.enabled());
        QCOMPARE(changed.size(), 1);
        startAtLogin.refresh(); // still off: no second report
        QCOMPARE(changed.size(), 1);

        // A new object reads the same as a refreshed one.
        QVERIFY(startAtLogin.setEnabled(true));
        QVERIFY(StartAtLogin(options()).enabled());

        const QByteArray entry = readAll(entryFile()).toUtf8();
        struct Case
        {
            const char *name;
            QByteArray text;
            bool enabled;
        };
        const Case cases[] = {
            { "Hidden=true", entry + "Hidden=true\n", false },
            { "Hidden = true, spaced", entry + "Hidden = true\n", false },
            { "GNOME switched off", entry + "X-GNOME-Autostart-enabled=false\n", false },
            { "GNOME switched on", entry + "X-GNOME-Autostart-enabled=true\n", true },
            { "Hidden=false", entry + "Hidden=false\n", true },
            { "Hidden=true in another group", entry + "[Desktop Action Quit]\nHidden=true\n", true },
            { "a folder in its place", QByteArray(), false },
        };
        for (const Case &c : cases) {
            QVERIFY(QFile::remove(entryFile()) || QDir(entryFile()).removeRecursively());
            if (c.text.isEmpty())
                QVERIFY(QDir().mkpath(entryFile()));
            else
                QVERIFY(writeAll(entryFile(), c.text));
            startAtLogin.refresh();
            QVERIFY2(startAtLogin.enabled() == c.enabled, c.name);
        }
        QVERIFY(QDir(entryFile()).removeRecursively());
        QVERIFY(writeAll(entryFile(), entry + "Hidden=true\n"));
        startAtLogin.refresh();
        QVERIFY(startAtLogin.setEnabled(true));
        QCOMPARE(readAll(entryFile()).toUtf8(), entry);

        QVERIFY(startAtLogin.setEnabled(false));
        QVERIFY(!QFileInfo::exists(entryFile()));
        QVERIFY(!startAtLogin.enabled());
        QVERIFY(startAtLogin.setEnabled(false)); // off again is still off
    }

    void refusesWhatItCannotWrite_data()
    {
        QTest::addColumn<QByteArray>("executable");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("relative") << QByteArray("varazoz");
        QTest::newRow("line break") << QByteArray("/opt/a\nExec=/bin/evil/varazoz");
        QTest::newRow("tab") << QByteArray("/opt/a\tb/varazoz");
        QTest::newRow("not UTF-8") << QByteArray("/opt/\xff\xfe/varazoz");
        QTest::newRow("overlong UTF-8") << QByteArray("/opt/\xc0\xaf/varazoz");
    }
    void refusesWhatItCannotWrite()
    {
        QFETCH(QByteArray, executable);
        QVERIFY(!platform::setStartAtLogin(true, executable.toStdString(), kEntry));
        QVERIFY(!QFileInfo::exists(entryFile()));
        QVERIFY(!platform::startAtLoginEnabled(kEntry));
    }

    // Where the folder cannot be made, switching on fails and reads as off.
    void unwritableFolder()
    {
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/config")));
        QVERIFY(writeAll(m_home + QStringLiteral("/config/autostart"), "not a folder"));
        StartAtLogin startAtLogin(options());
        QTest::ignoreMessage(QtWarningMsg, "the start at login could not be switched on");
        QVERIFY(!startAtLogin.setEnabled(true));
        QVERIFY(!startAtLogin.enabled());
    }

    // The built client, as the entry starts it: with --hidden it draws no window (the client would print its
    // first frame and end) and shows its tray icon; a later start without an argument brings the window, which
    // then draws.
    void builtClientStartsInTheTray()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        test::FakeBackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : { "XDG_RUNTIME_DIR", "HOME" })
            environment.insert(QString::fromLatin1(folder), runtime.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), runtime.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), runtime.path() + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;varazoz.app.debug=true"));
        environment.insert(QStringLiteral("VARAZOZ_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        const QString base = backend.baseUrl().toString();
        environment.insert(QStringLiteral("VARAZOZ_API_PRIMARY"), base);
        environment.insert(QStringLiteral("VARAZOZ_API_FALLBACK"), base);
        environment.insert(QStringLiteral("VARAZOZ_BOT_URL"), base + QStringLiteral("/bot"));
        environment.insert(QStringLiteral("VARAZOZ_DELAY_TEST_URL"), base + QStringLiteral("/generate_204"));

        QProcess client;
        client.setProcessEnvironment(environment);
        QByteArray errors;
        connect(&client, &QProcess::readyReadStandardError, this, [&] { errors += client.readAllStandardError(); });
        client.start(QStringLiteral(VARAZOZ_CLIENT), { QStringLiteral("--hidden") });
        QVERIFY(client.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(errors.contains("tray icon shown"), errors.constData(), 20000);
        QTest::qWait(1500); // a window would have drawn by now
        QCOMPARE(client.state(), QProcess::Running);
        QCOMPARE(client.readAllStandardOutput(), QByteArray());

        QProcess later;
        later.setProcessEnvironment(environment);
        later.start(QStringLiteral(VARAZOZ_CLIENT), {});
        QVERIFY(later.waitForFinished(20000));
        QCOMPARE(later.exitCode(), 0);
        QVERIFY(client.waitForFinished(20000)); // its first frame ends it
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QVERIFY(client.readAllStandardOutput().startsWith("first-frame "));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestStartAtLogin)
#include "tst_start_at_login.moc"
