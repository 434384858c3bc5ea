// The desktop engine against real child processes: the stand-in core and, where a behaviour needs precise
// output timing, small shell scripts.

#include "core_fixture.h"
#include "desktop_vpn_engine.h"
#include "test_main.h"
#include "wine.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace varazoz;
using namespace varazoz::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QList<varazoz::VpnStage>)
Q_DECLARE_METATYPE(std::optional<varazoz::Outcome>)

namespace {

using Code = Outcome::Code;

// Long enough for the stand-in core to start and fail on a busy machine, far below the real 900 ms.
Timing testTiming()
{
    Timing timing = Timing {}.scaled(10);
    timing.engineSettle = 500ms;
    timing.stopAfterTerminate = 600ms;
    timing.stopAfterKill = 400ms;
    timing.appTerminateGrace = 400ms;
    timing.engineSettle = test::coreSettle(timing.engineSettle);
    return timing;
}

#ifdef Q_OS_UNIX
mode_t fileMode(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}
#endif

// The core's lines carry its running time in seconds ("FATAL[0001] ..."): not what these tests look at.
QString withoutSeconds(QString line)
{
    static const QRegularExpression seconds(QStringLiteral("^([A-Z]+)\\[\\d{4}\\]"));
    return line.replace(seconds, QStringLiteral("\\1[0000]"));
}

// A status's error with the running time taken out of the core's own line.
std::optional<Outcome> withoutSeconds(const std::optional<Outcome> &error)
{
    if (!error || error->code() != Code::coreError)
        return error;
    return Outcome(Code::coreError, { withoutSeconds(error->value(0)) });
}

Outcome coreError(const QString &line)
{
    return Outcome(Code::coreError, { line });
}

// Waits until the recorder holds a report whose stage is one that ends a start (or `stage`).
bool waitForStage(StatusRecorder &recorder, VpnStage stage, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return recorder.sawStage(stage); }, timeoutMs);
}

// The stand-in core says "core ready" once it handles its signals (set FAKE_CORE_STDOUT); tests that signal
// the core wait for that line in the log, so that they never hit it while it is still starting.
const char *const kReadyMarker = "FAKE_CORE_STDOUT=core ready\\n";

bool waitForCoreReady(const CoreFixture &fx)
{
    return QTest::qWaitFor([&] { return fx.logLines().contains(QStringLiteral("core ready")); }, 5000);
}

#ifdef Q_OS_UNIX
// The start time of process `pid` (field 22 of /proc/<pid>/stat), or 0.
quint64 startTimeOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0; // fields from the 3rd on
}

// The state letter of process `pid` (field 3 of /proc/<pid>/stat: R, S, D, Z, ...), or 0.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() ? 0 : text.at(close + 2);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}
#endif

// The test client prints "connected" once its engine reports it.
bool waitForClientConnected(QProcess &client)
{
    QByteArray output;
    return QTest::qWaitFor(
               [&] {
                   output += client.readAllStandardOutput();
                   return output.contains("connected") || client.state() == QProcess::NotRunning;
               },
               5000)
        && output.contains("connected");
}

} // namespace

class TestDesktopVpnEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Several tests run cores at once: none of them needs the stand-in's controller port.
        qputenv("FAKE_CORE_NO_CONTROLLER", "1");
    }

    void resolvesTheCore_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("found");
        QTest::newRow("beside the executable") << "executable" << true;
        QTest::newRow("under the working directory") << "working" << true;
        QTest::newRow("neither") << "none" << false;
        QTest::newRow("a folder named like the core") << "folder" << false;
    }
    void resolvesTheCore()
    {
        QFETCH(QString, where);
        QFETCH(bool, found);
        CoreFixture fx;
        if (where == QLatin1String("executable"))
            fx.installFakeCore();
        else if (where == QLatin1String("working"))
            fx.installFakeCore(fx.workingDirSlot());
        else if (where == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(fx.besideExecutableSlot()));

        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);
        runToEnd(engine.start(minimalConfig()));
        if (found) {
            QTRY_COMPARE(recorder.stages(), (QList<VpnStage> { VpnStage::connecting, VpnStage::connected }));
            QCOMPARE(recorder.last().locationText(), QStringLiteral("Авто"));
            runToEnd(engine.stop());
        } else {
            QTRY_COMPARE(recorder.stages(), (QList<VpnStage> { VpnStage::connecting, VpnStage::error }));
            QCOMPARE(recorder.last().error(), std::optional(Outcome(Code::coreNotFound, { corePlatformWord() })));
            QVERIFY2(fx.tempEntries().isEmpty(), qPrintable(fx.tempEntries().join(u' '))); // nothing written
        }
    }

    // How the core's end becomes a status. `env` drives the stand-in core.
    void exitBecomesStatus_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QList<VpnStage>>("stages");
        QTest::addColumn<std::optional<Outcome>>("error");
        const Outcome tunnel(Code::tunnelNotCreated);
        using S = VpnStage;
        const QList<S> failsEarly { S::connecting, S::error };
        QTest::newRow("FATAL within the settle time: the clean line, never connected")
            << QStringList { "FAKE_CORE_FATAL=start service: something broke" } << failsEarly
            << std::optional(coreError("FATAL[0000] start service: something broke"));
        QTest::newRow("a wintun line") << QStringList {
            "FAKE_CORE_FATAL=start service: create adapter: wintun not found"
        } << failsEarly << std::optional(tunnel);
        QTest::newRow("access is denied, in any case")
            << QStringList { "FAKE_CORE_FATAL=start service: open adapter: ACCESS Is Denied." } << failsEarly
            << std::optional(tunnel);
        QTest::newRow("configure tun") << QStringList {
            "FAKE_CORE_FATAL=start service: start inbound/tun[tun-in]: configure tun interface: "
            "The device is not ready for use."
        } << failsEarly << std::optional(tunnel);
        QTest::newRow("non-zero exit without error lines")
            << QStringList { "FAKE_CORE_EXIT=3", "FAKE_CORE_STDERR=WARN[0000] only a warning\\n" } << failsEarly
            << std::optional(Outcome(Code::coreExited, { "3" }));
        QTest::newRow("error words on standard output do not count")
            << QStringList { "FAKE_CORE_EXIT=2", "FAKE_CORE_STDOUT=ERROR printed on stdout\\n" } << failsEarly
            << std::optional(Outcome(Code::coreExited, { "2" }));
        QTest::newRow("the last error line wins, panic in lower case counts")
            << QStringList { "FAKE_CORE_EXIT=2", "FAKE_CORE_STDERR=ERROR first\\npanic: runtime error\\n" }
            << failsEarly << std::optional(coreError("panic: runtime error"));
        QTest::newRow("an error line without a line end")
            << QStringList { "FAKE_CORE_EXIT=1", "FAKE_CORE_STDERR=\\e[31mERROR\\e[0m[0000] cut short" } << failsEarly
            << std::optional(coreError("ERROR[0000] cut short"));
        QTest::newRow("exit 0 is disconnected")
            << QStringList { "FAKE_CORE_EXIT=0" } << QList<S> { S::connecting, S::disconnected }
            << std::optional<Outcome>();
        QTest::newRow("FATAL after the settle time")
            << QStringList { "FAKE_CORE_FATAL=start service: late failure", "FAKE_CORE_EXIT_DELAY_MS=1200" }
            << QList<S> { S::connecting, S::connected, S::error }
            << std::optional(coreError("FATAL[0000] start service: late failure"));
    }
    void exitBecomesStatus()
    {
        QFETCH(QStringList, env);
        QFETCH(QList<VpnStage>, stages);
        QFETCH(std::optional<Outcome>, error);
        CoreFixture fx;
        fx.installFakeCore();
        ScopedEnv scoped(env);
        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);

        runToEnd(engine.start(minimalConfig()));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.stages(), stages, 5000);
        QCOMPARE(withoutSeconds(recorder.last().error()), error);
        QVERIFY(!engine.hasCore());
        QVERIFY(!QFile::exists(fx.configPath())); // the configuration goes with the core
        QTest::qWait(100);
        QCOMPARE(recorder.stages(), stages); // and nothing follows
    }

#ifdef Q_OS_UNIX // a shell script as the core, signals, file modes, /proc
    // Lines end at LF, CRLF or CR, also when a CRLF is split between two reads; malformed UTF-8 becomes
    // U+FFFD; colour codes are gone. The log holds exactly these lines.
    void outputLinesAreSplitDecodedAndCleaned()
    {
        CoreFixture fx;
        fx.installScript(QStringLiteral(R"(printf 'one\r'
sleep 0.3
printf '\ntwo\r\nthree\rfour\n\377\376 bad\n\033[31mFATAL\033[0m[0000] \033]0;title\007red\n'
printf 'ERROR caught\r' >&2
sleep 0.2
printf '\n' >&2
exit 0)"));
        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);
        runToEnd(engine.start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::disconnected));

        QStringList lines = fx.logLines();
        const QStringList expectedOut { "one", "two", "three", "four", QStringLiteral("\uFFFD\uFFFD bad"),
            "FATAL[0000] red" };
        QVERIFY2(lines.removeAll(QStringLiteral("ERROR caught")) == 1, qPrintable(lines.join(u'|')));
        QCOMPARE(lines, expectedOut);
        QCOMPARE(engine.lastErrorLine(), std::optional<QString>(QStringLiteral("ERROR caught")));
    }
#endif

#ifdef Q_OS_UNIX // a shell script as the core, signals, file modes, /proc
    void configAndLogAreOwnerOnlyWhileRunning()
    {
        CoreFixture fx;
        fx.installFakeCore();
        // Files planted earlier under both names, readable by everyone.
        for (const QString &path : { fx.configPath(), fx.logPath() }) {
            QFile planted(path);
            QVERIFY(planted.open(QIODevice::WriteOnly));
            planted.write("stale");
            planted.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);
        runToEnd(engine.start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::connected));

        QCOMPARE(fileMode(fx.configPath()), mode_t(0600));
        QCOMPARE(fileMode(fx.logPath()), mode_t(0600));
        QFile config(fx.configPath());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(config.readAll()).object();
        // The prepared configuration, not the raw one: the controller API is opened on loopback.
        QCOMPARE(written.value("experimental").toObject().value("clash_api").toObject().value("external_controller"),
            QJsonValue("127.0.0.1:9090"));
        QCOMPARE(fx.logLines(), QStringList()); // truncated for this start

        runToEnd(engine.stop());
        QVERIFY(!QFile::exists(fx.configPath()));
        QTRY_COMPARE(recorder.last().stage(), VpnStage::disconnected);
    }

    void processThatCannotStart()
    {
        CoreFixture fx;
        fx.installScript(QStringLiteral("exit 0"));
        QVERIFY(QFile::setPermissions(fx.besideExecutableSlot(), QFile::ReadOwner | QFile::WriteOwner));
        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);
        runToEnd(engine.start(minimalConfig()));
        QTRY_COMPARE(recorder.stages(), (QList<VpnStage> { VpnStage::connecting, VpnStage::error }));
        const Outcome failed = recorder.last().errorOutcome();
        QCOMPARE(failed.code(), Code::coreStartFailed);
        QVERIFY2(!failed.value(0).isEmpty(), qPrintable(failed.toString())); // why, in the platform's words
        QVERIFY(!QFile::exists(fx.configPath()));
        QVERIFY(!engine.hasCore());
    }
#endif

    // A configuration that cannot be written fails the start itself; the stage stays `connecting`.
    void unwritableConfigurationFailsTheStart()
    {
        CoreFixture fx;
        fx.installFakeCore();
        auto options = fx.options(testTiming());
        options.tempDir = fx.path(QStringLiteral("no/such/folder"));
        DesktopVpnEngine engine(options);
        StatusRecorder recorder(&engine);
        QVERIFY_THROWS_EXCEPTION(EngineFileError, runToEnd(engine.start(minimalConfig())));
        QTest::qWait(50);
        QCOMPARE(recorder.stages(), QList<VpnStage> { VpnStage::connecting });
        QVERIFY(!engine.hasCore());
        QVERIFY(fx.corePids().isEmpty());
    }

    void stopEndsTheCore_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("needsKill");
        QTest::newRow("a core that ends on SIGTERM") << QStringList { kReadyMarker } << false;
        QTest::newRow("a core that ignores SIGTERM")
            << QStringList { kReadyMarker, "FAKE_CORE_IGNORE_SIGTERM=1" } << true;
    }
    void stopEndsTheCore()
    {
        QFETCH(QStringList, env);
        QFETCH(bool, needsKill);
        if (needsKill && test::runningUnderWine())
            QSKIP(test::kWineNoStopRequest);
        CoreFixture fx;
        fx.installFakeCore();
        ScopedEnv scoped(env);
        const Timing timing = testTiming();
        DesktopVpnEngine engine(fx.options(timing));
        StatusRecorder recorder(&engine);
        runToEnd(engine.start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::connected));
        QVERIFY(waitForCoreReady(fx));
        QCOMPARE(fx.corePids().size(), 1);
        const qint64 pid = fx.corePids().constFirst();

        QElapsedTimer clock;
        clock.start();
        runToEnd(engine.stop());
        const qint64 elapsed = clock.elapsed();
        QVERIFY(processGone(pid));
        if (needsKill) {
            // Coarse timers may fire up to 5 % early.
            QVERIFY2(elapsed >= timing.stopAfterTerminate.count() * 95 / 100, qPrintable(QString::number(elapsed)));
            QVERIFY2(elapsed < (timing.stopAfterTerminate + timing.stopAfterKill).count(),
                qPrintable(QString::number(elapsed)));
        } else {
            QVERIFY2(elapsed < timing.stopAfterTerminate.count(), qPrintable(QString::number(elapsed)));
        }
        QTRY_COMPARE(
            recorder.stages(), (QList<VpnStage> { VpnStage::connecting, VpnStage::connected, VpnStage::disconnected }));
        QVERIFY(!recorder.last().hasError() && !recorder.last().location()); // the default status
        QVERIFY(!QFile::exists(fx.configPath()));
    }

    void stopDuringTheSettleTime()
    {
        CoreFixture fx;
        fx.installFakeCore();
        Timing timing = testTiming();
        timing.engineSettle = 1500ms;
        DesktopVpnEngine engine(fx.options(timing));
        StatusRecorder recorder(&engine);
        auto starting = engine.start(minimalConfig());
        QTRY_VERIFY(engine.hasCore() && !fx.corePids().isEmpty());
        runToEnd(engine.stop());
        runToEnd(std::move(starting)); // its settle ends later and must report nothing
        QTest::qWait(100);
        QCOMPARE(recorder.stages(), (QList<VpnStage> { VpnStage::connecting, VpnStage::disconnected }));
        QVERIFY(processGone(fx.corePids().constFirst()));
    }

    void stopWithoutACore()
    {
        CoreFixture fx;
        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);
        runToEnd(engine.stop());
        QTRY_COMPARE(recorder.stages(), QList<VpnStage> { VpnStage::disconnected });
    }

    // The old core's exit is never reported and the log holds only the new core's lines, whether the old
    // core was stopped first or replaced by a start while it ran.
    void restart_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("stop, then start") << true;
        QTest::newRow("start while a core runs") << false;
    }
    void restart()
    {
        QFETCH(bool, stopFirst);
        CoreFixture fx;
        fx.installFakeCore();
        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);
        {
            ScopedEnv scoped({ "FAKE_CORE_STDOUT=old core\\n", "FAKE_CORE_CLOSE_MS=150" });
            runToEnd(engine.start(minimalConfig()));
            QVERIFY(waitForStage(recorder, VpnStage::connected));
        }
        if (stopFirst)
            runToEnd(engine.stop());
        {
            ScopedEnv scoped({ "FAKE_CORE_STDOUT=new core\\n" });
            runToEnd(engine.start(minimalConfig()));
        }
        QTRY_COMPARE(recorder.reports.size(), stopFirst ? 5 : 4);
        QTest::qWait(200);
        using S = VpnStage;
        const QList<S> expected = stopFirst
            ? QList<S> { S::connecting, S::connected, S::disconnected, S::connecting, S::connected }
            : QList<S> { S::connecting, S::connected, S::connecting, S::connected };
        QCOMPARE(recorder.stages(), expected);

        const QList<qint64> pids = fx.corePids();
        QCOMPARE(pids.size(), 2);
        QVERIFY(processGone(pids.at(0)));
        QVERIFY(!processGone(pids.at(1)));
        QTRY_COMPARE(fx.logLines(), QStringList { "new core" });
        runToEnd(engine.stop());
        QVERIFY(processGone(pids.at(1)));
    }

#ifdef Q_OS_UNIX // a shell script as the core, signals, file modes, /proc
    // A start while an earlier stop() is still ending its core (one slow to stop) waits for that core to end
    // before it spawns the next: never two cores at once (the real core would fail to take the controller
    // port). Each core, as it starts, writes down any other core of this test that is still alive.
    void startWaitsForACoreAnEarlierStopIsEnding()
    {
        CoreFixture fx;
        const QString overlaps = fx.path(QStringLiteral("overlaps"));
        fx.installScript(QStringLiteral("while read p; do [ \"$p\" = \"$$\" ] && continue; "
                                        "[ -r /proc/$p/stat ] && ! grep -q ') Z ' /proc/$p/stat && echo $p >> '%1'; "
                                        "done < '%2'\nexec '%3' \"$@\"")
                             .arg(overlaps, fx.pidsPath(), QStringLiteral(VARAZOZ_FAKE_CORE)));
        ScopedEnv scoped({ kReadyMarker, "FAKE_CORE_CLOSE_MS=400" });
        Timing timing = testTiming();
        timing.stopAfterTerminate = 3000ms;
        DesktopVpnEngine engine(fx.options(timing));
        StatusRecorder recorder(&engine);
        runToEnd(engine.start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::connected));
        QVERIFY(waitForCoreReady(fx));

        auto stopping = engine.stop();
        QVERIFY(!engine.hasCore());
        runToEnd(engine.start(minimalConfig()));
        runToEnd(std::move(stopping));
        QTRY_COMPARE(recorder.stages().count(VpnStage::connected), 2);
        QTest::qWait(100);

        // The overtaken stop reports nothing; the new core is the one tracked.
        using S = VpnStage;
        QCOMPARE(recorder.stages(), (QList<S> { S::connecting, S::connected, S::connecting, S::connected }));
        const QList<qint64> pids = fx.corePids();
        QCOMPARE(pids.size(), 2);
        QVERIFY(processGone(pids.at(0)));
        QVERIFY(!processGone(pids.at(1)));
        QVERIFY2(!QFile::exists(overlaps), "a core started while the previous one still ran");
        runToEnd(engine.stop());
        QVERIFY(processGone(pids.at(1)));
    }
#endif

    // Two starts racing: only the later one's core survives, and it is the one the engine tracks.
    void overlappingStartsLeaveOneCore()
    {
        CoreFixture fx;
        fx.installFakeCore();
        DesktopVpnEngine engine(fx.options(testTiming()));
        StatusRecorder recorder(&engine);
        auto first = engine.start(minimalConfig());
        auto second = engine.start(minimalConfig());
        runToEnd(std::move(first));
        runToEnd(std::move(second));
        QTRY_COMPARE(recorder.stages().count(VpnStage::connected), 1);
        QTest::qWait(100);
        QCOMPARE(recorder.stages().count(VpnStage::connected), 1);
        QCOMPARE(recorder.last().stage(), VpnStage::connected);
        const QList<qint64> pids = fx.corePids();
        int alive = 0;
        for (qint64 pid : pids)
            alive += processGone(pid) ? 0 : 1;
        QCOMPARE(alive, 1);
        runToEnd(engine.stop());
        for (qint64 pid : pids)
            QVERIFY(processGone(pid));
    }

    void disposeEndsEverythingWithoutWaiting()
    {
        CoreFixture fx;
        fx.installFakeCore();
        ScopedEnv scoped({ kReadyMarker, "FAKE_CORE_IGNORE_SIGTERM=1" });
        auto engine = std::make_unique<DesktopVpnEngine>(fx.options(testTiming()));
        StatusRecorder recorder(engine.get());
        runToEnd(engine->start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::connected));
        QVERIFY(waitForCoreReady(fx));
        const qint64 pid = fx.corePids().constFirst();

        QElapsedTimer clock;
        clock.start();
        engine->dispose();
        QVERIFY(clock.elapsed() < 100);
        QVERIFY(!QFile::exists(fx.configPath()));
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 2000); // killed, not asked
        runToEnd(engine->stop());
        QTest::qWait(50);
        QCOMPARE(recorder.reports.size(), 2); // nothing after dispose
        engine.reset();
    }

#ifdef Q_OS_UNIX // a shell script as the core, signals, file modes, /proc
    // An engine destroyed in the middle of a start leaves no core behind and no coroutine touching it.
    void destroyedWhileStarting_data()
    {
        QTest::addColumn<bool>("letItStart");
        QTest::newRow("while the process starts") << false;
        QTest::newRow("during the settle time") << true;
    }
    void destroyedWhileStarting()
    {
        QFETCH(bool, letItStart);
        CoreFixture fx;
        // Lives on without its configuration file and ignores SIGTERM: only a kill ends it. Its command line
        // keeps the configuration path.
        fx.installScript(QStringLiteral("trap '' TERM INT\nwhile :; do sleep 0.05; done"));
        Timing timing = testTiming();
        timing.engineSettle = 1000ms;
        auto engine = std::make_unique<DesktopVpnEngine>(fx.options(timing));
        StatusRecorder recorder(engine.get());
        auto starting = engine->start(minimalConfig());
        if (letItStart)
            QTRY_VERIFY(engine->hasCore() && !fx.corePids().isEmpty());
        const QPointer<QProcess> process = engine->findChild<QProcess *>();
        QVERIFY(process);
        engine.reset();
        // The process object goes with the engine, not later: with no event loop after (the client's exit)
        // a later deletion never comes.
        QVERIFY(!process);
        runToEnd(std::move(starting));
        QTRY_VERIFY_WITH_TIMEOUT(livingProcessesMentioning(fx.configPath()).isEmpty(), 2000);
        QVERIFY(!recorder.sawStage(VpnStage::connected));
    }
#endif

#ifdef Q_OS_UNIX // a shell script as the core, signals, file modes, /proc
    // The client's own SIGTERM/SIGINT ends the core within about the grace time and the client with 0.
    void clientTerminationEndsCoreAndClient_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("coreIgnoresIt");
        QTest::newRow("SIGTERM, a core that ends on it") << int(SIGTERM) << false;
        QTest::newRow("SIGINT, a core that ignores it") << int(SIGINT) << true;
    }
    void clientTerminationEndsCoreAndClient()
    {
        QFETCH(int, signal);
        QFETCH(bool, coreIgnoresIt);
        CoreFixture fx;
        fx.installFakeCore();
        const int graceMs = int(testTiming().appTerminateGrace.count());
        QProcess client;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FAKE_CORE_STDOUT"), QStringLiteral("core ready\\n"));
        if (coreIgnoresIt)
            env.insert(QStringLiteral("FAKE_CORE_IGNORE_SIGTERM"), QStringLiteral("1"));
        client.setProcessEnvironment(env);
        client.start(
            QStringLiteral(VARAZOZ_ENGINE_CLIENT), { fx.executableDir(), fx.tempDir(), QString::number(graceMs) });
        QVERIFY(client.waitForStarted());
        QVERIFY(waitForClientConnected(client));
        QVERIFY(waitForCoreReady(fx));
        QCOMPARE(fx.corePids().size(), 1);
        const qint64 core = fx.corePids().constFirst();
        QVERIFY(QFile::exists(fx.configPath()));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(::kill(pid_t(client.processId()), signal) == 0);
        QVERIFY(client.waitForFinished(5000));
        const qint64 clientEnded = clock.elapsed();
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(core), 1000);
        if (coreIgnoresIt)
            QVERIFY2(clientEnded >= graceMs * 95 / 100, qPrintable(QString::number(clientEnded)));
        QVERIFY2(clientEnded < graceMs + 1000, qPrintable(QString::number(clientEnded)));
        QVERIFY(!QFile::exists(fx.configPath()));
    }

    // The core's files live in a folder of the user's own (the runtime folder, else one under the user's
    // cache), never in the shared temporary folder: names that another user took there first (here folders,
    // which cannot be replaced either, and a file at the name of a per-user folder) do not stop a connect.
    // The configuration and the log are gone once the engine is disposed, as at quit.
    void filesLiveInAPrivateFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // the state of $XDG_RUNTIME_DIR
        QTest::newRow("a private runtime folder") << "private";
        QTest::newRow("no runtime folder") << "unset";
        QTest::newRow("a runtime folder open to others") << "open";
    }
    void filesLiveInAPrivateFolder()
    {
        QFETCH(QString, runtime);
        CoreFixture fx;
        fx.installFakeCore();
        QTemporaryDir shared;
        QTemporaryDir runtimeDir;
        QTemporaryDir cache;
        for (const char *name : { "varazoz_singbox.json", "varazoz-singbox.log" })
            QVERIFY(QDir(shared.path()).mkpath(QString::fromLatin1(name) + QStringLiteral("/taken")));
        // A name in the shared folder that another user could take first: it must not matter.
        writeFile(shared.filePath(QStringLiteral("varazoz-") + QString::number(::geteuid())), "taken");
        QVERIFY(::chmod(QFile::encodeName(runtimeDir.path()).constData(), runtime == "open" ? 0755 : 0700) == 0);
        ScopedEnv env({ QStringLiteral("TMPDIR=") + shared.path(),
            QStringLiteral("XDG_RUNTIME_DIR=") + (runtime == "unset" ? QString() : runtimeDir.path()),
            QStringLiteral("XDG_CACHE_HOME=") + cache.path() });
        const QString expectedFolder = runtime == "private" ? runtimeDir.path() : cache.filePath(QStringLiteral("varazoz"));

        auto options = fx.options(testTiming());
        options.tempDir.clear();
        auto engine = std::make_unique<DesktopVpnEngine>(options);
        StatusRecorder recorder(engine.get());
        runToEnd(engine->start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::connected));
        const QString config = engine->configPath();
        const QString log = engine->logPath();
        QCOMPARE(QFileInfo(config).path(), expectedFolder);
        QCOMPARE(QFileInfo(log).fileName(), QStringLiteral("varazoz-singbox.log"));
        QCOMPARE(fileMode(expectedFolder), mode_t(0700));
        QCOMPARE(QFileInfo(expectedFolder).ownerId(), uint(::geteuid()));
        QVERIFY(QFile::exists(config) && QFile::exists(log));

        runToEnd(engine->stop());
        QVERIFY(!QFile::exists(config));
        engine.reset();
        QVERIFY(!QFile::exists(log));
    }

    // A killed client whose core lost the parent-death signal (as with file capabilities) leaves it running;
    // the next engine ends it, and its first start waits until it has, even when it ignores SIGTERM.
    void leftoverCoreIsEnded_data()
    {
        QTest::addColumn<bool>("ignoresTerminate");
        QTest::newRow("a core that ends on SIGTERM") << false;
        QTest::newRow("a core that ignores SIGTERM") << true;
    }
    void leftoverCoreIsEnded()
    {
        QFETCH(bool, ignoresTerminate);
        CoreFixture fx;
        fx.installFakeCore();
        QProcess client;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FAKE_CORE_OUTLIVE_CLIENT"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKE_CORE_NO_CONTROLLER"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKE_CORE_STDOUT"), QStringLiteral("core ready\\n")); // past its set-up
        if (ignoresTerminate)
            env.insert(QStringLiteral("FAKE_CORE_IGNORE_SIGTERM"), QStringLiteral("1"));
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(VARAZOZ_ENGINE_CLIENT), { fx.executableDir(), fx.tempDir(), "400" });
        QVERIFY(client.waitForStarted());
        QVERIFY(waitForClientConnected(client));
        QVERIFY(waitForCoreReady(fx));
        const qint64 leftover = fx.corePids().constFirst();
        const QString record = fx.tempDir() + QStringLiteral("/varazoz-singbox.pid");
        QCOMPARE(
            readFile(record), QByteArray::number(leftover) + ' ' + QByteArray::number(startTimeOf(leftover)) + '\n');
        QCOMPARE(fileMode(record), mode_t(0600));
        client.kill();
        QVERIFY(client.waitForFinished(5000));
        QTest::qWait(200);
        QVERIFY(!processGone(leftover)); // what the capability does: the core lives on

        ScopedEnv noController({ "FAKE_CORE_NO_CONTROLLER=1" }); // the next core, started by this process
        const Timing timing = testTiming();
        QElapsedTimer clock;
        clock.start();
        DesktopVpnEngine next(fx.options(timing));
        StatusRecorder recorder(&next);
        runToEnd(next.start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::connected));
        QVERIFY(processGone(leftover));
        const qint64 current = fx.corePids().constLast();
        QVERIFY(current != leftover && !processGone(current));
        if (ignoresTerminate) // asked, then killed
            QVERIFY2(clock.elapsed() >= timing.stopAfterTerminate.count() * 95 / 100,
                qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(readFile(record), QByteArray::number(current) + ' ' + QByteArray::number(startTimeOf(current)) + '\n');
        runToEnd(next.stop());
        QVERIFY(!QFile::exists(record));
    }

    // The record is trusted only as far as it names a live process of this user with the same start time,
    // found without following a link: any other process it may name is never signalled.
    void leftoverRecordSignalsNoOtherProcess_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("ended");
        QTest::newRow("the recorded process") << "exact" << true;
        QTest::newRow("the pid with another start time (a reused pid)") << "otherStart" << false;
        QTest::newRow("another user's process") << "foreign" << false;
        QTest::newRow("a link to a good record") << "link" << false;
        QTest::newRow("garbage") << "garbage" << false;
        QTest::newRow("a trailing word") << "trailing" << false;
    }
    void leftoverRecordSignalsNoOtherProcess()
    {
        QFETCH(QString, record);
        QFETCH(bool, ended);
        CoreFixture fx;
        QStringList command { QStringLiteral("sleep"), QStringLiteral("30") };
        if (record == "foreign") {
            if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("running a process as another user needs root and setpriv");
            command = QStringList { QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups") }
                + command;
        }
        QProcess victim;
        victim.start(command.takeFirst(), command);
        QVERIFY(victim.waitForStarted());
        const qint64 pid = victim.processId();
        QTRY_VERIFY(startTimeOf(pid) != 0);
        QTest::qWait(50); // setpriv has changed its user and become sleep
        const QByteArray good = QByteArray::number(pid) + ' ' + QByteArray::number(startTimeOf(pid)) + '\n';
        const QString path = fx.tempDir() + QStringLiteral("/varazoz-singbox.pid");
        if (record == "exact" || record == "foreign")
            writeFile(path, good);
        else if (record == "otherStart")
            writeFile(path, QByteArray::number(pid) + ' ' + QByteArray::number(startTimeOf(pid) + 1) + '\n');
        else if (record == "garbage")
            writeFile(path, "not a record\n");
        else if (record == "trailing")
            writeFile(path, good.trimmed() + " more\n");
        else if (record == "link") {
            writeFile(fx.path(QStringLiteral("elsewhere")), good);
            QVERIFY(QFile::link(fx.path(QStringLiteral("elsewhere")), path));
        }

        DesktopVpnEngine engine(fx.options(testTiming()));
        if (ended) {
            QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 2000);
        } else {
            QTest::qWait(300);
            QVERIFY(!processGone(pid));
        }
        QTRY_VERIFY(!QFileInfo(path).isSymLink() && !QFile::exists(path));
        victim.kill();
        victim.waitForFinished(5000);
    }

    // A leftover core that does not end within the time its ending takes (one stuck in the kernel, here
    // blocked so that even SIGKILL takes effect only later): the start neither runs a second core beside it
    // nor gives up waiting early, it reports that the core could not be started; the record still names the
    // leftover. Once the leftover has ended, the next start runs the core.
    void leftoverCoreThatOutlivesItsKill()
    {
        CoreFixture fx;
        fx.installFakeCore();
        const Timing timing = testTiming(); // asked, 600 ms, killed, 400 ms
        QProcess leftover;
        leftover.start(QStringLiteral(VARAZOZ_STUCK_PROCESS), { fx.path(QStringLiteral("held")), "2500" });
        QVERIFY(leftover.waitForReadyRead(5000));
        const QByteArray said = leftover.readLine().trimmed();
        if (said == "unsupported")
            QSKIP("no userfaultfd here: a process that outlives its SIGKILL cannot be made");
        const qint64 pid = said.toLongLong();
        QVERIFY(pid > 0);
        QTRY_VERIFY(processState(pid) == 'D');
        const QString record = fx.tempDir() + QStringLiteral("/varazoz-singbox.pid");
        const QByteArray recorded = QByteArray::number(pid) + ' ' + QByteArray::number(startTimeOf(pid)) + '\n';
        writeFile(record, recorded);

        QElapsedTimer clock;
        clock.start();
        DesktopVpnEngine engine(fx.options(timing));
        StatusRecorder recorder(&engine);
        runToEnd(engine.start(minimalConfig()));
        QVERIFY(QTest::qWaitFor(
            [&] { return recorder.sawStage(VpnStage::error) || recorder.sawStage(VpnStage::connected); }, 5000));
        const bool leftoverRanOn = !processGone(pid);
        QCOMPARE(recorder.stages(), (QList<VpnStage> { VpnStage::connecting, VpnStage::error }));
        QVERIFY2(clock.elapsed() >= (timing.stopAfterTerminate + timing.stopAfterKill).count() * 95 / 100,
            qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(recorder.stages(), (QList<VpnStage> { VpnStage::connecting, VpnStage::error }));
        const Outcome failed = recorder.last().errorOutcome();
        QCOMPARE(failed.code(), Code::coreStartFailed);
        QVERIFY2(failed.value(0).contains(QString::number(pid)), qPrintable(failed.toString()));
        QVERIFY(leftoverRanOn); // still there when the start gave up: no core could have run beside it
        QCOMPARE(fx.corePids(), QList<qint64>());
        QCOMPARE(readFile(record), recorded);

        // Let go by the kernel (2.5 s after it blocked), it ends; now a start runs the core.
        QVERIFY(leftover.waitForFinished(5000));
        runToEnd(engine.start(minimalConfig()));
        QVERIFY(waitForStage(recorder, VpnStage::connected));
        QCOMPARE(fx.corePids().size(), 1);
        const qint64 current = fx.corePids().constFirst();
        QCOMPARE(readFile(record), QByteArray::number(current) + ' ' + QByteArray::number(startTimeOf(current)) + '\n');
        runToEnd(engine.stop());
    }

    // The record is removed after the leftover's end only while it still names the leftover: one that a new
    // core's start has written meanwhile is that core's, and stays.
    void aRecordRewrittenDuringTheLeftoversEndIsKept()
    {
        CoreFixture fx;
        QProcess leftover; // ignores SIGTERM: its end takes the whole time of the request
        leftover.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 30") });
        QProcess newer;
        newer.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(leftover.waitForStarted() && newer.waitForStarted());
        QTRY_VERIFY(startTimeOf(leftover.processId()) != 0 && startTimeOf(newer.processId()) != 0);
        QTest::qWait(50); // the shell has set its trap and become sleep
        const QString record = fx.tempDir() + QStringLiteral("/varazoz-singbox.pid");
        writeFile(record,
            QByteArray::number(leftover.processId()) + ' ' + QByteArray::number(startTimeOf(leftover.processId())) + '\n');

        const Timing timing = testTiming();
        DesktopVpnEngine engine(fx.options(timing));
        QSignalSpy settled(&engine, &DesktopVpnEngine::leftoverCoreSettled);
        QTest::qWait(int(timing.stopAfterTerminate.count() / 3));
        QVERIFY(!processGone(leftover.processId()));
        const QByteArray rewritten
            = QByteArray::number(newer.processId()) + ' ' + QByteArray::number(startTimeOf(newer.processId())) + '\n';
        writeFile(record, rewritten);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 5000);
        QVERIFY(processGone(leftover.processId()));
        QCOMPARE(readFile(record), rewritten);
        QVERIFY(!processGone(newer.processId())); // never signalled
        newer.kill();
        newer.waitForFinished(5000);
        leftover.waitForFinished(5000);
    }
#endif

    // However the client dies, its core goes with it.
    void noCoreOutlivesAKilledClient()
    {
        CoreFixture fx;
        fx.installFakeCore();
        QProcess client;
        client.start(QStringLiteral(VARAZOZ_ENGINE_CLIENT), { fx.executableDir(), fx.tempDir(), "400" });
        QVERIFY(client.waitForStarted());
        QVERIFY(waitForClientConnected(client));
        QTRY_VERIFY(!fx.corePids().isEmpty());
        const qint64 core = fx.corePids().constFirst();
        QVERIFY(!processGone(core));

        client.kill();
        QVERIFY(client.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(processGone(core), 1000);

        // Its configuration could not be removed by it; the next client's engine removes it.
        QVERIFY(QFile::exists(fx.configPath()));
        DesktopVpnEngine next(fx.options(Timing {}));
        QVERIFY(!QFile::exists(fx.configPath()));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestDesktopVpnEngine)
#include "tst_desktop_vpn_engine.moc"
