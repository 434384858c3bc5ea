// The time the client itself adds to a connect: from connect() to the published `connected`, less the
// engine's settle time, the check delay and the stand-in backend's own answer times for the configuration
// and the exit address (timed with bare requests over fresh loopback connections before each run). The rest
// is the client's work: reading the token, fetching and parsing the configuration, caching it in the secure
// store, preparing and writing the core configuration, starting the core, passing the reports on, and the
// exit-address request. The stand-in backend and the stand-in core run as real processes.
//
//   varazoz-bench-connect-latency [--runs 10] [--scale 1] [--memory-store] [--steps]
//
// --scale divides every duration of the client (1: the production 900 ms settle and 1200 ms check delay).
// The secure store is the platform keyring (run inside a private session, as ./dev bench does) unless
// --memory-store is given or no keyring answers. --steps also times the client's steps one by one. Exits 1 when the
// median misses the goal of 50 ms, 2 when a run cannot be made.

#include "bench_stats.h"
#include "controller_fixture.h"
#include "keychain_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace varazoz;
using namespace varazoz::test;

using varazoz::test::median;

namespace {

// One bare request to the stand-in backend over a fresh connection, in milliseconds.
double answerTime(test::FakeBackendProcess &backend, const QString &target, const QByteArray &token = {})
{
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!token.isEmpty())
        headers.append({ "Authorization", "Bearer " + token });
    QElapsedTimer timer;
    timer.start();
    const auto reply = backend.request("GET", target, {}, headers);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return reply.status == 200 ? ms : -1.0;
}

// The client's event loop as it runs in the client: blocked until the next event, never polled. (QTest's
// waiting helpers sleep 10 ms between rounds, which would add up to 10 ms to every step measured.)
bool waitForStage(VpnController *controller, VpnStage stage, int timeoutMs)
{
    if (controller->stage() == stage)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(controller, &VpnController::statusChanged, &loop, [&] {
        if (controller->stage() == stage)
            loop.quit();
    });
    deadline.start(timeoutMs);
    loop.exec();
    return controller->stage() == stage;
}

// Runs `task` on a blocking event loop to its end; its failure is raised here.
template <typename T> T runInLoop(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    bool finished = false;
    auto runner = [](QCoro::Task<T> inner, std::optional<T> &into, std::exception_ptr &failed, bool &ended,
                      QEventLoop &done) -> QCoro::Task<> {
        try {
            into = co_await inner;
        } catch (...) {
            failed = std::current_exception();
        }
        ended = true;
        done.quit();
    };
    auto running = runner(std::move(task), value, failure, finished, loop);
    if (!finished)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

void runInLoop(QCoro::Task<> task)
{
    runInLoop([](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await inner;
        co_return true;
    }(std::move(task)));
}

double msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        { QStringLiteral("runs"), QStringLiteral("Number of connects."), QStringLiteral("n"), QStringLiteral("10") });
    parser.addOption({ QStringLiteral("scale"), QStringLiteral("Divide the client's durations by this."),
        QStringLiteral("n"), QStringLiteral("1") });
    parser.addOption({ QStringLiteral("memory-store"), QStringLiteral("Keep the token in memory, not the keyring.") });
    parser.addOption({ QStringLiteral("steps"), QStringLiteral("Also time the client's steps one by one.") });
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const int scale = std::max(1, parser.value(QStringLiteral("scale")).toInt());
    constexpr double kGoalMs = 50.0;

    QLoggingCategory::setFilterRules(QStringLiteral("varazoz.*.debug=false"));
    QTemporaryDir preferences;
    QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("connect-latency"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences.path());

    ControllerFixture::Setup setup;
    setup.timing = Timing {}.scaled(scale);
    // No periodic check or repair during a run.
    setup.timing.healthInterval = std::chrono::hours(1);
    std::shared_ptr<KeychainStore> keyring;
    if (!parser.isSet(QStringLiteral("memory-store"))) {
        keyring = std::make_shared<KeychainStore>(
            QStringLiteral("VaraZOZ-bench-%1").arg(QCoreApplication::applicationPid()));
        setup.secureStore = keyring;
    }
    auto fixture = std::make_unique<ControllerFixture>(setup);
    QString error;
    if (!fixture->start(&error) && keyring) {
        std::printf("no keyring answers (%s): the token stays in memory\n", qPrintable(error));
        keyring.reset();
        setup.secureStore = nullptr;
        fixture = std::make_unique<ControllerFixture>(setup);
        error.clear();
        fixture->start(&error);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
        return 2;
    }
    ControllerFixture &f = *fixture;
    const Timing &timing = f.timing();
    const double settleMs = double(timing.engineSettle.count());
    const double checkMs = double(timing.verifyDelay.count());
    std::printf("secure store: %s; settle %.0f ms, check delay %.0f ms; %d runs\n", keyring ? "keyring" : "memory",
        settleMs, checkMs, runs);
    std::printf("%4s %9s %9s %9s %9s | %8s %8s %8s %8s %8s\n", "run", "total", "config", "ip", "added", "fetch",
        "start", "spawn", "ask", "answer");

    const QByteArray token = f.backend.token().toUtf8();
    QList<double> added;
    QList<double> phases[5];
    for (int run = 1; run <= runs; ++run) {
        const double configAnswer = answerTime(f.backend, QStringLiteral("/app/config"), token);
        const double ipAnswer = answerTime(f.backend, QStringLiteral("/ip"));
        if (configAnswer < 0 || ipAnswer < 0 || !f.backend.reset()) {
            std::fprintf(stderr, "run %d: the stand-in backend does not answer\n", run);
            return 2;
        }
        const qsizetype from = f.log->entries.size();
        const qint64 startEpoch = QDateTime::currentMSecsSinceEpoch();
        const auto start = std::chrono::steady_clock::now();
        f.controller->requestConnect();
        if (!waitForStage(f.controller.get(), VpnStage::connected, 60000)
            || f.log->stages(from)
                != QList<VpnStage> {
                    VpnStage::connecting, VpnStage::connecting, VpnStage::connecting, VpnStage::connected }) {
            std::fprintf(
                stderr, "run %d: no clean connect (stage %s)\n", run, qPrintable(stageName(f.controller->stage())));
            return 2;
        }
        const QList<Published> e = f.log->entries.mid(from);
        const double total = msBetween(start, e[3].at);
        const double clientMs = total - settleMs - checkMs - configAnswer - ipAnswer;
        added << clientMs;

        // Where the time goes, from the backend's record (whole milliseconds): before the configuration
        // request; from it to the engine's start; the engine's start less the settle; the check's request
        // less the check delay; from that request to `connected`.
        const QList<test::RecordedRequest> configs = f.backend.requests(QStringLiteral("/app/config"));
        const QList<test::RecordedRequest> ips = f.backend.requests(QStringLiteral("/ip"));
        if (!configs.isEmpty() && !ips.isEmpty()) {
            phases[0] << double(configs[0].timeMs - startEpoch);
            phases[1] << double(e[1].epochMs - configs[0].timeMs);
            phases[2] << double(e[2].epochMs - e[1].epochMs) - settleMs;
            phases[3] << double(ips[0].timeMs - e[2].epochMs) - checkMs;
            phases[4] << double(e[3].epochMs - ips[0].timeMs);
        }
        std::printf("%4d %9.1f %9.2f %9.2f %9.1f | %8.0f %8.0f %8.0f %8.0f %8.0f\n", run, total, configAnswer, ipAnswer,
            clientMs, phases[0].value(run - 1), phases[1].value(run - 1), phases[2].value(run - 1),
            phases[3].value(run - 1), phases[4].value(run - 1));

        runToEnd(f.controller->disconnect(), 30000);
        if (!QTest::qWaitFor(
                [&] { return f.controller->stage() == VpnStage::disconnected && !f.coreRunning(); }, 30000)) {
            std::fprintf(stderr, "run %d: the core did not end\n", run);
            return 2;
        }
    }
    if (keyring) {
        for (const char *key : { SecureStorageService::kTokenKey, SecureStorageService::kConfigKey,
                 SecureStorageService::kSubscriptionKey })
            runToEnd(keyring->remove(QString::fromLatin1(key)));
    }

    if (parser.isSet(QStringLiteral("steps"))) {
        // Each step on its own, the median of `runs`: where the added time goes.
        QList<double> fetch, prepare, spawn, exitIp, config, ip;
        for (int run = 1; run <= runs; ++run) {
            config << answerTime(f.backend, QStringLiteral("/app/config"), token);
            ip << answerTime(f.backend, QStringLiteral("/ip"));
            auto begin = std::chrono::steady_clock::now();
            const ConfigResult result = runInLoop(f.config->refresh());
            fetch << msBetween(begin, std::chrono::steady_clock::now());
            begin = std::chrono::steady_clock::now();
            const std::string prepared
                = prepareCoreConfig(result.config(), std::nullopt, CoreController::forThisRun());
            prepare << msBetween(begin, std::chrono::steady_clock::now());
            begin = std::chrono::steady_clock::now();
            runInLoop(f.engine->start(result.config(), false));
            spawn << msBetween(begin, std::chrono::steady_clock::now()) - settleMs;
            runToEnd(f.engine->stop(), 30000);
            begin = std::chrono::steady_clock::now();
            if (!runInLoop(f.api->fetchExitIp()))
                return 2;
            exitIp << msBetween(begin, std::chrono::steady_clock::now());
            (void)prepared;
        }
        std::printf("steps, median ms: configuration %.1f (bare answer %.1f), preparation %.2f, engine start less "
                    "settle %.1f, exit address %.1f (bare answer %.1f)\n",
            median(fetch), median(config), median(prepare), median(spawn), median(exitIp), median(ip));
    }

    const double result = median(added);
    std::printf("added by the client: median %.1f ms, min %.1f ms, max %.1f ms (goal < %.0f ms)\n", result,
        *std::min_element(added.begin(), added.end()), *std::max_element(added.begin(), added.end()), kGoalMs);
    std::printf("median phases, ms: before the fetch %.0f, fetch to engine start %.0f, engine start less settle %.0f, "
                "check request less delay %.0f, answer to connected %.0f\n",
        median(phases[0]), median(phases[1]), median(phases[2]), median(phases[3]), median(phases[4]));
    return result < kGoalMs ? 0 : 1;
}
