// The VPN controller against the stand-in backend and the stand-in core as real processes, with shrunken
// durations: the stage sequences it publishes on every road (connect, refusals, the check, the repair cycle
// and its rhythm, location changes, the free hour, toggle, profile refresh, checks on demand) and what it
// does to the engine and the core on the way.

#include "controller_fixture.h"
#include "loopback_peers.h"
#include "start_task.h"
#include "test_main.h"
#include "wine.h"

#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <limits>
#include <numeric>

using namespace varazoz;
using namespace varazoz::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Stages = QList<VpnStage>;

namespace {

constexpr VpnStage C = VpnStage::connecting;
constexpr VpnStage V = VpnStage::connected;
constexpr VpnStage R = VpnStage::reconnecting;
constexpr VpnStage D = VpnStage::disconnected;
constexpr VpnStage E = VpnStage::error;

constexpr int kLong = 20000; // cap for waits on a loaded machine; a passing test never waits this long

const Outcome kExpired(Outcome::Code::freeHourOver);
const Outcome kFailed(Outcome::Code::freeTunnelFailed);

// Every line the client logged during this run, and the texts that must never be among them.
QStringList g_messages;
QStringList g_secrets;
QtMessageHandler g_previousHandler = nullptr;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    if (type != QtDebugMsg && g_previousHandler)
        g_previousHandler(type, context, message);
}

// The client's own debug lines are captured whatever QT_LOGGING_RULES says.
void enableClientDebug(QLoggingCategory *category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrncmp(category->categoryName(), "varazoz.", 8) == 0)
        category->setEnabled(QtDebugMsg, true);
}

QStringList names(const Stages &stages)
{
    QStringList result;
    for (VpnStage stage : stages)
        result << stageName(stage);
    return result;
}

void rememberSecrets(test::FakeBackendProcess &backend)
{
    g_secrets << backend.token();
    const Json demo = backend.demoAnswer(QStringLiteral("/app/config"));
    for (const Json &outbound : demo["config"]["outbounds"]) {
        if (outbound.contains("uuid"))
            g_secrets << QString::fromStdString(outbound["uuid"].get<std::string>());
    }
}

// Starts the fixture and remembers what must never reach a log line: the login token and the node secrets
// of the configuration.
#define START(fixture)                                                                                                 \
    do {                                                                                                               \
        QString why;                                                                                                   \
        QVERIFY2((fixture).start(&why), qPrintable(why));                                                              \
        rememberSecrets((fixture).backend);                                                                            \
    } while (false)

Json demoConfigWith(test::FakeBackendProcess &backend, const std::function<void(Json &)> &change)
{
    Json answer = backend.demoAnswer(QStringLiteral("/app/config"));
    change(answer);
    return answer;
}

// A core that needs this long to stop after SIGTERM, keeping its controller port until it has ended; the
// engine waits for it (well below the time after which it would kill it).
constexpr milliseconds kCloseMs = 900ms;

ControllerFixture::Setup slowStop()
{
    ControllerFixture::Setup setup;
    setup.coreEnv << QStringLiteral("FAKE_CORE_CLOSE_MS=%1").arg(kCloseMs.count());
    setup.timing.stopAfterTerminate = 5000ms;
    setup.timing.stopAfterKill = 2000ms;
    return setup;
}

// The first request at or after `epochMs`, or -1.
qint64 firstArrivalAfter(const QList<test::RecordedRequest> &requests, qint64 epochMs)
{
    for (const test::RecordedRequest &request : requests) {
        if (request.timeMs >= epochMs)
            return request.timeMs;
    }
    return -1;
}

// The names the core was asked to switch the selector "proxy" to, in order.
QStringList switchesTo(const QStringList &coreRequests)
{
    QStringList result;
    const QString prefix = QStringLiteral("PUT /proxies/proxy ");
    for (const QString &line : coreRequests) {
        if (!line.startsWith(prefix))
            continue;
        const qsizetype body = line.indexOf(u'{');
        const Json json = Json::parse(line.mid(body).toStdString(), nullptr, false);
        result << (json.is_object() ? QString::fromStdString(json.value("name", "")) : QStringLiteral("?"));
    }
    return result;
}

#ifdef Q_OS_LINUX // counted through /proc
// What the process holds that an operation could leave behind: open descriptors, threads, child processes
// still running and ended ones nobody reaped, and the engine's process objects.
struct Holdings
{
    int descriptors = 0;
    int threads = 0;
    int children = 0;
    int unreaped = 0;
    int processObjects = 0;

    bool within(const Holdings &limit) const
    {
        return descriptors <= limit.descriptors && threads <= limit.threads && children <= limit.children
            && unreaped <= limit.unreaped && processObjects <= limit.processObjects;
    }
    QString text() const
    {
        return QStringLiteral("%1 descriptors, %2 threads, %3 children, %4 unreaped, %5 process objects")
            .arg(descriptors)
            .arg(threads)
            .arg(children)
            .arg(unreaped)
            .arg(processObjects);
    }
};

Holdings holdings(const ControllerFixture &f)
{
    Holdings h;
    h.descriptors
        = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    h.threads = int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.at(0).isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...", the command possibly holding spaces and parentheses.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(1) != self)
            continue;
        ++(fields.at(0) == "Z" ? h.unreaped : h.children);
    }
    h.processObjects = int(f.engine->delegate()->findChildren<QProcess *>().size());
    return h;
}
#endif

// The stand-in backend's free hour, with `secondsLeft` of it left.
bool scriptFreeHour(test::FakeBackendProcess &backend, qint64 secondsLeft)
{
    Json onboard = backend.demoAnswer(QStringLiteral("/app/onboard"));
    onboard["seconds_left"] = secondsLeft;
    return backend.script({ { "/app/onboard", { { "body", onboard } } } });
}

// The roads that restart the core: the periodic configuration refresh, the repair's fifth attempt, a location
// change the core refused to switch live, a profile refresh.
void restartRoads()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("configuration refresh") << "refresh";
    QTest::newRow("fifth repair attempt") << "repair";
    QTest::newRow("location change the core refused") << "location";
    QTest::newRow("profile refresh") << "profile";
}

// What `road` needs of the setup: the refresh every `refreshEvery`, a core that refuses live switches.
void prepareRoad(ControllerFixture::Setup &setup, const QString &road, milliseconds refreshEvery)
{
    // A refresh that repeats no sooner than a restart can settle (under Wine the settle is long).
    if (road == QLatin1String("refresh"))
        setup.timing.configRefreshInterval = std::max(refreshEvery, 4 * setup.timing.engineSettle);
    if (road == QLatin1String("location"))
        setup.coreEnv << QStringLiteral("FAKE_CORE_REFUSE_SWITCH=1");
}

// Connects and sets `road`'s restart off: the repair's after five failed checks (/ip fails five times), the
// others once connected. The test ends when it fails here (check QTest::currentTestFailed()).
void setOffRestart(ControllerFixture &f, const QString &road)
{
    if (road == QLatin1String("repair"))
        QVERIFY(f.backend.script({ { "/ip", Json::array({ { { "status", 503 }, { "times", 5 } } }) } }));
    runToEnd(f.controller->connect());
    QTRY_VERIFY_WITH_TIMEOUT(f.engine->hasCore(), kLong);
    if (road == QLatin1String("repair")) {
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->attempts(), 5, kLong);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), VpnStage::connected, kLong);
    if (road == QLatin1String("location"))
        f.controller->requestSelectLocation(QVariant::fromValue(ControllerFixture::location("de-berlin")));
    else if (road == QLatin1String("profile"))
        startTask(f.controller.get(), f.controller->refreshProfile());
}

} // namespace

class TestVpnController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_preferences;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_preferences.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_vpn_controller"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_preferences.path());
        g_previousHandler = qInstallMessageHandler(captureMessage);
        g_previousFilter = QLoggingCategory::installFilter(enableClientDebug);
        g_secrets << CoreController::forThisRun().secret;
    }

    void cleanupTestCase()
    {
        QLoggingCategory::installFilter(g_previousFilter);
        qInstallMessageHandler(g_previousHandler);
        QVERIFY(!g_messages.isEmpty());
        for (const QString &message : std::as_const(g_messages)) {
            for (const QString &secret : std::as_const(g_secrets))
                QVERIFY2(!message.contains(secret), qPrintable(QStringLiteral("a secret in the log: ") + message));
        }
    }

    // A good connect: the controller's `connecting`, the engine's, the engine's `connected` turned into a
    // check, and `connected` once the exit address came back through the tunnel, and nothing more.
    void goodConnect()
    {
        ControllerFixture f;
        START(f);
        QSignalSpy addresses(&*f.controller, &VpnController::exitAddressConfirmed);
        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QCOMPARE(addresses.size(), 1); // the connect's own check
        QTest::qWait(int(3 * f.timing().healthInterval.count())); // health checks that pass publish nothing
        // ... but each of them reports the exit address it got.
        QVERIFY2(addresses.size() >= 3, qPrintable(QString::number(addresses.size())));
        for (const QList<QVariant> &reported : std::as_const(addresses))
            QCOMPARE(reported.at(0).toString(), QStringLiteral("127.0.0.11"));

        QCOMPARE(names(f.log->stages()), names({ C, C, C, V }));
        QVERIFY(!f.log->last().hasError());
        QCOMPARE(f.controller->attempts(), 0);
        QVERIFY(f.controller->wantConnected());
        QCOMPARE(f.corePids().size(), 1);
        QVERIFY(f.coreRunning());

        // The check waits for the core to settle, then for the check delay, then asks the backend. The settle
        // is measured from the connect's own `connecting`, published before the engine starts anything: the
        // engine's reports arrive queued, and under Wine its `connecting` was seen to arrive after the settle
        // time had run. On the steady clock: the wall clock moves in ticks of its own on Windows.
        const QList<Published> &e = f.log->entries;
        const qint64 settled = std::chrono::duration_cast<std::chrono::milliseconds>(e[2].at - e[0].at).count();
        QVERIFY2(settled >= f.timing().engineSettle.count() * 9 / 10 - 1,
            qPrintable(QStringLiteral("%1 ms from the connect to the engine's connected").arg(settled)));
        const qint64 firstIp = firstArrivalAfter(f.backend.requests(QStringLiteral("/ip")), e[2].epochMs);
        QVERIFY2(firstIp >= e[2].epochMs + f.timing().verifyDelay.count() * 9 / 10 - 1,
            qPrintable(QStringLiteral("the exit check %1 ms after the engine's connected").arg(firstIp - e[2].epochMs)));
        QVERIFY(firstIp <= e[3].epochMs + 1);
    }

    // Refused before the engine is touched: the published stages are `connecting` and `error` with the
    // message, no core is started and the engine reports nothing. An expired subscription is refused also
    // when it comes from the stored copy because the backend cannot be reached.
    void refusedBeforeTheEngineStarts_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("storedSubscription");
        QTest::addColumn<Outcome::Code>("error");

        const Outcome::Code expired = Outcome::Code::subscriptionExpired;
        const QString past = QStringLiteral(
            R"({"active":true,"expires_at":"2020-01-01T00:00:00.000Z","plan":"Premium","used_traffic":null,"total_traffic":null})");
        const QString inactive = QStringLiteral(
            R"({"active":false,"expires_at":null,"plan":"Premium","used_traffic":null,"total_traffic":null})");
        QTest::newRow("no stored token") << false << ""
                                         << "" << Outcome::Code::notAuthorized;
        QTest::newRow("subscription not active") << true << "inactive"
                                                 << "" << expired;
        QTest::newRow("subscription ran out") << true << "ran out"
                                              << "" << expired;
        QTest::newRow("backend answers 402") << true << "402"
                                             << "" << expired;
        QTest::newRow("backend unreachable, stored subscription ran out") << true << "500" << past << expired;
        QTest::newRow("backend unreachable, stored subscription not active") << true << "500" << inactive << expired;
        QTest::newRow("session rejected") << true << "401"
                                          << "" << Outcome::Code::sessionInvalid;
        QTest::newRow("backend unreachable, nothing stored") << true << "500"
                                                             << "" << Outcome::Code::noConnection;
    }
    void refusedBeforeTheEngineStarts()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, answer);
        QFETCH(QString, storedSubscription);
        QFETCH(Outcome::Code, error);

        ControllerFixture::Setup setup;
        setup.signedIn = signedIn;
        ControllerFixture f(setup);
        START(f);
        StatusRecorder engineReports(f.engine.get());
        if (!storedSubscription.isEmpty()) {
            const Json demo = f.backend.demoAnswer(QStringLiteral("/app/config"));
            f.store->values().insert(
                QString::fromLatin1(SecureStorageService::kConfigKey), QString::fromStdString(demo["config"].dump()));
            f.store->values().insert(QString::fromLatin1(SecureStorageService::kSubscriptionKey), storedSubscription);
        }
        if (answer == QLatin1String("inactive") || answer == QLatin1String("ran out")) {
            const Json body = demoConfigWith(f.backend, [&](Json &a) {
                if (answer == QLatin1String("inactive")) {
                    a["subscription"]["active"] = false;
                    a["subscription"]["status"] = "expired";
                } else {
                    a["subscription"]["expires_at"] = QDateTime::currentSecsSinceEpoch() - 86400;
                }
            });
            QVERIFY(f.backend.script({ { "/app/config", { { "body", body } } } }));
        } else if (!answer.isEmpty()) {
            QVERIFY(f.backend.script({ { "/app/config", { { "status", answer.toInt() } } } }));
        }

        runToEnd(f.controller->connect());
        QTest::qWait(int(f.timing().engineSettle.count() * 2));

        QCOMPARE(names(f.log->stages()), names({ C, E }));
        QCOMPARE(f.controller->error(), Outcome(error));
        QVERIFY(f.controller->hasError());
        QVERIFY(f.corePids().isEmpty());
        QVERIFY(engineReports.reports.isEmpty());
        QVERIFY(f.controller->wantConnected()); // the next toggle connects again because the stage is `error`
    }

    // The exit address never answers once the core is up: `reconnecting` with repair delays growing by one
    // step per attempt (2, 4, 6, 8 s in production; here a step is 100 ms), every fifth attempt a restart
    // with a fresh configuration, and the delay held at its cap (15 s) from the eighth attempt on.
    void silentExitAddressRepairRhythm()
    {
        ControllerFixture::Setup setup;
        setup.timing.verifyDelay = 60ms;
        setup.timing.repairStep = 100ms;
        setup.timing.repairMax = 750ms;
        setup.timing.exitIpReceiveTimeout = 200ms;
        ControllerFixture f(setup);
        START(f);
        QVERIFY(f.backend.script({ { "/ip", { { "no_answer", true } } } }));

        constexpr int kAttempts = 15;
        runToEnd(f.controller->connect());
        QTRY_VERIFY_WITH_TIMEOUT(f.controller->attempts() >= kAttempts, 120000);

        // Restarted at the fifth and the tenth attempt, each time with a fresh configuration; only the last
        // core runs.
        const QList<qint64> pids = f.corePids();
        QCOMPARE(pids.size(), 3);
        QVERIFY(processGone(pids[0]) && processGone(pids[1]) && !processGone(pids[2]));
        const QList<test::RecordedRequest> configs = f.backend.requests(QStringLiteral("/app/config"));
        QCOMPARE(configs.size(), 3);
        runToEnd(f.controller->disconnect());

        Stages expected { C, C, C };
        for (int n = 1; n <= kAttempts; ++n) {
            expected << R;
            if (n % 5 == 0 && n < kAttempts)
                expected << D << C; // the restart: the engine's own reports; its `connected` is already checked
        }
        QCOMPARE(names(f.log->stages().mid(0, f.log->indexOf(R, kAttempts) + 1)), names(expected));

        // How long each attempt waited: from its `reconnecting` to the restart's configuration request, or to
        // the exit-address request of the check that follows the re-pick (less the check delay).
        const QList<test::RecordedRequest> ips = f.backend.requests(QStringLiteral("/ip"));
        const qint64 step = setup.timing.repairStep.count();
        const qint64 cap = setup.timing.repairMax.count();
        const qint64 slack = 400; // a loaded machine answers late, never early
        QStringList table;
        QList<qint64> capped;
        bool withinBounds = true;
        for (int n = 1; n < kAttempts; ++n) {
            const qint64 published = f.log->entries[f.log->indexOf(R, n)].epochMs;
            const bool restart = n % 5 == 0;
            const qint64 next = firstArrivalAfter(restart ? configs : ips, published);
            QVERIFY2(next > 0, qPrintable(QStringLiteral("nothing followed attempt %1").arg(n)));
            const qint64 waited = next - published - (restart ? 0 : setup.timing.verifyDelay.count());
            const qint64 delay = std::clamp(step * n, step, cap);
            table << QStringLiteral("%1:%2/%3").arg(n).arg(waited).arg(delay);
            withinBounds = withinBounds && waited >= delay * 9 / 10 - 10 && waited <= delay + slack;
            if (n >= 8 && !restart)
                capped << waited;
        }
        const QString measured = QStringLiteral("attempt:waited/expected ms: ") + table.join(u' ');
        qInfo().noquote() << measured;
        QVERIFY2(withinBounds, qPrintable(measured));
        // Held at the cap: uncapped, these six would average over 1100 ms.
        const qint64 mean = std::accumulate(capped.begin(), capped.end(), qint64(0)) / capped.size();
        QVERIFY2(mean <= cap + 200, qPrintable(measured));
    }

    // A disconnect while the check waits: the check ends silently (the backend is never asked) and the
    // stage becomes `disconnected` from the engine's report.
    void disconnectDuringTheCheckDelay()
    {
        ControllerFixture::Setup setup;
        setup.timing.verifyDelay = 400ms;
        ControllerFixture f(setup);
        START(f);
        f.log->onPublished(C, 3, [&] { f.controller->requestDisconnect(); });

        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), D, kLong);
        QTest::qWait(int(setup.timing.verifyDelay.count() * 2));

        QCOMPARE(names(f.log->stages()), names({ C, C, C, D }));
        QVERIFY(!f.log->last().hasError());
        QVERIFY(f.backend.requests(QStringLiteral("/ip")).isEmpty());
        QVERIFY(!f.coreRunning());
    }

    // A location change while connected: switched in the running core when its controller accepts (no
    // restart, no new configuration), otherwise the core is restarted with the choice as the selector's
    // default. A choice made while disconnected is only stored, and the next connect starts with it.
    void locationChangeWhileConnected_data()
    {
        QTest::addColumn<QString>("storedTag");
        QTest::addColumn<QString>("chosenTag");
        QTest::addColumn<QStringList>("coreEnv");
        QTest::addColumn<QString>("switchedTo");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<Stages>("after");

        QTest::newRow("a location: switched live")
            << ""
            << "de-berlin" << QStringList() << "de-berlin" << false << Stages { C, V };
        QTest::newRow("automatic choice: the selector goes to the urltest group")
            << "de-berlin"
            << "" << QStringList() << "auto" << false << Stages { C, V };
        QTest::newRow("switch refused: restarted with the choice")
            << ""
            << "de-berlin" << QStringList { QStringLiteral("FAKE_CORE_REFUSE_SWITCH=1") } << "de-berlin" << true
            << Stages { C, D, C, C, V };
    }
    void locationChangeWhileConnected()
    {
        QFETCH(QString, storedTag);
        QFETCH(QString, chosenTag);
        QFETCH(QStringList, coreEnv);
        QFETCH(QString, switchedTo);
        QFETCH(bool, restarted);
        QFETCH(Stages, after);

        ControllerFixture::Setup setup;
        setup.coreEnv = coreEnv;
        ControllerFixture f(setup);
        START(f);
        if (!storedTag.isEmpty()) {
            runToEnd(f.controller->selectLocation(ControllerFixture::location(storedTag)));
            QVERIFY(f.log->entries.isEmpty());
            QVERIFY(f.backend.requests().isEmpty());
        }
        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QCOMPARE(f.runningSelectorDefault(), storedTag.isEmpty() ? QStringLiteral("auto") : storedTag);
        QTRY_VERIFY_WITH_TIMEOUT(f.controllerListening(), kLong);
        const qint64 firstCore = f.corePids().constFirst();
        const qsizetype configFetches = f.backend.requests(QStringLiteral("/app/config")).size();
        const qsizetype from = f.log->entries.size();

        std::optional<ServerLocation> chosen;
        if (!chosenTag.isEmpty())
            chosen = ControllerFixture::location(chosenTag);
        runToEnd(f.controller->selectLocation(chosen));
        QTRY_COMPARE_WITH_TIMEOUT(names(f.log->stages(from)), names(after), kLong);
        QTest::qWait(int(3 * f.timing().verifyDelay.count()));
        QCOMPARE(names(f.log->stages(from)), names(after));

        QCOMPARE(f.selected->tag(), chosenTag);
        QCOMPARE(switchesTo(f.coreRequests()), QStringList { switchedTo });
        if (restarted) {
            QCOMPARE(f.corePids().size(), 2);
            QVERIFY(processGone(firstCore));
            QCOMPARE(f.backend.requests(QStringLiteral("/app/config")).size(), configFetches + 1);
            QCOMPARE(f.runningSelectorDefault(), chosenTag);
        } else {
            QCOMPARE(f.corePids(), QList<qint64> { firstCore });
            QVERIFY(!processGone(firstCore));
            QCOMPARE(f.backend.requests(QStringLiteral("/app/config")).size(), configFetches);
        }
    }

    // A location change while connected that can neither switch the running core (refused) nor restart it
    // (the configuration cannot be fetched): the failure is logged, and the old core, still running, is
    // checked, so the stage ends in `connected` or in the repair cycle, never stuck in `connecting`. Also
    // when the change overtakes the connect's own check.
    void locationChangeThatCanNeitherSwitchNorRestart_data()
    {
        QTest::addColumn<bool>("duringTheCheck");
        QTest::addColumn<bool>("exitAddressFails");
        QTest::addColumn<Stages>("after");

        QTest::newRow("old core answers: connected") << false << false << Stages { C, V };
        QTest::newRow("no exit address: repair cycle") << false << true << Stages { C, R };
        QTest::newRow("chosen during the connect's check: connected") << true << false << Stages { C, V };
    }
    void locationChangeThatCanNeitherSwitchNorRestart()
    {
        QFETCH(bool, duringTheCheck);
        QFETCH(bool, exitAddressFails);
        QFETCH(Stages, after);

        ControllerFixture::Setup setup;
        setup.coreEnv = QStringList { QStringLiteral("FAKE_CORE_REFUSE_SWITCH=1") };
        if (duringTheCheck)
            setup.timing.verifyDelay = 400ms;
        ControllerFixture f(setup);
        START(f);
        // The connect's configuration, then every later fetch rejected.
        QVERIFY(f.backend.script({ { "/app/config", Json::array({ { { "times", 1 } }, { { "status", 401 } } }) } }));
        const qsizetype messagesBefore = g_messages.size();

        qsizetype from = -1;
        const auto choose = [&] {
            from = f.log->entries.size();
            f.controller->requestSelectLocation(QVariant::fromValue(ControllerFixture::location("de-berlin")));
        };
        if (duringTheCheck)
            f.log->onPublished(C, 3, choose);
        runToEnd(f.controller->connect());
        if (!duringTheCheck) {
            QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
            if (exitAddressFails)
                QVERIFY(f.backend.script({ { "/ip", { { "status", 503 } } } }));
            choose();
        }
        QTRY_VERIFY_WITH_TIMEOUT(from >= 0 && f.log->entries.size() >= from + after.size(), kLong);
        QCOMPARE(names(f.log->stages(from).mid(0, after.size())), names(after));
        if (after.last() == V) {
            QTest::qWait(int(3 * f.timing().verifyDelay.count()));
            QCOMPARE(f.controller->stage(), V);
        }

        QCOMPARE(f.corePids().size(), 1);
        QVERIFY(f.coreRunning());
        // The choice was asked of the core once; in the repair cycle, its re-picks of the automatic group may
        // follow, one repair step after `reconnecting`.
        QStringList switches = switchesTo(f.coreRequests());
        QVERIFY(!switches.isEmpty());
        QCOMPARE(switches.takeFirst(), QStringLiteral("de-berlin"));
        if (after.last() == R)
            switches.removeAll(QStringLiteral("auto"));
        QCOMPARE(switches, QStringList());
        const QStringList logged = g_messages.mid(messagesBefore);
        QCOMPARE(logged.filter(QStringLiteral("selectLocation reload failed: ")),
            QStringList { QStringLiteral("selectLocation reload failed: sessionInvalid") });
    }

    // The free hour: always on the automatic choice; with 0 or fewer seconds left it ends after the minimum
    // (1 s in production), with time left after that time, leaving `disconnected` with `freeHourOver` for
    // good. The two seconds are seconds: read as milliseconds they would end the tunnel after the minimum.
    void freeHour_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<int>("endsAfterMs"); // -1: not within the test

        QTest::newRow("0 seconds left") << 0 << 600;
        QTest::newRow("negative seconds left") << -30 << 600;
        QTest::newRow("two seconds left") << 2 << 2000;
        QTest::newRow("an hour left") << 3600 << -1;
    }
    void freeHour()
    {
        QFETCH(int, secondsLeft);
        QFETCH(int, endsAfterMs);
        const bool ends = endsAfterMs >= 0;

        ControllerFixture::Setup setup;
        setup.signedIn = false;
        setup.timing.freeHourMinimum = 600ms;
        ControllerFixture f(setup);
        START(f);
        QVERIFY(scriptFreeHour(f.backend, secondsLeft));
        f.selected->setLocation(ControllerFixture::location(QStringLiteral("de-berlin")));

        runToEnd(f.controller->connectOnboard());
        QVERIFY(f.selected->isAutomatic());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        // The device id the backend got is the one kept for the client.
        const QList<test::RecordedRequest> onboards = f.backend.requests(QStringLiteral("/app/onboard"));
        QCOMPARE(onboards.size(), 1);
        QCOMPARE(QString::fromStdString(onboards[0].json().value("hwid", "")),
            QSettings().value(QStringLiteral("onboard_hwid")).toString());

        if (!ends) {
            QTest::qWait(int(3 * setup.timing.freeHourMinimum.count()));
            QCOMPARE(names(f.log->stages()), names({ C, C, C, V }));
            QVERIFY(f.coreRunning());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), D, kLong);
        QTest::qWait(300); // the engine's own report of the stop comes after the controller's
        const qsizetype end = f.log->indexOf(D);
        QCOMPARE(names(f.log->stages().mid(0, end)), names({ C, C, C, V }));
        for (qsizetype i = end; i < f.log->entries.size(); ++i) {
            QCOMPARE(f.log->entries[i].status.stage(), D);
            QCOMPARE(f.log->entries[i].status.error(), std::optional(kExpired));
        }
        QCOMPARE(f.controller->error(), kExpired);
        QVERIFY(!f.controller->wantConnected());
        QVERIFY(!f.coreRunning());
        // Not before its time: the timer starts once the engine has started, just before its `connected`.
        const qint64 lasted = f.log->entries[end].epochMs - f.log->entries[2].epochMs;
        QVERIFY2(lasted >= endsAfterMs * 8 / 10, qPrintable(QString::number(lasted)));
    }

    // No free configuration: `error` with `freeTunnelFailed`, the engine untouched.
    void freeHourWithoutConfiguration()
    {
        ControllerFixture::Setup setup;
        setup.signedIn = false;
        ControllerFixture f(setup);
        START(f);
        QVERIFY(f.backend.script({ { "/app/onboard", { { "status", 500 } } } }));

        runToEnd(f.controller->connectOnboard());
        QCOMPARE(names(f.log->stages()), names({ C, E }));
        QCOMPARE(f.controller->error(), kFailed);
        QVERIFY(f.corePids().isEmpty());
    }

    // toggle connects from `error` and disconnects from `reconnecting`, where no repair runs afterwards.
    void toggle_data()
    {
        QTest::addColumn<VpnStage>("from");
        QTest::addColumn<Stages>("stages");

        QTest::newRow("in error: connects") << E << Stages { C, E, C, C, C, V };
        QTest::newRow("in reconnecting: disconnects") << R << Stages { C, C, C, R, D };
    }
    void toggle()
    {
        QFETCH(VpnStage, from);
        QFETCH(Stages, stages);

        ControllerFixture::Setup setup;
        setup.signedIn = from != E;
        ControllerFixture f(setup);
        START(f);
        if (from == E) {
            runToEnd(f.controller->toggle());
            QCOMPARE(f.controller->stage(), E);
            runToEnd(f.storage->writeToken(f.backend.token()));
            runToEnd(f.controller->toggle());
            QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        } else {
            QVERIFY(f.backend.script({ { "/ip", { { "status", 503 } } } }));
            f.log->onPublished(R, 1, [&] { f.controller->requestToggle(); });
            runToEnd(f.controller->connect());
            QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), D, kLong);
            const qsizetype checks = f.backend.requests(QStringLiteral("/ip")).size();
            QTest::qWait(int(5 * (f.timing().repairStep + f.timing().verifyDelay).count()));
            QCOMPARE(f.backend.requests(QStringLiteral("/ip")).size(), checks);
            QVERIFY(!f.coreRunning());
        }
        QCOMPARE(names(f.log->stages()), names(stages));
    }

    // refreshProfile fetches a configuration; only when connected does it restart the core with it, and its
    // failure reaches the caller.
    void refreshProfile_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<Stages>("after");

        QTest::newRow("disconnected: the engine is left alone") << false << false << Stages {};
        QTest::newRow("connected: restarted with the fresh configuration") << true << false << Stages { D, C, C, V };
        QTest::newRow("failure reaches the caller") << false << true << Stages {};
    }
    void refreshProfile()
    {
        QFETCH(bool, connected);
        QFETCH(bool, fails);
        QFETCH(Stages, after);

        ControllerFixture f;
        START(f);
        StatusRecorder engineReports(f.engine.get());
        if (connected) {
            runToEnd(f.controller->connect());
            QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        }
        if (fails)
            QVERIFY(f.backend.script({ { "/app/config", { { "status", 401 } } } }));
        const qsizetype from = f.log->entries.size();
        const qsizetype reportsBefore = engineReports.reports.size();
        const qsizetype configFetches = f.backend.requests(QStringLiteral("/app/config")).size();

        std::optional<Outcome> failure;
        try {
            runToEnd(f.controller->refreshProfile());
        } catch (const BackendException &e) {
            failure = e.outcome();
        }
        QCOMPARE(f.backend.requests(QStringLiteral("/app/config")).size(), configFetches + 1);
        QCOMPARE(failure, fails ? std::optional(Outcome(Outcome::Code::sessionInvalid)) : std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(names(f.log->stages(from)), names(after), kLong);
        QTest::qWait(int(3 * f.timing().engineSettle.count()));
        QCOMPARE(names(f.log->stages(from)), names(after));
        if (connected) {
            QCOMPARE(f.corePids().size(), 2);
            QVERIFY(f.coreRunning());
        } else {
            QVERIFY(f.corePids().isEmpty());
            QCOMPARE(engineReports.reports.size(), reportsBefore);
        }
    }

    // The applications outside the tunnel go into every core's configuration as one rule ahead of the others,
    // to a direct outbound. A change of the list while connected restarts the core as a profile refresh does
    // and ends connected again, from the configuration the client has (fetching one only when the session's
    // was forgotten); without a tunnel nothing is fetched or started.
    void excludedAppsChange()
    {
        ControllerFixture f;
        START(f);
        const QString first = QDir::toNativeSeparators(QStringLiteral("/opt/Мой клиент/app"));
        const QString second = QDir::toNativeSeparators(QStringLiteral("/opt/客户端/b"));
        const auto cleanup = qScopeGuard([] { QSettings().remove(QLatin1String(SettingsService::kExcludedAppsKey)); });
        // The rule at the head of the running core's rules, with its outbound's type; none when it is not ours.
        const auto headRule = [&f]() -> std::optional<std::pair<Json, std::string>> {
            const Json config = f.runningConfig();
            const Json &rules = config["route"]["rules"];
            if (rules.empty() || !rules[0].contains("process_path"))
                return std::nullopt;
            for (const Json &outbound : config["outbounds"]) {
                if (outbound.value("tag", "") == rules[0].value("outbound", ""))
                    return std::pair(rules[0]["process_path"], outbound.value("type", ""));
            }
            return std::pair(rules[0]["process_path"], std::string());
        };

        runToEnd(f.settings->setExcludedApps({ first }));
        const qsizetype fetches = f.backend.requests(QStringLiteral("/app/config")).size();
        runToEnd(f.controller->applyExcludedApps());
        QCOMPARE(f.backend.requests(QStringLiteral("/app/config")).size(), fetches);
        QVERIFY(f.corePids().isEmpty());

        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QCOMPARE(headRule(), std::optional(std::pair(Json::array({ first.toStdString() }), std::string("direct"))));

        const qsizetype from = f.log->entries.size();
        const qsizetype connectedFetches = f.backend.requests(QStringLiteral("/app/config")).size();
        runToEnd(f.settings->setExcludedApps({ second, first }));
        runToEnd(f.controller->applyExcludedApps());
        QTRY_COMPARE_WITH_TIMEOUT(names(f.log->stages(from)), names({ D, C, C, V }), kLong);
        QCOMPARE(f.backend.requests(QStringLiteral("/app/config")).size(), connectedFetches);
        QCOMPARE(f.corePids().size(), 2);
        QVERIFY(f.coreRunning());
        QCOMPARE(headRule(),
            std::optional(std::pair(Json::array({ first.toStdString(), second.toStdString() }), std::string("direct"))));

        // An emptied list, with the configuration forgotten meanwhile: one is fetched, and the next core runs
        // without the rule.
        const qsizetype emptied = f.log->entries.size();
        f.config->reset();
        runToEnd(f.settings->setExcludedApps({}));
        runToEnd(f.controller->applyExcludedApps());
        QTRY_COMPARE_WITH_TIMEOUT(names(f.log->stages(emptied)), names({ D, C, C, V }), kLong);
        QCOMPARE(f.backend.requests(QStringLiteral("/app/config")).size(), connectedFetches + 1);
        QCOMPARE(f.corePids().size(), 3);
        QCOMPARE(headRule(), std::nullopt);
    }

    // checkNow (the network came back or changed, the machine woke up): while connected the exit address is
    // checked at once instead of at the next health tick; while reconnecting the rest of the repair delay is
    // skipped; otherwise nothing happens.
    void checkNow_data()
    {
        QTest::addColumn<VpnStage>("at");
        QTest::addColumn<Stages>("after");

        QTest::newRow("connected: checked at once") << V << Stages { R };
        QTest::newRow("reconnecting: repaired at once") << R << Stages { V };
        QTest::newRow("disconnected: nothing") << D << Stages {};
    }
    void checkNow()
    {
        QFETCH(VpnStage, at);
        QFETCH(Stages, after);

        ControllerFixture::Setup setup;
        // Far beyond any wait below: only checkNow can explain a check or a repair.
        setup.timing.healthInterval = 120s;
        setup.timing.repairStep = 120s;
        setup.timing.repairMax = 120s;
        ControllerFixture f(setup);
        START(f);
        if (at == R)
            QVERIFY(f.backend.script({ { "/ip", Json::array({ { { "status", 503 }, { "times", 1 } } }) } }));
        if (at != D) {
            runToEnd(f.controller->connect());
            QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), at, kLong);
        }
        if (at == V)
            QVERIFY(f.backend.script({ { "/ip", { { "status", 503 } } } }));
        const qsizetype from = f.log->entries.size();
        const qsizetype checks = f.backend.requests(QStringLiteral("/ip")).size();

        f.controller->checkNow();
        if (after.isEmpty()) {
            QTest::qWait(300);
            QCOMPARE(f.backend.requests(QStringLiteral("/ip")).size(), checks);
        }
        QTRY_COMPARE_WITH_TIMEOUT(names(f.log->stages(from)), names(after), kLong);
        if (!after.isEmpty())
            QCOMPARE(f.backend.requests(QStringLiteral("/ip")).size(), checks + 1);
    }

    // A disconnect while a repair step is under way (the core being asked to re-pick, or being restarted)
    // has the last word: no check follows it, nothing shows `connected`, no core runs. The re-pick is made
    // to outlast the disconnect and the engine's report of it: the controller address here accepts no
    // connection, so the re-pick ends only at its connect time-out.
    void disconnectOvertakesARepairStep_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("during the re-pick") << false;
        QTest::newRow("during the restart") << true;
    }
    void disconnectOvertakesARepairStep()
    {
        QFETCH(bool, restart);

        FullQueueListener silentController;
        QVERIFY(silentController.isReady());
        ControllerFixture::Setup setup;
        setup.timing.controllerConnectTimeout = 1000ms;
        setup.timing.controllerReceiveTimeout = 1000ms;
        if (!restart)
            setup.controllerPort = silentController.port();
        ControllerFixture f(setup);
        START(f);
        // The checks fail up to the repair step, then the backend answers (with or without a tunnel).
        const int failures = restart ? 5 : 1;
        QVERIFY(f.backend.script({ { "/ip", Json::array({ { { "status", 503 }, { "times", failures } } }) } }));
        qint64 disconnectedAt = 0;
        const auto disconnect = [&] {
            disconnectedAt = QDateTime::currentMSecsSinceEpoch();
            f.controller->requestDisconnect();
        };
        if (restart) {
            f.log->onPublished(R, 5, [&] { f.log->onPublished(D, 1, disconnect); });
        } else {
            // Well inside the re-pick, which starts one repair step after `reconnecting`.
            const int into = int(setup.timing.repairStep.count()) + 300;
            f.log->onPublished(R, 1, [&, into] { QTimer::singleShot(into, f.log.get(), disconnect); });
        }
        runToEnd(f.controller->connect());
        QTRY_VERIFY_WITH_TIMEOUT(disconnectedAt > 0 && !f.controller->wantConnected(), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), D, kLong);
        // Long enough for a check to follow once the re-pick or the restart has ended.
        QTest::qWait(
            int((f.timing().verifyDelay + f.timing().engineSettle + f.timing().controllerConnectTimeout).count())
            + 800);

        QCOMPARE(f.controller->stage(), D);
        QCOMPARE(f.log->count(V), 0);
        QVERIFY(f.requestsSince(QStringLiteral("/ip"), disconnectedAt).isEmpty());
        // Whether the restart's new core was spawned before the disconnect landed depends on timing; either
        // way none is left running.
        QVERIFY(!f.coreRunning());
        QVERIFY(f.corePids().size() <= (restart ? 2 : 1));
    }

    // A disconnect while the periodic configuration refresh waits for its configuration: the refresh does
    // not bring the tunnel back.
    void disconnectDuringTheConfigurationRefresh()
    {
        ControllerFixture::Setup setup;
        setup.timing.configRefreshInterval = 300ms;
        ControllerFixture f(setup);
        START(f);
        QVERIFY(f.backend.script({ { "/app/config", Json::array({ { { "times", 1 } }, { { "delay_ms", 800 } } }) } }));

        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(f.backend.requests(QStringLiteral("/app/config")).size() >= 2, kLong);
        runToEnd(f.controller->disconnect());
        const qsizetype from = f.log->entries.size();
        QTest::qWait(800 + 700);

        QCOMPARE(f.corePids().size(), 1);
        QVERIFY(!f.coreRunning());
        QCOMPARE(f.controller->stage(), D);
        for (VpnStage stage : f.log->stages(from))
            QCOMPARE(stage, D);
    }

    // Cores that take their time to stop (they keep the controller port until they have ended, as the real
    // core does): a connect made while the previous core is still shutting down starts the next core only
    // once the old one has gone. Two at once would fail: the second could not take the controller port.
    void connectAgainWhileTheOldCoreIsStillStopping()
    {
        if (test::runningUnderWine())
            QSKIP(test::kWineNoStopRequest);
        ControllerFixture f(slowStop());
        START(f);
        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        const qsizetype from = f.log->entries.size();

        f.controller->requestDisconnect();
        QVERIFY(!f.engine->hasCore()); // the stop has begun and waits for the core
        QVERIFY(f.coreRunning());
        f.controller->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);

        QCOMPARE(f.log->count(E), 0);
        QCOMPARE(names(f.log->stages(from)), names({ C, C, C, V }));
        const QList<qint64> pids = f.corePids();
        QCOMPARE(pids.size(), 2);
        QVERIFY(processGone(pids[0]));
        QVERIFY(!processGone(pids[1]));
    }

    // A disconnect while a restart is stopping the old core (a core slow to stop) has the last word on every
    // road that restarts: the restart starts nothing afterwards, no check follows, no core is left.
    void disconnectDuringARestart_data() { restartRoads(); }
    void disconnectDuringARestart()
    {
        QFETCH(QString, road);
        if (test::runningUnderWine())
            QSKIP(test::kWineNoStopRequest);

        ControllerFixture::Setup setup = slowStop();
        prepareRoad(setup, road, 400ms);
        ControllerFixture f(setup);
        START(f);
        setOffRestart(f, road);
        if (QTest::currentTestFailed())
            return;
        // The restart's stop has taken the core and waits for it to end.
        QVERIFY(QTest::qWaitFor([&] { return !f.engine->hasCore(); }, kLong));
        QVERIFY(f.coreRunning());
        const qsizetype from = f.log->entries.size();
        const qint64 disconnectedAt = QDateTime::currentMSecsSinceEpoch();
        f.controller->requestDisconnect();

        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), D, kLong);
        // Long enough for the old core to end and a new one to start, settle and be checked.
        QTest::qWait(int((kCloseMs + f.timing().engineSettle + f.timing().verifyDelay).count()) + 600);
        QCOMPARE(f.controller->stage(), D);
        QVERIFY(!f.controller->wantConnected());
        for (VpnStage stage : f.log->stages(from))
            QVERIFY2(stage == D, qPrintable(names(f.log->stages(from)).join(u' ')));
        QVERIFY(!f.coreRunning());
        QCOMPARE(f.corePids().size(), 1);
        QVERIFY(f.requestsSince(QStringLiteral("/ip"), disconnectedAt).isEmpty());
    }

    // A restart whose new core fails at start (the fresh configuration names a member the core does not
    // know), on every road that restarts: the published stage is `error` with the core's own line, and no
    // exit-address check goes out while no core runs. The backend answers /ip directly all the while, so a
    // check would pass and call the connection protected with no tunnel at all.
    void aRestartWhoseCoreFailsEndsInError_data() { restartRoads(); }
    void aRestartWhoseCoreFailsEndsInError()
    {
        QFETCH(QString, road);

        ControllerFixture::Setup setup;
        // The refresh repeats: its next tick (which would try the refused configuration again) comes after
        // the observation below.
        prepareRoad(setup, road, 1500ms);
        ControllerFixture f(setup);
        START(f);
        const Json refused = demoConfigWith(f.backend, [](Json &answer) {
            for (Json &outbound : answer["config"]["outbounds"]) {
                if (outbound.value("type", "") == "selector")
                    outbound["outbounds"].push_back("no-such-node");
            }
        });
        // The connect's configuration, then only the one the core refuses.
        QVERIFY(f.backend.script({ { "/app/config", Json::array({ { { "times", 1 } }, { { "body", refused } } }) } }));
        setOffRestart(f, road);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(f.corePids().size(), 2, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(f.corePids().constLast()), kLong);
        const qint64 failedAt = QDateTime::currentMSecsSinceEpoch();
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), E, kLong);
        // Long enough for a check to follow and for two health ticks.
        QTest::qWait(int((3 * f.timing().verifyDelay + 2 * f.timing().healthInterval).count()) + 300);

        QCOMPARE(f.controller->stage(), E);
        QCOMPARE(f.controller->error().code(), Outcome::Code::coreError); // the core's own line
        QVERIFY2(f.controller->error().value(0).contains(QLatin1String("no-such-node")),
            qPrintable(f.controller->error().toString()));
        QVERIFY(!f.engine->hasCore());
        QCOMPARE(f.log->count(V), road == QLatin1String("repair") ? 0 : 1);
        QVERIFY(f.requestsSince(QStringLiteral("/ip"), failedAt).isEmpty());
        QVERIFY(!f.coreRunning());
    }

    // Two location choices while one restart is under way (the core refuses live switches and is slow to
    // stop): the last choice is what the core runs with and what the screens show, with one core running.
    void twoChoicesDuringOneRestart()
    {
        ControllerFixture::Setup setup = slowStop();
        setup.coreEnv << QStringLiteral("FAKE_CORE_REFUSE_SWITCH=1");
        ControllerFixture f(setup);
        START(f);
        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);

        f.controller->requestSelectLocation(QVariant::fromValue(ControllerFixture::location("de-berlin")));
        QVERIFY(QTest::qWaitFor([&] { return !f.engine->hasCore(); }, kLong));
        f.controller->requestSelectLocation(QVariant::fromValue(ControllerFixture::location("fi-helsinki")));
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QTest::qWait(int((kCloseMs + f.timing().engineSettle + f.timing().verifyDelay).count()) + 600);

        QCOMPARE(f.controller->stage(), V);
        QCOMPARE(f.log->count(E), 0);
        QCOMPARE(f.selected->tag(), QStringLiteral("fi-helsinki"));
        QCOMPARE(f.runningSelectorDefault(), QStringLiteral("fi-helsinki"));
        const QList<qint64> pids = f.corePids();
        QVERIFY(pids.size() <= 3);
        QCOMPARE(std::count_if(pids.begin(), pids.end(), [](qint64 pid) { return !processGone(pid); }), 1);
    }

    // After the core has died (`error`, the tunnel still wanted), a location change can neither switch (no
    // controller) nor restart (the configuration is refused): the failure is shown. Checking would reach the
    // backend directly and call the connection protected with no tunnel at all.
    void locationChangeWithoutACoreThatCannotRestart()
    {
        ControllerFixture f;
        START(f);
        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QVERIFY(killProcess(f.corePids().constLast()));
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), E, kLong);
        QVERIFY(f.controller->wantConnected());
        QVERIFY(f.backend.script({ { "/app/config", { { "status", 401 } } } }));
        const qsizetype from = f.log->entries.size();
        const qint64 chosenAt = QDateTime::currentMSecsSinceEpoch();

        f.controller->requestSelectLocation(QVariant::fromValue(ControllerFixture::location("de-berlin")));
        QTRY_COMPARE_WITH_TIMEOUT(names(f.log->stages(from)), names({ C, E }), kLong);
        QTest::qWait(int(3 * f.timing().verifyDelay.count()));
        QCOMPARE(names(f.log->stages(from)), names({ C, E }));
        QCOMPARE(f.controller->error(), Outcome(Outcome::Code::sessionInvalid));
        QVERIFY(f.requestsSince(QStringLiteral("/ip"), chosenAt).isEmpty());
        QVERIFY(!f.coreRunning());
    }

    // The core dies while a live switch is being asked of it (the controller address here accepts no
    // connection, so the switch fails only at its connect time-out, after the engine's report of the death):
    // the choice still reaches a core, restarted with the choice as the selector's default.
    void switchOvertakenByAnEngineReportStillRestarts()
    {
        FullQueueListener silentController;
        QVERIFY(silentController.isReady());
        ControllerFixture::Setup setup;
        setup.timing.controllerConnectTimeout = 1000ms;
        setup.controllerPort = silentController.port();
        ControllerFixture f(setup);
        START(f);
        runToEnd(f.controller->connect());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        const qint64 firstCore = f.corePids().constLast();

        f.controller->requestSelectLocation(QVariant::fromValue(ControllerFixture::location("de-berlin")));
        QVERIFY(killProcess(firstCore));
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), E, kLong); // the engine's report, before the switch failed
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);

        QCOMPARE(f.corePids().size(), 2);
        QVERIFY(processGone(firstCore));
        QVERIFY(f.coreRunning());
        QCOMPARE(f.runningSelectorDefault(), QStringLiteral("de-berlin"));
    }

    // The free hour's end for any number of seconds the backend sends: the timer holds at most about 24.8
    // days of milliseconds, so longer hours are armed in steps and the end is kept in full. 4294968 s once
    // wrapped to a 0.7 s hour; INT64_MAX overflowed on conversion. The arming is read back, not waited for.
    void freeHourOfAnySize_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<qint64>("atLeastMs");

        constexpr qint64 kCentury = 100LL * 365 * 24 * 3600 * 1000;
        QTest::newRow("just past what a timer holds") << qint64(2147484) << qint64(2147484) * 1000 - 60000;
        QTest::newRow("wrapped to 0.7 s before") << qint64(4294968) << qint64(4294968) * 1000 - 60000;
        QTest::newRow("INT64_MAX") << std::numeric_limits<qint64>::max() << kCentury;
    }
    void freeHourOfAnySize()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(qint64, atLeastMs);

        ControllerFixture::Setup setup;
        setup.signedIn = false;
        ControllerFixture f(setup);
        START(f);
        QVERIFY(scriptFreeHour(f.backend, secondsLeft));

        runToEnd(f.controller->connectOnboard());
        const std::optional<milliseconds> left = f.controller->freeHourLeft();
        QVERIFY(left.has_value());
        QVERIFY2(left->count() >= atLeastMs, qPrintable(QString::number(left->count())));
        const qint64 interval = f.controller->freeHourTimerInterval().count();
        QVERIFY2(interval > 3600 * 1000 && interval <= std::numeric_limits<int>::max(),
            qPrintable(QString::number(interval)));

        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QTest::qWait(300);
        QCOMPARE(f.controller->stage(), V);
        QVERIFY(f.controller->freeHourLeft().has_value());
    }

    // A free hour longer than one step of its timer, with the step (a day in production) shrunk: it is waited
    // for step by step, each measured against the clock, and ends when its length has passed, neither at
    // the first step nor a step late.
    void freeHourInSteps()
    {
        ControllerFixture::Setup setup;
        setup.signedIn = false;
        setup.timing.freeHourStep = 150ms;
        ControllerFixture f(setup);
        START(f);
        QVERIFY(scriptFreeHour(f.backend, 1));

        QElapsedTimer sinceArmed;
        runToEnd(f.controller->connectOnboard());
        sinceArmed.start();
        const auto armedAt = std::chrono::steady_clock::now();
        QCOMPARE(f.controller->freeHourTimerInterval(), 150ms);
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        // Past several steps: still running, and the time left follows the clock.
        QTest::qWait(int(std::max<qint64>(0, 500 - sinceArmed.elapsed())));
        QCOMPARE(f.controller->stage(), V);
        const std::optional<milliseconds> left = f.controller->freeHourLeft();
        QVERIFY(left.has_value());
        QVERIFY2(left->count() <= 1000 - sinceArmed.elapsed() + 20, qPrintable(QString::number(left->count())));
        QVERIFY(f.controller->freeHourTimerInterval() <= 150ms);

        QTRY_VERIFY_WITH_TIMEOUT(f.log->count(D) > 0, kLong);
        const qint64 endedAfter
            = std::chrono::duration_cast<milliseconds>(f.log->entries[f.log->indexOf(D)].at - armedAt).count();
        QVERIFY2(endedAfter >= 990 && endedAfter <= 1000 + 400, qPrintable(QString::number(endedAfter)));
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), D, kLong);
        QCOMPARE(f.controller->error(), kExpired);
        QVERIFY(!f.controller->freeHourLeft().has_value());
    }

    void freeHourWarning_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<int>("warningMs");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("warns");
        QTest::newRow("two seconds, warned 1.4 s before the end") << 2 << 1400 << 86400000 << true;
        QTest::newRow("one second, shorter than the warning") << 1 << 1400 << 86400000 << false;
        QTest::newRow("waited for in steps, the warning between two") << 2 << 1000 << 350 << true;
    }
    // The warning before the free hour's end comes once, that long before the end, and not at all for an
    // hour that was shorter than the warning to begin with; the end still comes on time.
    void freeHourWarning()
    {
        QFETCH(int, secondsLeft);
        QFETCH(int, warningMs);
        QFETCH(int, stepMs);
        QFETCH(bool, warns);
        ControllerFixture::Setup setup;
        setup.signedIn = false;
        setup.timing.freeHourWarning = milliseconds(warningMs);
        setup.timing.freeHourStep = milliseconds(stepMs);
        ControllerFixture f(setup);
        START(f);
        QVERIFY(scriptFreeHour(f.backend, secondsLeft));
        QList<qint64> warnedAt;
        QObject::connect(f.controller.get(), &VpnController::freeHourEndsSoon, f.controller.get(),
            [&] { warnedAt << QDateTime::currentMSecsSinceEpoch(); });

        runToEnd(f.controller->connectOnboard());
        const qint64 armedAt = QDateTime::currentMSecsSinceEpoch();
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->error(), kExpired, kLong);
        // The stop that ends the hour is published first; the core's end takes a moment more.
        const qint64 endedAt = f.log->entries[f.log->indexOf(D)].epochMs;
        QVERIFY2(endedAt - armedAt >= secondsLeft * 1000 - 50, qPrintable(QString::number(endedAt - armedAt)));
        QCOMPARE(warnedAt.size(), warns ? 1 : 0);
        if (warns) {
            const qint64 ahead = endedAt - warnedAt.first();
            QVERIFY2(ahead > warningMs - 100 && ahead <= warningMs + 250, qPrintable(QString::number(ahead)));
        }
    }

    // Signing in during the free hour and connecting with the account: the free hour's end no longer ends
    // the tunnel.
    void connectingWithTheAccountEndsTheFreeHour()
    {
        ControllerFixture::Setup setup;
        setup.signedIn = false;
        setup.timing.freeHourMinimum = 600ms;
        ControllerFixture f(setup);
        START(f);
        QVERIFY(scriptFreeHour(f.backend, 0));
        runToEnd(f.controller->connectOnboard());
        QVERIFY(f.controller->freeHourLeft().has_value());

        runToEnd(f.storage->writeToken(f.backend.token()));
        runToEnd(f.controller->connect());
        QVERIFY(!f.controller->freeHourLeft().has_value());
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
        QTest::qWait(int(2 * setup.timing.freeHourMinimum.count()));

        QCOMPARE(f.controller->stage(), V);
        QVERIFY(f.controller->wantConnected());
        QCOMPARE(f.log->count(D), 0);
        QVERIFY(f.coreRunning());
    }

#ifdef Q_OS_LINUX // descriptors, threads and children counted through /proc
    // The same operation over and over leaves nothing behind: after a dozen more rounds the process holds no
    // more descriptors, threads, child processes (running or unreaped) and core process objects than after
    // the first two. ./dev bench's soak run measures the same, and the memory, over thousands of rounds.
    void repeatedOperationsLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("connect and disconnect") << "connect";
        QTest::newRow("health check") << "check";
        QTest::newRow("location switch") << "switch";
        QTest::newRow("profile refresh") << "refresh";
    }
    void repeatedOperationsLeaveNothingBehind()
    {
        QFETCH(QString, operation);
        constexpr int kWarmUpRounds = 2;
        constexpr int kRounds = 12;

        ControllerFixture::Setup setup;
        setup.timing.healthInterval = std::chrono::hours(1); // only the rounds check
        ControllerFixture f(setup);
        START(f);
        QSignalSpy confirmed(f.controller.get(), &VpnController::exitAddressConfirmed);
        if (operation != QLatin1String("connect")) {
            runToEnd(f.controller->connect());
            QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
            QTRY_VERIFY_WITH_TIMEOUT(f.controllerListening(), kLong);
        }
        const std::optional<ServerLocation> choices[] = { ControllerFixture::location(QStringLiteral("de-berlin")),
            ControllerFixture::location(QStringLiteral("fi-helsinki")), std::nullopt };

        Holdings baseline;
        for (int round = 1; round <= kWarmUpRounds + kRounds; ++round) {
            const qsizetype from = f.log->entries.size();
            if (operation == QLatin1String("connect")) {
                runToEnd(f.controller->connect());
                QTRY_COMPARE_WITH_TIMEOUT(f.controller->stage(), V, kLong);
                runToEnd(f.controller->disconnect());
                QTRY_VERIFY_WITH_TIMEOUT(f.controller->stage() == D && !f.coreRunning(), kLong);
            } else if (operation == QLatin1String("check")) {
                const qsizetype before = confirmed.size();
                f.controller->checkNow();
                QTRY_COMPARE_WITH_TIMEOUT(confirmed.size(), before + 1, kLong);
            } else {
                if (operation == QLatin1String("switch"))
                    runToEnd(f.controller->selectLocation(choices[round % 3]));
                else
                    runToEnd(f.controller->refreshProfile());
                QTRY_VERIFY_WITH_TIMEOUT(f.log->entries.size() > from && f.log->last().stage() == V, kLong);
            }
            QCOMPARE(f.log->stages(from).count(E) + f.log->stages(from).count(R), 0);
            if (round == kWarmUpRounds) {
                QTest::qWait(50); // ended process objects are deleted from the event loop
                baseline = holdings(f);
            }
        }
        // Given time, whatever is still being let go has gone.
        QTRY_VERIFY2_WITH_TIMEOUT(holdings(f).within(baseline),
            qPrintable(
                QStringLiteral("after the warm-up: %1; at the end: %2").arg(baseline.text(), holdings(f).text())),
            kLong);
        QVERIFY(baseline.processObjects <= 1);
    }
#endif
};

VARAZOZ_TEST_GUILESS_MAIN(TestVpnController)
#include "tst_vpn_controller.moc"
