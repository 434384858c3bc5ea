// The secure store's cost for a large configuration: writing and reading back a 200 KB configuration against
// a 2 KB one, through the platform keyring (run inside a private session, as ./dev bench does), in the form
// this platform uses and in the Windows form (pieces of 2 KB, each one keyring entry). Each operation runs on
// a new service, as at the first connect of a run, so that nothing is answered from memory:
//
//   write     a changed configuration is stored (a connect that fetched a new one)
//   same      the stored configuration is written again (the usual connect: the backend sent the same one)
//   read      the stored configuration is read back (a connect that falls back to the cache)
//
//   varazoz-bench-secure-store [--runs 15]
//
// Prints the medians in milliseconds for three forms: one keyring entry per value (the store before values
// were split), this platform's form, and the Windows form run over this keyring; and, per form, what 200 KB
// adds over 2 KB to "same", the operation of every connect. Exits 1 when that exceeds 10 ms in the form this
// platform uses, 2 when no keyring answers.

#include "bench_stats.h"
#include "keychain_store.h"
#include "piece_secure_store.h"
#include "secure_storage_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>

using namespace varazoz;

using varazoz::test::median;

namespace {

QCoro::Task<> finish(QCoro::Task<> task, std::exception_ptr *failure, bool *ended, QEventLoop *loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *ended = true;
    loop->quit();
}

// Runs `task` on a blocking event loop (never polled) and gives its time in milliseconds.
double timed(QCoro::Task<> task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    auto running = finish(std::move(task), &failure, &ended, &loop);
    if (!ended)
        loop.exec();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (failure)
        std::rethrow_exception(failure);
    return ms;
}

QCoro::Task<> readBack(std::shared_ptr<SecureStorageService> storage, QString expected)
{
    const std::optional<QString> read = co_await storage->readConfig();
    if (read != expected)
        throw std::runtime_error("the configuration read back differs from the one written");
}

// A configuration of about `bytes` of UTF-8, non-ASCII tags included; `mark` makes each one different.
QString configOf(int bytes, int mark)
{
    QString outbounds;
    for (int i = 0; outbounds.toUtf8().size() < bytes; ++i) {
        outbounds += QStringLiteral(R"({"type":"vless","tag":"🇩🇪 Германия 法兰克福 %1-%2","server":"127.0.0.1",)"
                                    R"("server_port":443,"uuid":"%3","tls":{"enabled":true,"server_name":"узел.рф"}},)")
                         .arg(mark)
                         .arg(i)
                         .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    outbounds.chop(1);
    return QStringLiteral(R"({"outbounds":[%1]})").arg(outbounds);
}

struct Figures
{
    double write = 0;
    double same = 0;
    double read = 0;
};

Figures measure(const std::function<std::shared_ptr<SecureStore>()> &makeStore, int bytes, int runs)
{
    QList<double> writes, sames, reads;
    for (int run = 0; run < runs; ++run) {
        const QString config = configOf(bytes, run);
        auto fresh = [&] { return std::make_shared<SecureStorageService>(makeStore()); };
        writes << timed(fresh()->writeConfig(config));
        sames << timed(fresh()->writeConfig(config));
        reads << timed(readBack(fresh(), config));
    }
    timed(std::make_shared<SecureStorageService>(makeStore())->clearAll());
    return { median(writes), median(sames), median(reads) };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        { QStringLiteral("runs"), QStringLiteral("Runs per figure."), QStringLiteral("n"), QStringLiteral("15") });
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    constexpr double kGoalMs = 10.0;

    const QString service = QStringLiteral("VaraZOZ-bench-store-%1").arg(QCoreApplication::applicationPid());
    try {
        timed(KeychainStore(service).write(QStringLiteral("probe"), QStringLiteral("1")));
        timed(KeychainStore(service).remove(QStringLiteral("probe")));
    } catch (const std::exception &e) {
        std::printf("no keyring answers (%s)\n", e.what());
        return 2;
    }

    struct Form
    {
        const char *name;
        std::function<std::shared_ptr<SecureStore>()> make;
    };
    const auto pieced = [&service](std::size_t entryBytes) {
        return [&service, entryBytes]() -> std::shared_ptr<SecureStore> {
            return std::make_shared<PieceSecureStore>(std::make_shared<KeychainStore>(service), entryBytes);
        };
    };
    const Form forms[] = {
        { "one keyring entry (before)", [&service] { return std::make_shared<KeychainStore>(service); } },
        { "this platform's form", pieced(SecureStorageService::platformEntryBytes()) },
        { "Windows form (2 KB pieces)", pieced(platform::pieces::kWindowsPieceBytes) },
    };
    int rc = 0;
    std::printf("secure store, medians of %d runs, ms:        write    same    read\n", runs);
    for (const Form &form : forms) {
        Figures small, large;
        try {
            small = measure(form.make, 2 * 1024, runs);
            large = measure(form.make, 200 * 1024, runs);
        } catch (const std::exception &e) {
            std::printf("%s: failed: %s\n", form.name, e.what());
            return 2;
        }
        std::printf("%-28s   2 KB   %7.2f %7.2f %7.2f\n", form.name, small.write, small.same, small.read);
        std::printf("%-28s 200 KB   %7.2f %7.2f %7.2f\n", "", large.write, large.same, large.read);
        const double added = large.same - small.same;
        std::printf("%-28s a connect (same) with 200 KB: %+.2f ms (goal: at most %.0f ms)\n", "", added, kGoalMs);
        if (added > kGoalMs && &form == &forms[1])
            rc = 1;
    }
    return rc;
}
