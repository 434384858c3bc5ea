// The stand-in tunnel core: started as "<path> run -c <file>", it reads the configuration, prints log lines
// the way the real core does and serves the controller API on loopback until it is told to stop. What it
// does wrong, when a test wants it to, is chosen through FAKE_CORE_* environment variables (README.md).

#include "fake_core.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

using namespace fakecore;

namespace {

// The stop requests the core honours end it with code 0, closeMs later: interrupt and terminate on Unix
// (hang-up reloads, which here means nothing happens), Ctrl+C and Ctrl+Break through the console on Windows.
// A core that ignores them only dies by SIGKILL or TerminateProcess. False when they cannot be watched.
#ifdef Q_OS_WIN
int stopCloseMs = 0;

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // On the system's thread that delivers the event: the exit is scheduled on the main thread.
    QMetaObject::invokeMethod(
        qApp, [] { QTimer::singleShot(stopCloseMs, Qt::PreciseTimer, [] { QCoreApplication::exit(0); }); },
        Qt::QueuedConnection);
    return TRUE;
}

BOOL WINAPI ignoreConsoleControl(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

bool watchStopRequests(int closeMs, bool ignore)
{
    stopCloseMs = closeMs;
    return SetConsoleCtrlHandler(ignore ? ignoreConsoleControl : onConsoleControl, TRUE) != 0;
}
#else
int signalPipe[2] = { -1, -1 };

void onSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool watchStopRequests(int closeMs, bool ignore)
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return false;
    std::signal(SIGHUP, onSignal);
    if (ignore) {
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
    } else {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [closeMs] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1 || byte == SIGHUP)
            return;
        QTimer::singleShot(closeMs, Qt::PreciseTimer, [] { QCoreApplication::exit(0); });
    });
    return true;
}
#endif

void usage()
{
    std::fputs("Usage:\n  sing-box run -c <config> [--disable-color]\n", stderr);
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // The real core writes its bytes as they are; the C run time would turn every "\n" into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    QString configPath;
    bool colour = true;
    if (args.size() < 2 || args[1] != QLatin1String("run")) {
        if (args.size() >= 2)
            std::fprintf(stderr, "Error: unknown command \"%s\" for \"sing-box\"\n", qPrintable(args[1]));
        usage();
        return 1;
    }
    for (qsizetype i = 2; i < args.size(); ++i) {
        if ((args[i] == QLatin1String("-c") || args[i] == QLatin1String("--config")) && i + 1 < args.size())
            configPath = args[++i];
        else if (args[i] == QLatin1String("--disable-color"))
            colour = false;
        else if ((args[i] == QLatin1String("-D") || args[i] == QLatin1String("-C")) && i + 1 < args.size())
            ++i;
        else {
            std::fprintf(stderr, "Error: unknown flag: %s\n", qPrintable(args[i]));
            return 1;
        }
    }
    if (configPath.isEmpty())
        configPath = QStringLiteral("config.json");

    Misbehaviour misbehaviour;
    QString envError;
    if (!Misbehaviour::fromEnvironment(&misbehaviour, &envError)) {
        // A mistake in the test, not a behaviour of the core: a code of its own.
        std::fprintf(stderr, "fake core: %s\n", qPrintable(envError));
        return 97;
    }

#ifdef __linux__
    // The kernel does this at exec for a core with file capabilities: the client's death no longer ends it.
    if (misbehaviour.outliveClient)
        ::prctl(PR_SET_PDEATHSIG, 0);
#endif

    if (!watchStopRequests(misbehaviour.closeMs, misbehaviour.ignoreTerminate))
        return 98;
    // Where the tests learn which cores ran (on Linux a shell wrapper records them; Windows has none).
    if (const QString pids = qEnvironmentVariable("FAKE_CORE_PID_FILE"); !pids.isEmpty()) {
        QFile file(pids);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    }

    FakeCore core(misbehaviour, colour);
    if (const auto fatal = core.load(configPath)) {
        core.printFatal(*fatal);
        return 1;
    }

    if (misbehaviour.exitCode || !misbehaviour.fatal.isEmpty()) {
        // A core that fails (or ends) during start: no controller, just its last words.
        QTimer::singleShot(misbehaviour.exitDelayMs, Qt::PreciseTimer, &core, [&core, &misbehaviour] {
            core.writeRaw(STDOUT_FILENO, misbehaviour.extraStdout);
            core.writeRaw(STDERR_FILENO, misbehaviour.extraStderr);
            if (!misbehaviour.fatal.isEmpty()) {
                core.printFatal(QString::fromUtf8(misbehaviour.fatal));
                std::_Exit(1);
            }
            std::_Exit(misbehaviour.exitCode.value_or(0));
        });
        return app.exec();
    }

    if (const auto fatal = core.start()) {
        core.printFatal(*fatal);
        return 1;
    }
    return app.exec();
}
