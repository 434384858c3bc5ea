#include "desktop_vpn_engine.h"

#include "core_config.h"
#include "core_location.h"
#include "core_output.h"
#include "logging.h"
#include "platform/core_child.h"
#include "signal_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>

#include <QCoroProcess>
#include <QCoroTimer>

#include <utility>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <unistd.h>
#endif

namespace varazoz {

namespace {

const QString kAutoLocation = QStringLiteral("Авто");

bool isRunning(const QPointer<QProcess> &process)
{
    return process && process->state() != QProcess::NotRunning;
}

// Waits for the process to end, at most `timeout`; true when it has ended. A process object destroyed
// meanwhile ends the wait too.
QCoro::Task<bool> waitForExit(QPointer<QProcess> process, milliseconds timeout)
{
    if (!isRunning(process))
        co_return true;
    const SignalWait outcome = co_await waitForSignal(process.data(), &QProcess::finished, timeout);
    co_return outcome != SignalWait::TimedOut || !isRunning(process);
}

// A killed core has no exit code of its own; it counts as failed with the negated signal number.
int coreExitCode(int exitCode, QProcess::ExitStatus status)
{
    if (status == QProcess::NormalExit)
        return exitCode;
#ifdef Q_OS_WIN
    return exitCode != 0 ? exitCode : -1;
#else
    return exitCode != 0 ? -exitCode : -1;
#endif
}

} // namespace

// One start of the core: its process, the platform's hold on it, and its output channels.
struct DesktopVpnEngine::Run
{
    quint64 generation = 0;
    QPointer<QProcess> process;
    platform::CoreChild child;
    bool started = false;
    bool exited = false;
    CoreOutputLines out;
    CoreOutputLines err;
#ifdef Q_OS_WIN
    platform::CoreCreation creation;
    Q_PROCESS_INFORMATION *processInformation = nullptr;
#endif
};

DesktopVpnEngine::DesktopVpnEngine(QObject *parent)
    : DesktopVpnEngine(Options {}, parent)
{ }

DesktopVpnEngine::DesktopVpnEngine(Options options, QObject *parent)
    : PlatformVpnDelegate(parent)
    , m_options(std::move(options))
    , m_files(m_options.tempDir)
    , m_leftover(&m_files, m_options.timing)
{
    if (m_options.executableDir.isEmpty())
        m_options.executableDir = QCoreApplication::applicationDirPath();
    if (m_options.workingDir.isEmpty())
        m_options.workingDir = QDir::currentPath();
    connect(&m_leftover, &LeftoverCoreCheck::settled, this, &DesktopVpnEngine::leftoverCoreSettled);
    if (!m_files.hasFolder())
        return; // every start reports it
    // First, a core that a killed client left running (it reads the configuration removed below).
    m_leftover.start();
    // A configuration and a log left behind by a client that was killed: one client runs per user, so no core
    // of ours reads them any more, and the configuration holds the tunnel's credentials.
    if (QFile::exists(configPath())) {
        qCDebug(lcCore) << "[sing-box] removing a configuration left by an earlier run";
        m_files.deleteConfig();
    }
    m_files.removeLog();
}

DesktopVpnEngine::~DesktopVpnEngine()
{
    dispose();
    // Every process goes with the engine, now: one left to delete itself later is never deleted when no
    // event loop runs after (the client's exit), and a core that is not tracked must not live on. One that
    // still runs (or starts) is killed first; a killed child ends at once, so the wait only reaps it and is
    // bounded anyway. Waits for a process's exit end when it is deleted (waitForExit).
    const auto processes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : processes) {
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
        delete process;
    }
}

QString DesktopVpnEngine::configPath() const
{
    return m_files.configPath();
}

QString DesktopVpnEngine::logPath() const
{
    return m_files.logPath();
}

QString DesktopVpnEngine::recordPath() const
{
    return m_files.recordPath();
}

QCoro::Task<> DesktopVpnEngine::start(TunnelConfig config)
{
    if (isDisposed())
        co_return;
    QPointer<DesktopVpnEngine> self(this);
    const quint64 generation = ++m_generation;
    collectEndedProcesses();

    report(status().copyWith(VpnStage::connecting));
    m_lastErrorLine.reset();

    // A core left by an earlier run may still hold the tunnel: this start waits until that is settled. No
    // time-out of its own: the ending is bounded by its own waits, and a start that gave up first would run a
    // second core beside one that still runs.
    if (m_leftover.pending()) {
        co_await waitForSignal(this, &DesktopVpnEngine::leftoverCoreSettled);
        if (!self || generation != m_generation)
            co_return;
    }
    if (const qint64 leftoverPid = m_leftover.stubbornPid()) {
        const bool gone = co_await m_leftover.gone();
        if (!self || generation != m_generation)
            co_return;
        if (!gone) {
            report(status().copyWith(VpnStage::error,
                { .error = Outcome(Outcome::Code::coreStartFailed,
                      { QStringLiteral("the core %1 that an earlier run left does not end").arg(leftoverPid) }) }));
            co_return;
        }
    }

    // Every core that still runs is ended first (its exit is not reported): the current one, and any that an
    // earlier stop() is still ending. The engine never leaves a core running that it no longer tracks, and
    // never runs two.
    m_process.reset();
    co_await endEveryCore();
    if (!self || generation != m_generation)
        co_return;

    const std::optional<QString> binary = findCoreExecutable(m_options.executableDir, m_options.workingDir);
    if (!binary) {
        report(status().copyWith(
            VpnStage::error, { .error = Outcome(Outcome::Code::coreNotFound, { corePlatformWord() }) }));
        co_return;
    }

    m_files.writeConfig(prepareCoreConfig(config.text, config.location, m_options.controller));

    auto run = std::make_shared<Run>();
    run->generation = generation;
    openLog(run);

    // The process becomes the engine's `process` in its `started` handler, at the moment it runs, so that
    // no output or exit of it can arrive before the engine owns it.
    QPointer<QProcess> process = createProcess(run, *binary);
    process->start(QIODevice::ReadOnly);
    // `started`, or `errorOccurred` on a failed start, each followed by a state change; the wait takes no
    // signal arguments, so the private signal's tag is never bound (QCoro's own signal wait binds it).
    while (process && process->state() == QProcess::Starting)
        co_await waitForSignal(process.data(), &QProcess::stateChanged);
    if (!self)
        co_return;

    if (!run->started) {
        const QString reason = process ? process->errorString() : QString();
        if (generation != m_generation)
            co_return; // a newer start or stop owns the files and the reports now
        m_files.deleteConfig();
        closeLog();
        report(status().copyWith(VpnStage::error, { .error = Outcome(Outcome::Code::coreStartFailed, { reason }) }));
        co_return;
    }
    if (generation != m_generation)
        co_return; // overtaken: its `started` handler has ended the core again

    // Precise: a coarse timer may fire up to 5 % (45 ms) late, all of it added to every connect.
    QTimer settle;
    settle.setSingleShot(true);
    settle.setTimerType(Qt::PreciseTimer);
    settle.start(m_options.timing.engineSettle);
    co_await settle;
    if (!self)
        co_return;
    if (!run->exited && m_process == run)
        report(status().copyWith(VpnStage::connected, { .location = kAutoLocation }));
}

QCoro::Task<> DesktopVpnEngine::stop()
{
    QPointer<DesktopVpnEngine> self(this);
    const quint64 generation = ++m_generation;
    m_process.reset();
    co_await endEveryCore();
    if (!self || generation != m_generation)
        co_return; // a newer start or stop has taken over
    m_files.deleteConfig();
    closeLog();
    collectEndedProcesses();
    report(kDefaultVpnStatus);
}

void DesktopVpnEngine::dispose()
{
    if (isDisposed())
        return;
    ++m_generation;
    m_process.reset();
    // Also a core that a stop() is still ending.
    for (const RunPtr &run : std::as_const(m_runs)) {
        if (isRunning(run->process)) {
            run->child.requestStop();
            run->child.kill();
        }
        dropCoreRecord(run.get());
    }
    m_runs.clear();
    m_files.deleteConfig();
    closeLog();
    // The client is ending: its log goes like the configuration (a core's failure is shown in the client).
    m_files.removeLog();
    markDisposed();
}

QCoro::Task<> DesktopVpnEngine::endForExit()
{
    if (m_endingForExit)
        co_return;
    m_endingForExit = true;
    ++m_generation;
    QPointer<DesktopVpnEngine> self(this);
    const QString configFile = configPath();
    const QString logFile = logPath();
    if (RunPtr run = std::exchange(m_process, nullptr); run && isRunning(run->process)) {
        run->child.requestStop();
        // The grace time is a bound: a core that ends sooner does not keep the client waiting.
        if (!co_await waitForExit(run->process, m_options.timing.appTerminateGrace) && isRunning(run->process))
            run->child.kill();
        if (self)
            dropCoreRecord(run.get());
    }
    QFile::remove(configFile); // a failure to delete is ignored
    // The client ends: the log goes too, closed first (an open file cannot be removed on Windows).
    if (self)
        closeLog();
    QFile::remove(logFile);
}

QProcess *DesktopVpnEngine::createProcess(const RunPtr &run, const QString &program)
{
    auto *process = new QProcess(this);
    run->process = process;
    m_runs.append(run);
    process->setProgram(program);
    process->setArguments({ QStringLiteral("run"), QStringLiteral("-c"), configPath() });
    process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process->setCreateProcessArgumentsModifier([run](QProcess::CreateProcessArguments *args) {
        run->creation = platform::prepareCoreCreation(args->flags, args->startupInfo);
        run->processInformation = args->processInformation;
    });
#else
    process->setChildProcessModifier(
        [parent = std::int64_t(::getpid())] { platform::prepareCoreChildAfterFork(parent); });
#endif

    connect(process, &QProcess::started, this, [this, run] {
        run->started = true;
        std::string error;
#ifdef Q_OS_WIN
        const Q_PROCESS_INFORMATION *info = run->processInformation;
        const bool adopted = info
            && run->child.adopt(
                { info->hProcess, info->hThread, std::uint32_t(info->dwProcessId) }, run->creation, &error);
#else
        const bool adopted = run->process && run->child.adopt({ run->process->processId() }, &error);
#endif
        if (!adopted)
            qCWarning(lcConnection).noquote() << "core process not fully adopted:" << QString::fromStdString(error);
        if (run->generation == m_generation) {
            m_process = run;
            recordCore(run);
        } else
            abandon(run); // overtaken while it was starting: it must not live on untracked
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, run] { readOutput(run, false); });
    connect(process, &QProcess::readyReadStandardError, this, [this, run] { readOutput(run, true); });
    connect(process, &QProcess::finished, this,
        [this, run](int exitCode, QProcess::ExitStatus status) { onExit(run, coreExitCode(exitCode, status)); });
    return process;
}

void DesktopVpnEngine::readOutput(const RunPtr &run, bool errorChannel)
{
    if (!run->process)
        return;
    const QByteArray data = errorChannel ? run->process->readAllStandardError() : run->process->readAllStandardOutput();
    const QStringList lines = (errorChannel ? run->err : run->out).feed(data);
    for (const QString &line : lines)
        handleLine(run, errorChannel, line);
}

void DesktopVpnEngine::flushPartialLines(const RunPtr &run)
{
    readOutput(run, false);
    readOutput(run, true);
    for (const QString &line : run->out.finish())
        handleLine(run, false, line);
    for (const QString &line : run->err.finish())
        handleLine(run, true, line);
}

void DesktopVpnEngine::handleLine(const RunPtr &run, bool errorChannel, const QString &line)
{
    qCDebug(lcCore).noquote().nospace() << (errorChannel ? "[sing-box:err] " : "[sing-box] ") << line;
    // A superseded core's late lines go neither into the newer core's log nor into its error text.
    if (m_logSink && m_logOwner == run.get())
        m_logSink->write(line.toUtf8() + '\n'); // unbuffered: the log is readable while the core runs
    if (errorChannel && run->generation == m_generation && looksLikeCoreError(line))
        m_lastErrorLine = line;
}

void DesktopVpnEngine::onExit(const RunPtr &run, int exitCode)
{
    flushPartialLines(run);
    run->exited = true;
    dropCoreRecord(run.get());
    if (m_logOwner == run.get())
        closeLog();
    if (m_process != run)
        return; // stopped or replaced: its exit is not reported
    m_process.reset();
    m_files.deleteConfig();
    if (exitCode != 0) {
        const Outcome outcome = m_lastErrorLine ? humanError(*m_lastErrorLine)
                                                : Outcome(Outcome::Code::coreExited, { QString::number(exitCode) });
        report(status().copyWith(VpnStage::error, { .error = outcome }));
    } else {
        report(status().copyWith(VpnStage::disconnected));
    }
}

QCoro::Task<> DesktopVpnEngine::endCore(RunPtr run)
{
    const QPointer<QProcess> process = run->process;
    if (!isRunning(process))
        co_return;
    const Timing timing = m_options.timing;
    // When the stop request cannot even be sent there is nothing to wait for.
    if (run->child.requestStop() && co_await waitForExit(process, timing.stopAfterTerminate))
        co_return;
    if (!isRunning(process))
        co_return;
    run->child.kill();
    co_await waitForExit(process, timing.stopAfterKill); // a second time-out is ignored
}

QCoro::Task<> DesktopVpnEngine::endEveryCore()
{
    QPointer<DesktopVpnEngine> self(this);
    m_runs.removeIf([](const RunPtr &run) { return !isRunning(run->process); });
    // A snapshot: no core can be added meanwhile (only a start adds one, after this wait, and a start or stop
    // that overtakes this one makes its caller give up).
    const QList<RunPtr> runs = m_runs;
    for (const RunPtr &run : runs) {
        co_await endCore(run);
        if (!self)
            co_return;
    }
}

void DesktopVpnEngine::abandon(const RunPtr &run)
{
    if (isRunning(run->process)) {
        run->child.requestStop();
        run->child.kill();
    }
}

void DesktopVpnEngine::collectEndedProcesses()
{
    // Not from the exit handler: a wait for that exit is queued behind the `finished` signal, and a deletion
    // posted there would overtake it. Posted from here, the deletion comes after every queued wait.
    m_runs.removeIf([](const RunPtr &run) { return !isRunning(run->process); });
    const auto processes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : processes) {
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
    }
}

void DesktopVpnEngine::openLog(const RunPtr &run)
{
    closeLog();
    m_logSink = m_files.createLog();
    m_logOwner = run.get();
    qCDebug(lcCore).noquote() << "[sing-box] лог:" << logPath();
}

void DesktopVpnEngine::closeLog()
{
    std::unique_ptr<QFile> sink = std::move(m_logSink);
    m_logOwner = nullptr;
    if (sink) {
        sink->flush(); // failures are ignored
        sink->close();
    }
}

void DesktopVpnEngine::recordCore(const RunPtr &run)
{
    if (!run->process)
        return;
    if (const std::error_code error = m_files.recordCore(run->process->processId()))
        qCWarning(lcConnection).noquote() << "cannot record the core:" << QString::fromStdString(error.message());
    else
        m_recordOwner = run.get();
}

void DesktopVpnEngine::dropCoreRecord(const Run *run)
{
    if (!run || m_recordOwner != run)
        return;
    m_recordOwner = nullptr;
    m_files.removeRecord();
}

Outcome DesktopVpnEngine::humanError(const QString &line)
{
    if (line.contains(QLatin1String("wintun")) || line.toLower().contains(QLatin1String("access is denied"))
        || line.contains(QLatin1String("configure tun"))) {
        return Outcome(Outcome::Code::tunnelNotCreated);
    }
    return Outcome(Outcome::Code::coreError, { line });
}

} // namespace varazoz
