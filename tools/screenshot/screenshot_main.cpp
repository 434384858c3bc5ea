// varazoz-screenshot: renders a screen of the client offscreen to a PNG, in a chosen language and state.
//   varazoz-screenshot --screen HomeScreen --state connected --lang ru --out home_ru.png
//       --backend http://127.0.0.1:41234 --code 5A1B2C --core build/dev/src/app/data/.../sing-box
//   (one command line)
//
// The states are reached honestly: the real composition root runs against the stand-in backend (and the
// stand-in core where a tunnel must come up), signs in with the stand-in's demo code and connects, exactly
// as a user would. The secure store is kept in memory and the preferences in a throw-away folder, so the
// user's own keyring and settings stay untouched. Every address the client uses is on loopback.
//
// Screens and states:
//   SplashScreen                     the first screen, before it routes
//   OnboardingScreen                 the introduction, first page
//   LoginScreen [idle|error|connected|codeError]   idle; the free hour failed; the free hour running; a
//                                    sign-in with a wrong code refused
//   HomeScreen [disconnected|connected|error|check|announcement]   connected = on the automatic choice with
//                                    its node; error = a failed connection; check = connected, the check's
//                                    verdict shown; announcement = the backend's announcement over the screen
//   LocationsScreen [disconnected|connected]   opened from the home screen; connected = with the delays
//   SettingsScreen [|language|update]   opened from the home screen; language = its language dialog open;
//                                    update = the update check's dialog for the stand-in's newer version
// Except in the announcement state, the backend's announcement counts as seen, so that it covers nothing.
// The error states run without the core (--core is ignored), so the engine reports it missing.
//
// --idle-seconds N measures instead of (or before) grabbing: once the state is reached and settled, the CPU
// time this process spends over N seconds, as a share of one core ("idle CPU: ..." on standard output).
#include "app_context.h"
#include "core_location.h"
#include "endpoints.h"
#include "memory_secure_store.h"
#include "window_setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>
#include <QCoroTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;

namespace {

void fail(const QString &message)
{
    std::fprintf(stderr, "varazoz-screenshot: %s\n", qPrintable(message));
}

QCoro::Task<bool> waitUntil(std::function<bool()> condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 25) {
        if (condition())
            co_return true;
        co_await QCoro::sleepFor(std::chrono::milliseconds(25));
    }
    co_return condition();
}

// The CPU time of this process, all its threads, in seconds (not that of the tunnel core it started).
double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Shot
{
    QString screen;
    QString state;
    QString code;
    int settleMs = 600;
    int idleSeconds = 0;
    AppContext *context = nullptr;
    QQuickWindow *window = nullptr;
};

QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    return window->findChild<QQuickItem *>(name);
}

void press(QQuickWindow *window, const QString &name)
{
    if (QQuickItem *item = findItem(window, name))
        QMetaObject::invokeMethod(item, "clicked");
}

// The screens opened on top of the home screen, as the user opens them: the locations (with the delays of
// its own measurement when connected) and the settings.
QCoro::Task<bool> openFromHome(Shot shot)
{
    if (shot.screen == QLatin1String("HomeScreen"))
        co_return true;
    QMetaObject::invokeMethod(shot.window, "openScreen", Q_ARG(QVariant, shot.screen));
    // Until the page move has ended: with a slow renderer it takes longer than its nominal 300 ms.
    QObject *stack = shot.window->findChild<QObject *>(QStringLiteral("navigation"));
    if (!co_await waitUntil(
            [&] {
                const auto *current = stack ? stack->property("currentItem").value<QObject *>() : nullptr;
                return current && current->objectName() == shot.screen && !stack->property("busy").toBool();
            },
            10000)) {
        fail(QStringLiteral("the screen did not open"));
        co_return false;
    }
    if (shot.screen != QLatin1String("LocationsScreen") || shot.state != QLatin1String("connected"))
        co_return true;
    NodePings *pings = shot.context->nodePings();
    const qsizetype wanted = shot.context->config()->resultOrEmpty().locations().size();
    if (!co_await waitUntil([&] { return pings->generation() > 0 && pings->delayMap().size() >= wanted; }, 15000)) {
        fail(QStringLiteral("the delays did not arrive"));
        co_return false;
    }
    co_return true;
}

// Brings the client into the state of the shot; false with a message when it cannot get there.
QCoro::Task<bool> reachState(Shot shot)
{
    AppContext *context = shot.context;
    QQuickWindow *window = shot.window;
    const auto show = [&](const QString &screen) {
        QMetaObject::invokeMethod(window, "showScreenForReview", Q_ARG(QVariant, screen));
    };
    VpnController *vpn = context->vpnController();

    if (shot.screen == QLatin1String("SplashScreen"))
        co_return true;
    if (shot.screen == QLatin1String("OnboardingScreen")) {
        show(shot.screen);
        co_return true;
    }

    if (shot.screen == QLatin1String("LoginScreen")) {
        show(shot.screen);
        if (shot.state == QLatin1String("codeError")) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            if (QQuickItem *field = findItem(window, QStringLiteral("codeField")))
                field->setProperty("text", QStringLiteral("0f0f0f"));
            press(window, QStringLiteral("signInButton"));
            if (!co_await waitUntil([&] { return context->auth()->hasError(); }, 15000)) {
                fail(QStringLiteral("the wrong code was not refused"));
                co_return false;
            }
        }
        if (shot.state == QLatin1String("error") || shot.state == QLatin1String("connected")) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            press(window, QStringLiteral("freeHourButton"));
            const VpnStage wanted = shot.state == QLatin1String("error") ? VpnStage::error : VpnStage::connected;
            if (!co_await waitUntil([&] { return vpn->stage() == wanted; }, 15000)) {
                fail(QStringLiteral("the free hour did not reach the wanted stage; it is ") + stageName(vpn->stage()));
                co_return false;
            }
        }
        co_return true;
    }

    const bool opensFromHome
        = shot.screen == QLatin1String("LocationsScreen") || shot.screen == QLatin1String("SettingsScreen");
    if (shot.screen != QLatin1String("HomeScreen") && !opensFromHome) {
        fail(QStringLiteral("unknown screen ") + shot.screen);
        co_return false;
    }
    // Signed in with the stand-in's demo code, as on the sign-in screen.
    const bool signedIn = co_await context->auth()->login(shot.code);
    if (!signedIn) {
        fail(QStringLiteral("sign-in failed: ") + context->auth()->error().toString());
        co_return false;
    }
    show(QStringLiteral("HomeScreen"));
    if (!co_await waitUntil([&] { return context->config()->state() != ConfigProvider::State::Loading; }, 10000)) {
        fail(QStringLiteral("the configuration did not load"));
        co_return false;
    }
    if (shot.screen == QLatin1String("SettingsScreen")
        && (shot.state == QLatin1String("language") || shot.state == QLatin1String("update"))) {
        if (!co_await openFromHome(shot))
            co_return false;
        const bool language = shot.state == QLatin1String("language");
        press(window, language ? QStringLiteral("languageRow") : QStringLiteral("updateRow"));
        const QString name = language ? QStringLiteral("languageDialog") : QStringLiteral("updateDialog");
        QObject *dialog = nullptr;
        co_return co_await waitUntil(
            [&] {
                dialog = window->findChild<QObject *>(name);
                return dialog && dialog->property("opened").toBool();
            },
            10000);
    }
    if (shot.state == QLatin1String("disconnected") || shot.state.isEmpty())
        co_return co_await openFromHome(shot);

    press(window, QStringLiteral("connectButton"));
    if (shot.state == QLatin1String("error")) {
        if (!co_await waitUntil([&] { return vpn->stage() == VpnStage::error; }, 15000)) {
            fail(QStringLiteral("the connection did not fail"));
            co_return false;
        }
        co_return true;
    }
    if (!co_await waitUntil(
            [&] { return vpn->stage() == VpnStage::connected && context->autoNode()->hasLocation(); }, 15000)) {
        fail(QStringLiteral("not connected on the automatic choice; the stage is ") + stageName(vpn->stage()));
        co_return false;
    }
    if (shot.state == QLatin1String("check")) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(400));
        press(window, QStringLiteral("checkConnectionButton"));
        QObject *dialog = nullptr;
        if (!co_await waitUntil(
                [&] {
                    dialog = window->findChild<QObject *>(QStringLiteral("verdictDialog"));
                    return dialog && dialog->property("opened").toBool();
                },
                10000)) {
            fail(QStringLiteral("no verdict"));
            co_return false;
        }
    }
    co_return co_await openFromHome(shot);
}

QCoro::Task<> run(Shot shot, QString out)
{
    const bool reached = co_await reachState(shot);
    if (!reached) {
        QCoreApplication::exit(1);
        co_return;
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(shot.settleMs));
    if (shot.idleSeconds > 0) {
        int frames = 0;
        QObject counting;
        QObject::connect(shot.window, &QQuickWindow::frameSwapped, &counting, [&frames] { ++frames; });
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        co_await QCoro::sleepFor(std::chrono::seconds(shot.idleSeconds));
        const double cpu = processCpuSeconds() - cpuBefore;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        std::printf("idle CPU over %.1f s: %.3f %% of one core (%.0f ms of CPU time, %d frames drawn)\n", seconds,
            100.0 * cpu / seconds, cpu * 1000.0, frames);
        std::fflush(stdout);
        if (out.isEmpty()) {
            QCoreApplication::exit(0);
            co_return;
        }
    }
    const QImage image = shot.window->grabWindow();
    const bool ok = !image.isNull() && image.save(out);
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(out));
    QCoreApplication::exit(ok ? 0 : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VaraZOZ-screenshot"));
    QApplication::setApplicationName(QStringLiteral("VaraZOZ-screenshot"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("screen"), QStringLiteral("QML screen to show (file name without .qml)"),
        QStringLiteral("name"), QStringLiteral("SplashScreen") });
    parser.addOption({ QStringLiteral("state"), QStringLiteral("state of the screen (see the source)"),
        QStringLiteral("state") });
    parser.addOption({ QStringLiteral("lang"), QStringLiteral("en, ru or zh"), QStringLiteral("code"),
        QStringLiteral("en") });
    parser.addOption({ QStringLiteral("out"), QStringLiteral("PNG file to write"), QStringLiteral("file") });
    parser.addOption({ QStringLiteral("size"), QStringLiteral("window size WxH"), QStringLiteral("size"),
        QStringLiteral("440x820") });
    parser.addOption({ QStringLiteral("settle"), QStringLiteral("milliseconds to wait before grabbing"),
        QStringLiteral("ms"), QStringLiteral("600") });
    parser.addOption({ QStringLiteral("backend"), QStringLiteral("base URL of the stand-in backend (loopback)"),
        QStringLiteral("url") });
    parser.addOption({ QStringLiteral("code"), QStringLiteral("the stand-in backend's demo sign-in code"),
        QStringLiteral("code") });
    parser.addOption({ QStringLiteral("core"), QStringLiteral("the stand-in core executable"), QStringLiteral("path") });
    parser.addOption({ QStringLiteral("idle-seconds"),
        QStringLiteral("measure this process's CPU time over this many seconds once the state is reached"),
        QStringLiteral("seconds") });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("out")) && !parser.isSet(QStringLiteral("idle-seconds"))) {
        fail(QStringLiteral("--out or --idle-seconds is required"));
        return 2;
    }

    // The client's settings and stores live in a throw-away folder.
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("settings")));
    QDir(scratch.path()).mkpath(QStringLiteral("settings"));
    QDir(scratch.path()).mkpath(QStringLiteral("app"));
    QDir(scratch.path()).mkpath(QStringLiteral("tmp"));

    if (parser.value(QStringLiteral("state")) != QLatin1String("announcement"))
        QSettings().setValue(QStringLiteral("announcement_last_seen_id"), std::numeric_limits<int>::max());

    AppContext::Options options;
    options.systemLanguages = { parser.value(QStringLiteral("lang")) };
    options.secureStore = std::make_shared<MemorySecureStore>();
    options.watchSystemEvents = false;
    options.engineExecutableDir = scratch.filePath(QStringLiteral("app"));
    options.engineTempDir = scratch.filePath(QStringLiteral("tmp"));
    // Only the stand-in backend on loopback; without one, an unused loopback port, so that nothing the
    // screens ask for ever leaves the machine.
    const QUrl backend = parser.isSet(QStringLiteral("backend"))
        ? QUrl(parser.value(QStringLiteral("backend")))
        : QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freeLoopbackPort()));
    if (!isLoopbackHost(backend.host())) {
        fail(QStringLiteral("--backend must be a loopback address"));
        return 2;
    }
    options.endpoints = Endpoints::defaults();
    options.endpoints.apiPrimary = backend;
    options.endpoints.apiFallback = backend;
    // The error states are a connection whose core cannot be found: the engine's own message shows.
    const bool errorState = parser.value(QStringLiteral("state")) == QLatin1String("error");
    if (parser.isSet(QStringLiteral("core")) && !errorState) {
        const QString slot = scratch.filePath(QStringLiteral("app")) + QStringLiteral("/data/")
            + coreAssetFolder() + QStringLiteral("/assets/bin/linux/sing-box");
        QDir().mkpath(QFileInfo(slot).path());
        QFile::link(QFileInfo(parser.value(QStringLiteral("core"))).absoluteFilePath(), slot);
        // The stand-in core's controller on a free port, so a running client or test keeps 9090.
        const quint16 port = freeLoopbackPort();
        qputenv("FAKE_CORE_LISTEN", QByteArray("127.0.0.1:") + QByteArray::number(port));
        options.controller.port = port;
    }

    AppContext context(std::move(options));
    QQmlApplicationEngine engine;
    context.attach(&engine);
    engine.load(varazoz::mainQmlUrl());
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    context.setWindow(window);
    prepareWindow(window);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    if (size.size() == 2)
        window->resize(size[0].toInt(), size[1].toInt());
    window->show();

    Shot shot;
    shot.screen = parser.value(QStringLiteral("screen"));
    shot.state = parser.value(QStringLiteral("state"));
    shot.code = parser.value(QStringLiteral("code"));
    shot.settleMs = parser.value(QStringLiteral("settle")).toInt();
    shot.idleSeconds = parser.value(QStringLiteral("idle-seconds")).toInt();
    // The splash routes on after 400 ms: it is taken before that.
    if (shot.screen == QLatin1String("SplashScreen") && !parser.isSet(QStringLiteral("settle")))
        shot.settleMs = 150;
    shot.context = &context;
    shot.window = window;
    run(shot, parser.value(QStringLiteral("out")));
    // The context ends a core that still runs before the scratch folder goes.
    return QApplication::exec();
}
