// The signal wait that every coroutine of the client parks on (a process's end, a reply, a timer): it resumes
// its coroutine exactly once, whichever of the signal, the time-out and the sender's end comes first, and
// what else was already on its way when the wait ended reaches nobody, not the coroutine's next wait and
// not a wait whose frame is gone.
//
// Each case parks a coroutine on a first wait, then on a second one that can only end by its own time-out;
// a call left over from the first wait would resume the second early, with the wrong outcome.

#include "signal_wait.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace varazoz;
using namespace std::chrono_literals;

namespace {

class Pinger : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ping();
};

struct Trace
{
    QList<SignalWait> outcomes;
    qint64 secondWaitMs = -1;
    bool finished = false;
};

constexpr auto kSecondWait = 150ms;

// The first wait on `sender`, then the second on a sender nobody touches, which must run its full time-out.
QCoro::Task<> twoWaits(Pinger *sender, std::chrono::milliseconds firstTimeout, std::shared_ptr<Trace> trace)
{
    trace->outcomes << co_await waitForSignal(sender, &Pinger::ping, firstTimeout);
    Pinger quiet;
    QElapsedTimer clock;
    clock.start();
    trace->outcomes << co_await waitForSignal(&quiet, &Pinger::ping, kSecondWait);
    trace->secondWaitMs = clock.elapsed();
    trace->finished = true;
}

// An object whose coroutine waits on a child of its own; the object may go while it waits.
class Owner : public QObject
{
public:
    Pinger *child = new Pinger;
    std::shared_ptr<Trace> trace = std::make_shared<Trace>();

    Owner() { child->setParent(this); }

    QCoro::Task<> run()
    {
        QPointer<Owner> self(this);
        const std::shared_ptr<Trace> kept = trace;
        const SignalWait outcome = co_await waitForSignal(child, &Pinger::ping, 10s);
        kept->outcomes << outcome;
        if (!self) {
            kept->finished = true;
            co_return;
        }
        kept->outcomes << co_await waitForSignal(child, &Pinger::ping, kSecondWait);
        kept->finished = true;
    }
};

// Blocks the event loop for a while, so that what is due meanwhile is delivered in one pass.
void blockFor(std::chrono::milliseconds duration)
{
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

} // namespace

class TestSignalWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Which one ends the first wait, and what is left on its way when it does.
    void resumesOnce_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<SignalWait>("first");

        QTest::newRow("one emission") << "emit" << SignalWait::Emitted;
        QTest::newRow("two emissions before the loop runs") << "emit emit" << SignalWait::Emitted;
        QTest::newRow("an emission and the time-out in one pass") << "emit late" << SignalWait::Emitted;
        QTest::newRow("the time-out alone") << "late" << SignalWait::TimedOut;
        // A timer due before the wait's own emits in the same pass, just before the time-out ends the wait.
        QTest::newRow("the time-out, with an emission on its way") << "soon late" << SignalWait::TimedOut;
        QTest::newRow("an emission, then the sender goes, before the loop runs")
            << "emit delete" << SignalWait::SenderGone;
        QTest::newRow("the sender goes") << "delete" << SignalWait::SenderGone;
    }
    void resumesOnce()
    {
        QFETCH(QString, events);
        QFETCH(SignalWait, first);

        auto *sender = new Pinger;
        QPointer<Pinger> senderAlive(sender);
        const auto trace = std::make_shared<Trace>();
        [[maybe_unused]] QCoro::Task<> task = twoWaits(sender, 20ms, trace);
        for (const QString &event : events.split(u' ')) {
            if (event == QLatin1String("emit"))
                Q_EMIT sender->ping();
            else if (event == QLatin1String("soon"))
                QTimer::singleShot(5ms, Qt::PreciseTimer, sender, [sender] { Q_EMIT sender->ping(); });
            else if (event == QLatin1String("late"))
                blockFor(60ms); // the time-out is due when the loop next runs
            else if (event == QLatin1String("delete"))
                delete sender;
        }
        QVERIFY(QTest::qWaitFor([&] { return trace->finished; }, 5000));
        QTest::qWait(50); // anything still on its way would arrive now

        QCOMPARE(trace->outcomes, (QList<SignalWait> { first, SignalWait::TimedOut }));
        QVERIFY2(trace->secondWaitMs >= kSecondWait.count() * 9 / 10, // a coarse timer may fire 5 % early
            qPrintable(QString::number(trace->secondWaitMs)));
        delete senderAlive.data();
    }

    // Leftover calls of a wait whose coroutine has ended (and whose frame is freed) reach nothing: an
    // emission and the time-out due in the same pass, the sender emitting again afterwards.
    void nothingReachesAnEndedWait()
    {
        Pinger sender;
        int resumed = 0;
        const auto once = [](Pinger *s, int *count) -> QCoro::Task<> {
            co_await waitForSignal(s, &Pinger::ping, 20ms);
            ++*count;
        };
        for (int i = 0; i < 20; ++i) {
            [[maybe_unused]] QCoro::Task<> task = once(&sender, &resumed);
            Q_EMIT sender.ping();
            blockFor(25ms);
            Q_EMIT sender.ping();
        }
        QVERIFY(QTest::qWaitFor([&] { return resumed == 20; }, 5000));
        QTest::qWait(60);
        QCOMPARE(resumed, 20);
    }

    // The object that runs the coroutine goes while it waits on a child of its own: the coroutine is resumed
    // once, learns that its object is gone and ends; nothing is resumed after.
    void ownerGoesMidWait()
    {
        auto *owner = new Owner;
        const std::shared_ptr<Trace> trace = owner->trace;
        [[maybe_unused]] QCoro::Task<> task = owner->run();
        Q_EMIT owner->child->ping(); // queued, and dropped with the wait
        delete owner;
        QVERIFY(trace->finished);
        QTest::qWait(50);
        QCOMPARE(trace->outcomes, QList<SignalWait> { SignalWait::SenderGone });
    }

    // A sender gone before the wait begins: no suspension at all.
    void senderGoneBeforehand()
    {
        auto *sender = new Pinger;
        QPointer<Pinger> pointer(sender);
        delete sender;
        const auto trace = std::make_shared<Trace>();
        [[maybe_unused]] QCoro::Task<> task = twoWaits(pointer.data(), 10s, trace);
        QVERIFY(QTest::qWaitFor([&] { return trace->finished; }, 5000));
        QCOMPARE(trace->outcomes, (QList<SignalWait> { SignalWait::SenderGone, SignalWait::TimedOut }));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestSignalWait)
#include "tst_signal_wait.moc"
