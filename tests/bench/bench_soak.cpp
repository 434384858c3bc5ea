// A soak run: nothing the client holds may grow with the number of operations. The VPN controller, wired as
// the client wires it, against the stand-in backend and the stand-in core as real processes, goes through
// connects and disconnects, health checks, location switches and configuration refreshes, each phase with a
// controller of its own and with durations shrunk so that the whole run takes about a minute. Every phase
// samples the process's resident memory, the heap the allocator has handed out (mallinfo2, its per-thread
// caches included), its open descriptors, its threads and its child processes (running, and ended but not
// yet reaped) before its first operation and then at regular steps, each time at a quiet point (right after
// an operation has ended), and fits a line through the samples after the phase's warm-up (its first 20 %).
//
//   varazoz-bench-soak [--connects 1000] [--checks 1000] [--switches 200] [--refreshes 50]
//                      [--sample-every 100] [--check-ms 10]
//
// Samples are taken every 100 operations, or every tenth of a phase shorter than 1,000 operations.
// A phase grows when its resident memory rises by more than 100 KiB per 1,000 operations on a steady trend
// (the fitted slope at least three times its own standard error) and by more than 128 KiB over the fitted
// samples (a few pages and one extension of the heap are noise), or when it ends with more descriptors,
// children or unreaped children than it had after its warm-up. The heap and the threads are shown to help
// find a cause, not judged. Exits 0 when every phase is flat, 1 when one grows (each growth is printed),
// 2 when a run cannot be made.
//
// The allocator's per-thread cache of freed blocks fills up over the first few thousand connects: heap and
// resident memory rise by some 150 KiB in all, ever more slowly, with no more blocks in use by the client.
// GLIBC_TUNABLES=glibc.malloc.tcache_count=0 takes that cache out of a run.

#include "controller_fixture.h"
#include "start_task.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

using namespace varazoz;
using namespace varazoz::test;
using namespace std::chrono_literals;

namespace {

constexpr double kWarmUp = 0.2; // the share of a phase left out of the fit
constexpr double kRssLimitKiB = 100.0; // per 1,000 operations
constexpr double kRssNoiseKiB = 128.0; // a rise over the fitted samples smaller than this is noise
constexpr double kSteadyTrend = 3.0; // slope / its standard error
constexpr int kStepTimeoutMs = 30000; // no operation of a healthy run comes near this

// What one sample holds, in the order of the table's columns.
struct Usage
{
    double rssKiB = 0;
    double heapKiB = 0;
    double fds = 0;
    double threads = 0;
    double children = 0;
    double zombies = 0;
};

struct Measure
{
    const char *name;
    double Usage::*field;
    // A count (any rise after the warm-up is growth) rather than an amount with noise of its own.
    bool count;
    // Part of the verdict; the heap and the threads are shown to help find a cause.
    bool judged;
};

const Measure kMeasures[] = {
    { "RSS KiB", &Usage::rssKiB, false, true },
    { "heap KiB", &Usage::heapKiB, false, false },
    { "fds", &Usage::fds, true, true },
    { "threads", &Usage::threads, true, false },
    { "children", &Usage::children, true, true },
    { "unreaped", &Usage::zombies, true, true },
};

// Entries of a /proc folder, without "." and "..", and without the descriptor the listing itself holds.
template <typename OnEntry> void forEachEntry(const char *path, OnEntry &&onEntry)
{
    DIR *dir = ::opendir(path);
    if (!dir)
        return;
    const int own = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (std::strcmp(path, "/proc/self/fd") == 0 && std::atoi(entry->d_name) == own)
            continue;
        onEntry(entry->d_name);
    }
    ::closedir(dir);
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Usage sampleUsage()
{
    Usage usage;
    // statm: size resident shared ... in pages.
    const QList<QByteArray> statm = readProcFile(QStringLiteral("/proc/self/statm")).split(' ');
    usage.rssKiB = statm.value(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / 1024.0;
    const struct mallinfo2 heap = ::mallinfo2();
    usage.heapKiB = double(heap.uordblks + heap.hblkhd) / 1024.0;
    forEachEntry("/proc/self/fd", [&](const char *) { ++usage.fds; });
    forEachEntry("/proc/self/task", [&](const char *) { ++usage.threads; });
    // Children: every process whose parent is this one; "Z" ones have ended and wait to be reaped.
    const pid_t self = ::getpid();
    forEachEntry("/proc", [&](const char *name) {
        if (name[0] < '0' || name[0] > '9')
            return;
        const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(QLatin1String(name)));
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so read after the last ')'.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            return;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(1).toLongLong() != self)
            return;
        if (fields.at(0) == "Z")
            ++usage.zombies;
        else
            ++usage.children;
    });
    return usage;
}

struct Sample
{
    int ops = 0;
    Usage usage;
};

// The least-squares line through (ops, value): its slope per operation and that slope's standard error
// (zero with fewer than three points).
struct Fit
{
    double slope = 0;
    double error = 0;
    int points = 0;
};

Fit fitLine(const std::vector<Sample> &samples, double Usage::*field)
{
    Fit fit;
    fit.points = int(samples.size());
    if (fit.points < 2)
        return fit;
    double mx = 0, my = 0;
    for (const Sample &s : samples) {
        mx += s.ops;
        my += s.usage.*field;
    }
    mx /= fit.points;
    my /= fit.points;
    double sxx = 0, sxy = 0;
    for (const Sample &s : samples) {
        sxx += (s.ops - mx) * (s.ops - mx);
        sxy += (s.ops - mx) * (s.usage.*field - my);
    }
    if (sxx <= 0)
        return fit;
    fit.slope = sxy / sxx;
    if (fit.points > 2) {
        double residuals = 0;
        for (const Sample &s : samples) {
            const double r = s.usage.*field - my - fit.slope * (s.ops - mx);
            residuals += r * r;
        }
        fit.error = std::sqrt(residuals / (fit.points - 2) / sxx);
    }
    return fit;
}

// One phase: its samples, and what it measured once it ended.
class Phase
{
public:
    Phase(const char *name, int operations, int sampleEvery)
        : m_name(name)
        , m_operations(operations)
        , m_every(std::max(1, operations >= 10 * sampleEvery ? sampleEvery : operations / 10))
    { }

    const char *name() const { return m_name; }
    int operations() const { return m_operations; }
    // Called after every operation (and with 0 before the first): samples on the phase's steps.
    void done(int ops)
    {
        if (ops % m_every == 0 || ops == m_operations)
            m_samples.push_back({ ops, sampleUsage() });
    }
    void setSeconds(double seconds) { m_seconds = seconds; }

    // Prints the table and the slopes; returns the growths found, one line each.
    QStringList report() const
    {
        std::printf("\n== %s: %d operations in %.1f s, a sample every %d\n", m_name, m_operations, m_seconds, m_every);
        std::printf("%8s", "ops");
        for (const Measure &m : kMeasures)
            std::printf(" %10s", m.name);
        std::printf("\n");
        for (const Sample &s : m_samples) {
            std::printf("%8d", s.ops);
            for (const Measure &m : kMeasures)
                std::printf(" %10.0f", s.usage.*m.field);
            std::printf("\n");
        }

        // After the warm-up.
        std::vector<Sample> steady;
        for (const Sample &s : m_samples) {
            if (s.ops >= kWarmUp * m_operations)
                steady.push_back(s);
        }
        QStringList growths;
        std::printf("%8s", "/1000");
        for (const Measure &m : kMeasures) {
            const Fit fit = fitLine(steady, m.field);
            if (fit.points < 3) {
                std::printf(" %10s", "n/a");
                continue;
            }
            const double per1000 = fit.slope * 1000.0;
            std::printf(m.count ? " %+10.2f" : " %+10.1f", per1000);
            if (!m.judged)
                continue;
            const double first = steady.front().usage.*m.field;
            const double last = steady.back().usage.*m.field;
            if (m.count && last > first && fit.slope > 0) {
                growths << QStringLiteral("%1: %2 rose from %3 to %4 after the warm-up (%5 per 1,000 operations)")
                               .arg(QLatin1String(m_name), QLatin1String(m.name))
                               .arg(first)
                               .arg(last)
                               .arg(per1000, 0, 'f', 2);
            } else if (!m.count && per1000 > kRssLimitKiB && fit.slope > kSteadyTrend * fit.error
                && fit.slope * (steady.back().ops - steady.front().ops) > kRssNoiseKiB) {
                growths << QStringLiteral("%1: %2 grows by %3 per 1,000 operations (limit %4, slope/error %5)")
                               .arg(QLatin1String(m_name), QLatin1String(m.name))
                               .arg(per1000, 0, 'f', 1)
                               .arg(kRssLimitKiB, 0, 'f', 0)
                               .arg(fit.error > 0 ? fit.slope / fit.error : 0.0, 0, 'f', 1);
            }
        }
        std::printf(
            "   (slope per 1,000 operations over %zu samples after the first %.0f %%)\n", steady.size(), kWarmUp * 100);
        if (steady.size() >= 3) {
            // What this phase's length can tell apart from noise.
            const double span = steady.back().ops - steady.front().ops;
            std::printf("%8s resident memory is judged from %.0f KiB per 1,000 operations on\n", "",
                std::max(kRssLimitKiB, kRssNoiseKiB * 1000.0 / span));
        }
        return growths;
    }

private:
    const char *m_name;
    int m_operations;
    int m_every;
    std::vector<Sample> m_samples;
    double m_seconds = 0;
};

// Drives one controller: starts an operation and waits, on a blocking event loop (never polled), for the next
// publication of a stage. A published `error` ends the wait at once.
class Driver : public QObject
{
public:
    explicit Driver(VpnController *controller)
        : m_controller(controller)
    {
        connect(controller, &VpnController::statusChanged, this, [this] {
            const VpnStage stage = m_controller->stage();
            if (stage == VpnStage::reconnecting)
                ++repairs;
            if (!m_awaited || (stage != *m_awaited && stage != VpnStage::error))
                return;
            m_awaited.reset();
            if (m_loop)
                m_loop->quit();
        });
    }

    // Runs `operation`, then waits until `stage` is published; false on an `error` or after the time-out.
    bool run(const std::function<void()> &operation, VpnStage stage)
    {
        m_awaited = stage;
        operation();
        if (m_awaited)
            spin([this] { return !m_awaited; });
        m_awaited.reset();
        return m_controller->stage() == stage;
    }

    // Runs the event loop until `done` is true when checked (after every wake(), and every `pollMs` when
    // given), or until the time-out without a wake().
    bool spin(const std::function<bool()> &done, int pollMs = 0)
    {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(kStepTimeoutMs);
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (pollMs > 0)
            poll.start(pollMs);
        m_loop = &loop;
        m_deadline = &deadline;
        while (!done() && deadline.isActive())
            loop.exec();
        m_loop = nullptr;
        m_deadline = nullptr;
        return done();
    }
    // Wakes a running spin() to look at its condition again, and restarts its time-out.
    void wake()
    {
        if (m_deadline)
            m_deadline->start(kStepTimeoutMs);
        if (m_loop)
            m_loop->quit();
    }

    QString stageText() const
    {
        const VpnStatus &status = m_controller->status();
        return stageName(status.stage())
            + (status.hasError() ? QStringLiteral(" (%1)").arg(status.errorOutcome().toString()) : "");
    }

    int repairs = 0;

private:
    VpnController *m_controller;
    std::optional<VpnStage> m_awaited;
    QEventLoop *m_loop = nullptr;
    QTimer *m_deadline = nullptr;
};

// The durations of a soak: the core counts as up after 10 ms, the check goes out 5 ms later; no periodic
// check unless a phase asks for one.
Timing soakTiming()
{
    Timing t = controllerTiming();
    t.engineSettle = 10ms;
    t.verifyDelay = 5ms;
    t.healthInterval = std::chrono::hours(1);
    return t;
}

// A fresh controller with its stand-ins for one phase; none with a message on stderr when it cannot start.
std::unique_ptr<ControllerFixture> startFixture(const Timing &timing)
{
    ControllerFixture::Setup setup;
    setup.timing = timing;
    auto fixture = std::make_unique<ControllerFixture>(setup);
    QString error;
    if (!fixture->start(&error)) {
        std::fprintf(stderr, "cannot start the stand-in backend: %s\n", qPrintable(error));
        return nullptr;
    }
    return fixture;
}

// Every phase returns false (with a message on stderr) when the run cannot go on.
bool fail(const char *phase, int op, const char *what, const Driver &driver)
{
    std::fprintf(stderr, "%s, operation %d: %s (stage %s)\n", phase, op, what, qPrintable(driver.stageText()));
    return false;
}

bool connectsAndDisconnects(Phase &phase)
{
    const auto f = startFixture(soakTiming());
    if (!f)
        return false;
    Driver driver(f->controller.get());
    phase.done(0);
    for (int op = 1; op <= phase.operations(); ++op) {
        if (!driver.run([&] { f->controller->requestConnect(); }, VpnStage::connected))
            return fail(phase.name(), op, "no connect", driver);
        if (!driver.run([&] { f->controller->requestDisconnect(); }, VpnStage::disconnected))
            return fail(phase.name(), op, "no disconnect", driver);
        f->log->entries.clear(); // the fixture's own record is no part of the client
        phase.done(op);
    }
    return true;
}

bool healthChecks(Phase &phase, int intervalMs)
{
    Timing timing = soakTiming();
    timing.healthInterval = milliseconds(intervalMs);
    const auto f = startFixture(timing);
    if (!f)
        return false;
    Driver driver(f->controller.get());
    if (!driver.run([&] { f->controller->requestConnect(); }, VpnStage::connected))
        return fail(phase.name(), 0, "no connect", driver);
    // Counted from `connected` on, so the connect's own check is not one of them. A sample is taken inside
    // the report, the quietest point there is: the check's own client has gone, the next has not started.
    int checks = 0;
    QObject::connect(f->controller.get(), &VpnController::exitAddressConfirmed, &driver, [&] {
        if (checks >= phase.operations())
            return;
        phase.done(++checks);
        driver.wake();
    });
    phase.done(0);
    if (!driver.spin([&] { return checks >= phase.operations() || f->controller->stage() != VpnStage::connected; }))
        return fail(phase.name(), checks, "the checks stopped", driver);
    if (f->controller->stage() != VpnStage::connected)
        return fail(phase.name(), checks, "left `connected`", driver);
    QObject::disconnect(f->controller.get(), &VpnController::exitAddressConfirmed, &driver, nullptr);
    driver.run([&] { f->controller->requestDisconnect(); }, VpnStage::disconnected);
    return true;
}

bool locationSwitches(Phase &phase)
{
    const auto f = startFixture(soakTiming());
    if (!f)
        return false;
    Driver driver(f->controller.get());
    if (!driver.run([&] { f->controller->requestConnect(); }, VpnStage::connected))
        return fail(phase.name(), 0, "no connect", driver);
    // The core's controller starts listening a moment after the core: a switch before that would restart
    // the core instead.
    if (!driver.spin([&] { return f->controllerListening(); }, 10))
        return fail(phase.name(), 0, "the core's controller does not listen", driver);
    const std::optional<ServerLocation> choices[] = { ControllerFixture::location(QStringLiteral("de-berlin")),
        ControllerFixture::location(QStringLiteral("fi-helsinki")), std::nullopt };
    phase.done(0);
    for (int op = 1; op <= phase.operations(); ++op) {
        const std::optional<ServerLocation> &choice = choices[op % 3];
        if (!driver.run(
                [&] { f->controller->requestSelectLocation(choice ? QVariant::fromValue(*choice) : QVariant()); },
                VpnStage::connected))
            return fail(phase.name(), op, "not connected again", driver);
        f->log->entries.clear();
        phase.done(op);
    }
    driver.run([&] { f->controller->requestDisconnect(); }, VpnStage::disconnected);
    return true;
}

bool configurationRefreshes(Phase &phase)
{
    const auto f = startFixture(soakTiming());
    if (!f)
        return false;
    Driver driver(f->controller.get());
    if (!driver.run([&] { f->controller->requestConnect(); }, VpnStage::connected))
        return fail(phase.name(), 0, "no connect", driver);
    bool refreshed = true;
    const auto refresh = [&] {
        startTask(f->controller.get(), f->controller->refreshProfile(), [] { },
            [&](const std::exception_ptr &) { refreshed = false; });
    };
    phase.done(0);
    for (int op = 1; op <= phase.operations(); ++op) {
        if (!driver.run(refresh, VpnStage::connected) || !refreshed)
            return fail(phase.name(), op, refreshed ? "not connected again" : "the refresh failed", driver);
        f->log->entries.clear();
        phase.done(op);
    }
    driver.run([&] { f->controller->requestDisconnect(); }, VpnStage::disconnected);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const auto count = [&](const char *name, const char *help, const char *fallback) {
        parser.addOption({ QString::fromLatin1(name), QString::fromLatin1(help), QStringLiteral("n"),
            QString::fromLatin1(fallback) });
    };
    count("connects", "Connects and disconnects.", "1000");
    count("checks", "Health checks while connected.", "1000");
    count("switches", "Location switches while connected.", "200");
    count("refreshes", "Configuration refreshes while connected.", "50");
    count("sample-every", "Operations between two samples.", "100");
    count("check-ms", "The health check's interval in the checks phase.", "10");
    parser.process(app);
    const auto value = [&](const char *name) { return std::max(0, parser.value(QString::fromLatin1(name)).toInt()); };
    const int sampleEvery = std::max(1, value("sample-every"));

    QLoggingCategory::setFilterRules(QStringLiteral("varazoz.*.debug=false"));
    QTemporaryDir preferences;
    QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("soak"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences.path());

    std::vector<Phase> phases;
    phases.emplace_back("connects and disconnects", value("connects"), sampleEvery);
    phases.emplace_back("health checks", value("checks"), sampleEvery);
    phases.emplace_back("location switches", value("switches"), sampleEvery);
    phases.emplace_back("configuration refreshes", value("refreshes"), sampleEvery);
    const std::function<bool(Phase &)> runs[]
        = { connectsAndDisconnects, [&](Phase &phase) { return healthChecks(phase, std::max(1, value("check-ms"))); },
              locationSwitches, configurationRefreshes };

    QElapsedTimer total;
    total.start();
    QStringList growths;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        Phase &phase = phases[i];
        if (phase.operations() == 0)
            continue;
        std::printf("%s: %d operations ...\n", phase.name(), phase.operations());
        std::fflush(stdout);
        QElapsedTimer clock;
        clock.start();
        if (!runs[i](phase))
            return 2;
        phase.setSeconds(double(clock.elapsed()) / 1000.0);
        growths << phase.report();
        std::fflush(stdout);
    }
    std::printf("\nsoak: %.1f s in all\n", double(total.elapsed()) / 1000.0);
    if (growths.isEmpty()) {
        std::printf("flat after the warm-up: no phase grows\n");
        return 0;
    }
    for (const QString &growth : std::as_const(growths))
        std::printf("GROWS: %s\n", qPrintable(growth));
    return 1;
}
