// The client's own termination requests on POSIX: SIGINT and SIGTERM on the self-pipe, and the watch that
// turns them into the client's end.

#include "platform/termination_signals.h"
#include "termination_watch.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>

using namespace varazoz;

namespace {

void *handlerOf(int signal)
{
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    return reinterpret_cast<void *>(current.sa_handler);
}

} // namespace

class TestTerminationWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // SIGINT and SIGTERM become bytes on the pipe while someone subscribes; with the last subscription gone
    // the earlier disposition is back.
    void terminationSignalsReachThePipe()
    {
        struct sigaction original = {};
        QVERIFY(::sigaction(SIGTERM, nullptr, &original) == 0);

        const int fd = platform::subscribeTermination();
        QVERIFY(fd >= 0);
        QCOMPARE(platform::subscribeTermination(), fd); // a second subscriber shares it
        QCOMPARE(platform::drainTermination(fd), 0);

        for (int signal : { SIGTERM, SIGINT }) {
            QVERIFY(::raise(signal) == 0);
            QCOMPARE(platform::drainTermination(fd), signal);
            QCOMPARE(platform::drainTermination(fd), 0);
        }
        platform::unsubscribeTermination();
        QVERIFY(::raise(SIGTERM) == 0); // still caught for the remaining subscriber
        QCOMPARE(platform::drainTermination(fd), int(SIGTERM));
        platform::unsubscribeTermination();

        struct sigaction now = {};
        QVERIFY(::sigaction(SIGTERM, nullptr, &now) == 0);
        QCOMPARE(reinterpret_cast<void *>(now.sa_handler), reinterpret_cast<void *>(original.sa_handler));
        QCOMPARE(::fcntl(fd, F_GETFD), -1); // the pipe is closed
    }

    // Nothing is caught before watch(); afterwards each signal reaches the watch once, however often it is
    // raised; with the watch gone the default disposition is back. (Without an engine nothing is ended
    // first; the end of a real core and client is the engine's test, through a client of its own.)
    void watchTakesTheRequests_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void watchTakesTheRequests()
    {
        QFETCH(int, signal);
        void *const original = handlerOf(signal);
        {
            TerminationWatch watch(nullptr);
            QSignalSpy requested(&watch, &TerminationWatch::requested);
            QCOMPARE(handlerOf(signal), original);
            QVERIFY(watch.watch());
            QVERIFY(watch.watch()); // once
            QVERIFY(handlerOf(signal) != original);

            QVERIFY(::raise(signal) == 0);
            QTRY_COMPARE(requested.size(), 1);
            QVERIFY(::raise(signal) == 0); // the client is already ending
            QTest::qWait(50);
            QCOMPARE(requested.size(), 1);
        }
        QCOMPARE(handlerOf(signal), original);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestTerminationWatch)
#include "tst_termination_watch.moc"
