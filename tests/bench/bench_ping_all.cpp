// pingAll over many nodes whose delay answers all take the same time, against the stand-in core as a real
// process. Every request of a run is in flight at once, so a run should take about one answer time.
//
//   varazoz-bench-ping-all [--nodes 200] [--answer-ms 300] [--runs 5]
//
// Prints each run's total time and its ratio to the answer time; exits 1 when the best run misses the goal
// of 1.3 x the answer time, 2 when the stand-in cannot be started or a node was not measured.

#include "clash_api_service.h"
#include "fake_core_process.h"
#include "node_pings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using namespace varazoz;

namespace {

// CPU time this process has used so far, user and system, in milliseconds.
double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        { QStringLiteral("nodes"), QStringLiteral("Number of nodes."), QStringLiteral("n"), QStringLiteral("200") });
    parser.addOption({ QStringLiteral("answer-ms"), QStringLiteral("Time every delay answer takes."),
        QStringLiteral("ms"), QStringLiteral("300") });
    parser.addOption(
        { QStringLiteral("runs"), QStringLiteral("Number of runs."), QStringLiteral("n"), QStringLiteral("5") });
    parser.process(app);
    const int nodeCount = std::max(1, parser.value(QStringLiteral("nodes")).toInt());
    const int answerMs = std::max(1, parser.value(QStringLiteral("answer-ms")).toInt());
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    constexpr double kGoal = 1.3;

    QStringList nodes;
    for (int i = 0; i < nodeCount; ++i)
        nodes << QStringLiteral("🌐 node %1").arg(i);
    test::FakeCore core({ { QStringLiteral("FAKE_CORE_DELAY_ANSWER_MS"), QString::number(answerMs) } },
        test::configWithNodes(nodes));
    QString error;
    if (!core.start(&error)) {
        std::fprintf(stderr, "the stand-in core did not start: %s\n", qPrintable(error));
        return 2;
    }

    ClashApiService::Options options;
    options.controller = { QStringLiteral("127.0.0.1"), quint16(core.baseUrl().port()), test::kSecret };
    ClashApiService api(options);
    NodePings pings(&api);

    std::printf("pingAll: %d nodes, every delay answer takes %d ms\n", nodeCount, answerMs);
    QList<qint64> totals;
    for (int run = 1; run <= runs; ++run) {
        qint64 firstAnswer = -1;
        QElapsedTimer clock;
        const QMetaObject::Connection watch = QObject::connect(&pings, &NodePings::delaysChanged, [&] {
            if (firstAnswer < 0 && !pings.delayMap().isEmpty())
                firstAnswer = clock.elapsed();
        });
        const double cpuBefore = cpuMs();
        clock.start();
        QCoro::waitFor(pings.pingAll(nodes));
        const qint64 total = clock.elapsed();
        const double cpu = cpuMs() - cpuBefore;
        QObject::disconnect(watch);
        const auto measured
            = std::count_if(pings.delayMap().cbegin(), pings.delayMap().cend(), [](int delay) { return delay >= 0; });
        if (measured != nodeCount) {
            std::fprintf(stderr, "run %d: only %lld of %d nodes measured\n", run, qlonglong(measured), nodeCount);
            return 2;
        }
        totals << total;
        std::printf("  run %d: %lld ms (%.2f x); first answer after %lld ms; client CPU %.0f ms\n", run,
            qlonglong(total), double(total) / answerMs, qlonglong(firstAnswer), cpu);
    }
    std::sort(totals.begin(), totals.end());
    const qint64 best = totals.first();
    const qint64 median = totals.at(totals.size() / 2);
    const bool met = double(median) <= kGoal * answerMs;
    std::printf("best %lld ms (%.2f x), median %lld ms (%.2f x), worst %lld ms (%.2f x); goal <= %.1f x: %s\n",
        qlonglong(best), double(best) / answerMs, qlonglong(median), double(median) / answerMs,
        qlonglong(totals.last()), double(totals.last()) / answerMs, kGoal, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
