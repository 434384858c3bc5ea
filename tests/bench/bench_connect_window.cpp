// What a connect costs with the window shown: the real client (composition root, Main.qml, the home screen) on
// the current display, signed in against the stand-in backend, the stand-in core where the engine looks for
// it, production timing. Each run clicks the connect button with the mouse and measures, from the click to the
// published `connected`:
//   - the client's CPU time (all its threads, not the core's), as a share of one core;
//   - click -> exit check: when the stand-in backend received the exit-address request (its own record), due
//     0.9 s settle + 1.2 s check delay after the core starts;
//   - the frames the window drew.
// Then it disconnects, lets the window settle and runs again. Last, connected on the automatic choice with
// the window closed to the tray, the CPU time and the wake-ups over --hidden-seconds.
//
// A wake-up is a voluntary context switch: a thread of the client that slept (in its event loop's poll, on a
// lock) and was woken again, as the kernel counts them in /proc/self/task/<tid>/status. They are summed over
// all the client's threads (the stand-in core and backend are processes of their own and not counted) and
// given per minute, with the main thread's share and the timer events the main thread delivered, by the
// class of their receiver (what woke it). The bench's own wait is one single-shot timer for the whole span.
//
//   varazoz-bench-connect-window [--runs 7] [--hidden-seconds 60] [--poll-ms ms] [--health-ms ms] [--wake-ms ms]
// --poll-ms and --health-ms set the two periodic jobs' intervals (an hour switches one off for the 30 s);
// --wake-ms adds an empty timer, which shows what waking the hidden client costs by itself.
// Run it on a real or virtual display (QT_QPA_PLATFORM=xcb) inside a private session, as ./dev bench does.
// QT_QUICK_BACKEND and QSG_RENDER_LOOP choose the render path and loop as they do for the client.

#include "bench_stats.h"
#include "client_fixture.h"
#include "desktop_tray.h"
#include "window_setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;

using varazoz::test::median;

namespace {

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop, blocked until the next event (never polled, which would cost CPU of its own), until
// `done` holds after one of `sender`'s `signal`s, or `timeoutMs` passes.
template <typename Sender, typename Signal>
bool waitFor(Sender *sender, Signal signal, const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Voluntary context switches of every thread of this process, by thread id, with the thread's name.
struct ThreadWakes
{
    QString name;
    qint64 switches = 0;
};

std::map<QString, ThreadWakes> threadWakes()
{
    std::map<QString, ThreadWakes> result;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        ThreadWakes entry;
        if (comm.open(QIODevice::ReadOnly))
            entry.name = QString::fromUtf8(comm.readAll()).trimmed();
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                entry.switches = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        result[tid] = entry;
    }
    return result;
}

// Counts the timer events the main thread delivers, by the class (and object name) of their receiver.
class TimerEventCounter : public QObject
{
public:
    QHash<QString, int> byReceiver;
    int total = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            ++total;
            QString name = QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty())
                name += QStringLiteral(" \"") + watched->objectName() + QStringLiteral("\"");
            ++byReceiver[name];
        }
        return false;
    }
};

QString graphicsApiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return QStringLiteral("software");
    case QSGRendererInterface::OpenGL:
        return QStringLiteral("OpenGL");
    case QSGRendererInterface::Vulkan:
        return QStringLiteral("Vulkan");
    default:
        return QStringLiteral("other (%1)").arg(int(api));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        { QStringLiteral("runs"), QStringLiteral("Number of connects."), QStringLiteral("n"), QStringLiteral("7") });
    parser.addOption({ QStringLiteral("hidden-seconds"),
        QStringLiteral("Connected with the window in the tray: CPU over this many seconds (0: skip)."),
        QStringLiteral("s"), QStringLiteral("60") });
    parser.addOption({ QStringLiteral("poll-ms"),
        QStringLiteral("The automatic node's poll interval (default: the production figure)."), QStringLiteral("ms") });
    parser.addOption({ QStringLiteral("health-ms"),
        QStringLiteral("The health check's interval (default: the production figure)."), QStringLiteral("ms") });
    parser.addOption({ QStringLiteral("wake-ms"),
        QStringLiteral("In the tray, also wake the client this often with an empty timer (what one wake-up costs)."),
        QStringLiteral("ms") });
    parser.process(app);
    const int wakeMs = std::max(0, parser.value(QStringLiteral("wake-ms")).toInt());
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const int hiddenSeconds = std::max(0, parser.value(QStringLiteral("hidden-seconds")).toInt());
    QLoggingCategory::setFilterRules(QStringLiteral("varazoz.*.debug=false"));
    QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("connect-window"));

    ClientSetup setup;
    setup.withCore = true;
    setup.timing = Timing {};
    if (parser.isSet(QStringLiteral("poll-ms")))
        setup.timing.autoNodePoll = std::chrono::milliseconds(parser.value(QStringLiteral("poll-ms")).toInt());
    if (parser.isSet(QStringLiteral("health-ms")))
        setup.timing.healthInterval = std::chrono::milliseconds(parser.value(QStringLiteral("health-ms")).toInt());
    ClientFixture client(setup);
    // Signed in and shown, waiting as long as a loaded machine needs for the window and the splash's route
    // (the fixture's own waits are sized for tests).
    if (!client.backend.start()) {
        std::fprintf(stderr, "stand-in backend: %s\n", qPrintable(client.backend.errorString()));
        return 2;
    }
    client.signIn();
    client.createContext();
    client.loadWindow();
    if (!client.window() || !QTest::qWaitForWindowExposed(client.window(), 60000)
        || !client.waitForScreen(QStringLiteral("HomeScreen"), 60000)) {
        std::fprintf(
            stderr, "the client did not reach its home screen (it shows %s)\n", qPrintable(client.currentScreenName()));
        return 2;
    }
    QQuickWindow *window = client.window();
    AppContext *context = client.context();
    VpnController *vpn = context->vpnController();
    ConfigProvider *config = context->config();
    if (!waitFor(
            config, &ConfigProvider::changed, [&] { return config->state() != ConfigProvider::State::Loading; },
            15000)) {
        std::fprintf(stderr, "the configuration did not load\n");
        return 2;
    }

    std::atomic<int> frames { 0 };
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
    const QString renderer = graphicsApiName(window->rendererInterface()->graphicsApi());
    QQuickItem *progress = client.find(QStringLiteral("connectButton"));
    progress = progress ? progress->findChild<QQuickItem *>(QStringLiteral("connectProgress")) : nullptr;
    std::printf("render path: %s (QT_QUICK_BACKEND=%s, QSG_RENDER_LOOP=%s); connect progress: %s; %d runs\n",
        qPrintable(renderer), qgetenv("QT_QUICK_BACKEND").constData(), qgetenv("QSG_RENDER_LOOP").constData(),
        progress ? progress->metaObject()->className() : "none", runs);
    std::printf("%4s %12s %12s %14s %8s\n", "run", "connect ms", "CPU ms", "click->check ms", "frames");

    const auto connectButton = [&] { return client.find(QStringLiteral("connectButton")); };
    QList<double> shares, checks, frameCounts, cpuMs;
    for (int run = 1; run <= runs; ++run) {
        idle(1500);
        if (!client.backend.reset()) {
            std::fprintf(stderr, "the stand-in backend does not answer\n");
            return 2;
        }
        QQuickItem *button = connectButton();
        if (!button || vpn->stage() != VpnStage::disconnected) {
            std::fprintf(stderr, "run %d: no connect button or not disconnected\n", run);
            return 2;
        }
        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        frames = 0;
        const double cpuBefore = processCpuSeconds();
        const qint64 clickEpoch = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer wall;
        wall.start();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
        if (!waitFor(
                vpn, &VpnController::statusChanged,
                [&] { return vpn->stage() == VpnStage::connected || vpn->stage() == VpnStage::error; }, 30000)
            || vpn->stage() != VpnStage::connected) {
            std::fprintf(stderr, "run %d: no connection (stage %s)\n", run, qPrintable(stageName(vpn->stage())));
            return 2;
        }
        const double cpu = processCpuSeconds() - cpuBefore;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const int drawn = frames;
        const QList<RecordedRequest> ips = client.backend.requests(QStringLiteral("/ip"));
        const double check = ips.isEmpty() ? -1.0 : double(ips.first().timeMs - clickEpoch);
        shares << 100.0 * cpu / seconds;
        cpuMs << cpu * 1000.0;
        checks << check;
        frameCounts << drawn;
        std::printf("%4d %12.0f %12.0f %14.0f %8d   (%.1f %% of one core)\n", run, seconds * 1000.0, cpu * 1000.0,
            check, drawn, shares.last());
        std::fflush(stdout);

        // Disconnect the way the user does, and wait for the core to end.
        idle(500);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
        if (!waitFor(
                vpn, &VpnController::statusChanged, [&] { return vpn->stage() == VpnStage::disconnected; }, 30000)) {
            std::fprintf(stderr, "run %d: no disconnect\n", run);
            return 2;
        }
    }
    std::printf("connect with the window shown, median of %d: client CPU %.1f %% of one core (%.0f ms), click -> "
                "exit check %.0f ms (due 2100 ms after the core starts), %.0f frames drawn\n",
        runs, median(shares), median(cpuMs), median(checks), median(frameCounts));
    std::fflush(stdout);

    if (hiddenSeconds > 0) {
        idle(1500);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
            connectButton()
                ->mapToScene(QPointF(connectButton()->width() / 2, connectButton()->height() / 2))
                .toPoint());
        AutoNodeNotifier *autoNode = context->autoNode();
        if (!waitFor(
                vpn, &VpnController::statusChanged, [&] { return vpn->stage() == VpnStage::connected; }, 30000)
            || !waitFor(
                autoNode, &AutoNodeNotifier::locationChanged, [&] { return autoNode->hasLocation(); }, 15000)) {
            std::fprintf(stderr, "not connected on the automatic choice\n");
            return 2;
        }
        // Closed as the user closes it: the tray turns it into hiding.
        window->close();
        idle(3000);
        if (window->isVisible()) {
            std::fprintf(stderr, "the window did not go to the tray\n");
            return 2;
        }
        frames = 0;
        QTimer wake;
        int wakes = 0;
        QObject::connect(&wake, &QTimer::timeout, [&wakes] { ++wakes; });
        if (wakeMs > 0)
            wake.start(wakeMs);
        TimerEventCounter timerEvents;
        app.installEventFilter(&timerEvents);
        const auto wakesBefore = threadWakes();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        idle(hiddenSeconds * 1000);
        const double cpu = processCpuSeconds() - cpuBefore;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const auto wakesAfter = threadWakes();
        app.removeEventFilter(&timerEvents);
        std::printf("connected, window in the tray, over %.1f s: client CPU %.3f %% of one core (%.0f ms), %d frames "
                    "drawn",
            seconds, 100.0 * cpu / seconds, cpu * 1000.0, int(frames));
        if (wakeMs > 0)
            std::printf(", %d empty wake-ups every %d ms", wakes, wakeMs);
        std::printf("\n");
        wake.stop();

        // Threads that started during the span count from zero; those that ended are not seen.
        qint64 allWakes = 0;
        qint64 mainWakes = 0;
        QStringList perThread;
        const QString mainTid = QString::number(QCoreApplication::applicationPid());
        for (const auto &[tid, after] : wakesAfter) {
            const auto before = wakesBefore.find(tid);
            const qint64 woke = after.switches - (before == wakesBefore.end() ? 0 : before->second.switches);
            allWakes += woke;
            if (tid == mainTid)
                mainWakes = woke;
            if (woke > 0)
                perThread << QStringLiteral("%1 %2").arg(after.name).arg(woke);
        }
        const double perMinute = 60.0 / seconds;
        std::printf("in the tray, wake-ups per minute (voluntary context switches, all threads): %.1f, of them the main "
                    "thread %.1f; main-thread timer events per minute: %.1f\n",
            allWakes * perMinute, mainWakes * perMinute, timerEvents.total * perMinute);
        QStringList receivers;
        for (auto it = timerEvents.byReceiver.cbegin(); it != timerEvents.byReceiver.cend(); ++it)
            receivers << QStringLiteral("%1 x %2").arg(it.value()).arg(it.key());
        receivers.sort();
        std::printf("  by thread over the span: %s\n  timer events by receiver: %s\n",
            qPrintable(perThread.join(QStringLiteral(", "))),
            qPrintable(receivers.isEmpty() ? QStringLiteral("none") : receivers.join(QStringLiteral(", "))));

        // Back from the tray as the tray brings it back; the graphics given up in the tray are built anew.
        frames = 0;
        QElapsedTimer back;
        back.start();
        bringWindowBack(window);
        if (!waitFor(window, &QQuickWindow::frameSwapped, [&] { return frames > 0; }, 10000)) {
            std::fprintf(stderr, "no frame after the window came back\n");
            return 2;
        }
        std::printf("back from the tray: the first frame after %.0f ms\n", double(back.nsecsElapsed()) / 1e6);
    }
    return 0;
}
