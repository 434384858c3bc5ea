#include "desktop_vpn_engine.h"

#include "logging.h"
#include "platform/core_child.h"
#include "platform/leftover_core.h"
#include "platform/os_info.h"
#include "platform/owner_only_file.h"
#include "platform/private_folder.h"
#include "platform/termination_signals.h"
#include "signal_wait.h"
#include "singbox_migrate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>

#include <QCoroProcess>
#include <QCoroTimer>

#include <filesystem>
#include <utility>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <unistd.h>
#endif

#ifndef VARAZOZ_ASSET_FOLDER
#define VARAZOZ_ASSET_FOLDER "varazoz_assets"
#endif

namespace varazoz {

namespace {

const QString kConfigFileName = QStringLiteral("varazoz_singbox.json");
const QString kLogFileName = QStringLiteral("varazoz-singbox.log");
const QString kRecordFileName = QStringLiteral("varazoz-singbox.pid");
const QString kAutoLocation = QStringLiteral("Авто");

std::filesystem::path toNativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Removes ANSI escape sequences (the core colours its FATAL and ERROR lines even when its output is a pipe):
// CSI sequences (ESC [ ... final, or the one-character CSI U+009B), OSC and the other string sequences up to
// BEL or ESC \, and the two- and three-character escapes.
QString stripAnsi(const QString &line)
{
    const qsizetype n = line.size();
    if (!line.contains(QChar(0x1B)) && !line.contains(QChar(0x9B)))
        return line;
    QString out;
    out.reserve(n);
    const auto at = [&line](qsizetype i) { return line.at(i).unicode(); };
    const auto skipCsi = [&](qsizetype j) {
        while (j < n && at(j) >= 0x30 && at(j) <= 0x3F)
            ++j;
        while (j < n && at(j) >= 0x20 && at(j) <= 0x2F)
            ++j;
        if (j < n && at(j) >= 0x40 && at(j) <= 0x7E)
            ++j;
        return j;
    };
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = at(i);
        if (c == 0x9B) {
            i = skipCsi(i + 1);
            continue;
        }
        if (c != 0x1B) {
            out.append(line.at(i));
            ++i;
            continue;
        }
        if (i + 1 >= n) { // a lone ESC at the end
            ++i;
            continue;
        }
        const char16_t kind = at(i + 1);
        if (kind == u'[') {
            i = skipCsi(i + 2);
        } else if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
            qsizetype j = i + 2;
            while (j < n) {
                if (at(j) == 0x07) {
                    ++j;
                    break;
                }
                if (at(j) == 0x1B && j + 1 < n && at(j + 1) == u'\\') {
                    j += 2;
                    break;
                }
                ++j;
            }
            i = j;
        } else if (kind >= 0x20 && kind <= 0x2F) { // ESC, intermediates, final (e.g. ESC ( B)
            qsizetype j = i + 1;
            while (j < n && at(j) >= 0x20 && at(j) <= 0x2F)
                ++j;
            i = j < n ? j + 1 : j;
        } else {
            i += 2;
        }
    }
    return out;
}

bool looksLikeError(const QString &line)
{
    return line.contains(QLatin1String("FATAL")) || line.contains(QLatin1String("ERROR"))
        || line.contains(QLatin1String("panic"));
}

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

#ifndef Q_OS_WIN
// Waits until a core that is not the client's child has ended, at most `limit`; true when it has. It cannot be
// waited for like a child: its end is looked at every few milliseconds.
QCoro::Task<bool> waitUntilEnded(const platform::LeftoverCore *core, milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!core->hasEnded()) {
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await QCoro::sleepFor(10ms);
    }
    co_return true;
}
#endif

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

// Splits one output channel into lines at LF, CRLF and CR, also when a CRLF is cut between two reads. The
// split works on bytes (a line end never occurs inside a UTF-8 sequence); each line is then decoded on its
// own, with malformed UTF-8 becoming U+FFFD.
class LineReader
{
public:
    template <typename OnLine> void feed(const QByteArray &data, OnLine &&onLine)
    {
        const qsizetype n = data.size();
        if (n == 0)
            return;
        qsizetype i = 0;
        if (m_afterCr && data.at(0) == '\n')
            i = 1;
        m_afterCr = false;
        qsizetype start = i;
        for (; i < n; ++i) {
            const char c = data.at(i);
            if (c != '\n' && c != '\r')
                continue;
            m_pending.append(data.constData() + start, i - start);
            onLine(take());
            if (c == '\r') {
                if (i + 1 < n) {
                    if (data.at(i + 1) == '\n')
                        ++i;
                } else {
                    m_afterCr = true;
                }
            }
            start = i + 1;
        }
        m_pending.append(data.constData() + start, n - start);
    }

    // The output has ended: an unterminated last line is still a line.
    template <typename OnLine> void finish(OnLine &&onLine)
    {
        m_afterCr = false;
        if (!m_pending.isEmpty())
            onLine(take());
    }

private:
    QString take()
    {
        QString line = QString::fromUtf8(m_pending);
        m_pending.clear();
        return line;
    }

    QByteArray m_pending;
    bool m_afterCr = false;
};

} // namespace

// One start of the core: its process, the platform's hold on it, and its output readers.
struct DesktopVpnEngine::Run
{
    quint64 generation = 0;
    QPointer<QProcess> process;
    platform::CoreChild child;
    bool started = false;
    bool exited = false;
    LineReader out;
    LineReader err;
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
{
    if (m_options.executableDir.isEmpty())
        m_options.executableDir = QCoreApplication::applicationDirPath();
    if (m_options.workingDir.isEmpty())
        m_options.workingDir = QDir::currentPath();
    if (m_options.tempDir.isEmpty()) {
        std::error_code error;
        const std::filesystem::path folder = platform::userRuntimeFolder(error);
        if (error) {
            m_folderError = QString::fromStdString(error.message());
            qCWarning(lcConnection).noquote() << "no private folder for the core's files:" << m_folderError;
            return;
        }
#ifdef Q_OS_WIN
        m_options.tempDir = QDir::fromNativeSeparators(QString::fromStdWString(folder.wstring()));
#else
        m_options.tempDir = QFile::decodeName(folder.c_str());
#endif
    }
#ifndef Q_OS_WIN
    // First, a core that a killed client left running (it reads the configuration removed below).
    m_leftoverCheckPending = true;
    _endLeftoverCore(); // reports through leftoverCoreSettled(); it throws nothing
#endif
    // A configuration and a log left behind by a client that was killed: one client runs per user, so no core
    // of ours reads them any more, and the configuration holds the tunnel's credentials.
    if (QFile::exists(configPath())) {
        qCDebug(lcCore) << "[sing-box] removing a configuration left by an earlier run";
        _deleteConfig();
    }
    QFile::remove(logPath());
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

QString DesktopVpnEngine::platformWord()
{
    return QString::fromStdString(platform::deviceOsWord());
}

QString DesktopVpnEngine::coreFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("sing-box.exe");
#else
    return QStringLiteral("sing-box");
#endif
}

QString DesktopVpnEngine::packagedAssetFolder()
{
    return QStringLiteral(VARAZOZ_ASSET_FOLDER);
}

QString DesktopVpnEngine::configPath() const
{
    return m_options.tempDir + u'/' + kConfigFileName;
}

QString DesktopVpnEngine::logPath() const
{
    return m_options.tempDir + u'/' + kLogFileName;
}

QString DesktopVpnEngine::recordPath() const
{
    return m_options.tempDir + u'/' + kRecordFileName;
}

QCoro::Task<> DesktopVpnEngine::start(QString config)
{
    if (isDisposed())
        co_return;
    QPointer<DesktopVpnEngine> self(this);
    const quint64 generation = ++m_generation;
    _collectEndedProcesses();

    _emit(status().copyWith(VpnStage::connecting));
    m_lastErrorLine.reset();

    // A core left by an earlier run may still hold the tunnel: this start waits until that is settled. No
    // time-out of its own: the ending is bounded by its own waits, and a start that gave up first would run a
    // second core beside one that still runs.
    if (m_leftoverCheckPending) {
        co_await waitForSignal(this, &DesktopVpnEngine::leftoverCoreSettled);
        if (!self || generation != m_generation)
            co_return;
    }
#ifndef Q_OS_WIN
    if (m_leftover) {
        const qint64 leftoverPid = m_leftover->pid();
        const bool gone = co_await leftoverCoreGone();
        if (!self || generation != m_generation)
            co_return;
        if (!gone) {
            _emit(status().copyWith(VpnStage::error,
                { .error = Outcome(Outcome::Code::coreStartFailed,
                      { QStringLiteral("the core %1 that an earlier run left does not end").arg(leftoverPid) }) }));
            co_return;
        }
    }
#endif

    // Every core that still runs is ended first (its exit is not reported): the current one, and any that an
    // earlier stop() is still ending. The engine never leaves a core running that it no longer tracks, and
    // never runs two.
    m_process.reset();
    co_await _endEveryCore();
    if (!self || generation != m_generation)
        co_return;

    const std::optional<QString> binary = _resolveBinary();
    if (!binary) {
        _emit(status().copyWith(
            VpnStage::error, { .error = Outcome(Outcome::Code::coreNotFound, { platformWord() }) }));
        co_return;
    }

    _installSignalHandlers();

    if (!m_folderError.isEmpty())
        throw EngineFileError(Outcome(Outcome::Code::noPrivateFolder, { m_folderError }));
    const QString configFile = configPath();
    const QByteArray prepared = migrateSingboxConfig(config).toUtf8();
    if (const std::error_code ec = platform::writeOwnerOnlyFile(
            toNativePath(configFile), std::string_view(prepared.constData(), size_t(prepared.size())))) {
        throw EngineFileError(Outcome(Outcome::Code::fileNotWritten,
            { QDir::toNativeSeparators(configFile), QString::fromStdString(ec.message()) }));
    }

    auto run = std::make_shared<Run>();
    run->generation = generation;
    _openLog(run);

    // The process becomes the engine's `process` in its `started` handler, at the moment it runs, so that
    // no output or exit of it can arrive before the engine owns it.
    QPointer<QProcess> process = _createProcess(run, *binary);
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
        _deleteConfig();
        _closeLog();
        _emit(status().copyWith(VpnStage::error, { .error = Outcome(Outcome::Code::coreStartFailed, { reason }) }));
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
        _emit(status().copyWith(VpnStage::connected, { .location = kAutoLocation }));
}

QCoro::Task<> DesktopVpnEngine::stop()
{
    QPointer<DesktopVpnEngine> self(this);
    const quint64 generation = ++m_generation;
    m_process.reset();
    co_await _endEveryCore();
    if (!self || generation != m_generation)
        co_return; // a newer start or stop has taken over
    _deleteConfig();
    _closeLog();
    _collectEndedProcesses();
    _emit(kDefaultVpnStatus);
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
        _dropCoreRecord(run.get());
    }
    m_runs.clear();
    _deleteConfig();
    _removeSignalHandlers();
    _closeLog();
    // The client is ending: its log goes like the configuration (a core's failure is shown in the client).
    if (!m_options.tempDir.isEmpty())
        QFile::remove(logPath());
    markDisposed();
}

std::optional<QString> DesktopVpnEngine::_resolveBinary() const
{
    const QString relative = QStringLiteral("assets/bin/") + platformWord() + u'/' + coreFileName();
    const QStringList candidates {
        QDir(m_options.executableDir).filePath(QStringLiteral("data/") + packagedAssetFolder() + u'/' + relative),
        QDir(m_options.workingDir).filePath(relative),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

QProcess *DesktopVpnEngine::_createProcess(const RunPtr &run, const QString &program)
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
            _recordCore(run);
        } else
            _abandon(run); // overtaken while it was starting: it must not live on untracked
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, run] { _pipe(run, false); });
    connect(process, &QProcess::readyReadStandardError, this, [this, run] { _pipe(run, true); });
    connect(process, &QProcess::finished, this,
        [this, run](int exitCode, QProcess::ExitStatus status) { _onExit(run, coreExitCode(exitCode, status)); });
    return process;
}

void DesktopVpnEngine::_pipe(const RunPtr &run, bool errorChannel)
{
    if (!run->process)
        return;
    const QByteArray data = errorChannel ? run->process->readAllStandardError() : run->process->readAllStandardOutput();
    (errorChannel ? run->err : run->out).feed(data, [&](QString line) {
        _handleLine(run, errorChannel, std::move(line));
    });
}

void DesktopVpnEngine::_flushPartialLines(const RunPtr &run)
{
    _pipe(run, false);
    _pipe(run, true);
    run->out.finish([&](QString line) { _handleLine(run, false, std::move(line)); });
    run->err.finish([&](QString line) { _handleLine(run, true, std::move(line)); });
}

void DesktopVpnEngine::_handleLine(const RunPtr &run, bool errorChannel, QString line)
{
    line = stripAnsi(line);
    qCDebug(lcCore).noquote().nospace() << (errorChannel ? "[sing-box:err] " : "[sing-box] ") << line;
    // A superseded core's late lines go neither into the newer core's log nor into its error text.
    if (m_logSink && m_logOwner == run.get())
        m_logSink->write(line.toUtf8() + '\n'); // unbuffered: the log is readable while the core runs
    if (errorChannel && run->generation == m_generation && looksLikeError(line))
        m_lastErrorLine = line;
}

void DesktopVpnEngine::_onExit(const RunPtr &run, int exitCode)
{
    _flushPartialLines(run);
    run->exited = true;
    _dropCoreRecord(run.get());
    if (m_logOwner == run.get())
        _closeLog();
    if (m_process != run)
        return; // stopped or replaced: its exit is not reported
    m_process.reset();
    _deleteConfig();
    if (exitCode != 0) {
        const Outcome outcome = m_lastErrorLine ? _humanError(*m_lastErrorLine)
                                                : Outcome(Outcome::Code::coreExited, { QString::number(exitCode) });
        _emit(status().copyWith(VpnStage::error, { .error = outcome }));
    } else {
        _emit(status().copyWith(VpnStage::disconnected));
    }
}

QCoro::Task<> DesktopVpnEngine::_endCore(RunPtr run)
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

QCoro::Task<> DesktopVpnEngine::_endEveryCore()
{
    QPointer<DesktopVpnEngine> self(this);
    m_runs.removeIf([](const RunPtr &run) { return !isRunning(run->process); });
    // A snapshot: no core can be added meanwhile (only a start adds one, after this wait, and a start or stop
    // that overtakes this one makes its caller give up).
    const QList<RunPtr> runs = m_runs;
    for (const RunPtr &run : runs) {
        co_await _endCore(run);
        if (!self)
            co_return;
    }
}

void DesktopVpnEngine::_abandon(const RunPtr &run)
{
    if (isRunning(run->process)) {
        run->child.requestStop();
        run->child.kill();
    }
}

void DesktopVpnEngine::_collectEndedProcesses()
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

void DesktopVpnEngine::_deleteConfig()
{
    QFile::remove(configPath()); // a failure to delete is ignored
}

void DesktopVpnEngine::_openLog(const RunPtr &run)
{
    _closeLog();
    const QString path = logPath();
    std::error_code ec;
    const int fd = platform::createOwnerOnlyFile(toNativePath(path), ec);
    auto file = std::make_unique<QFile>();
    if (fd < 0 || !file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const QString reason = fd < 0 ? QString::fromStdString(ec.message()) : file->errorString();
        // The configuration holds the server's secrets: it does not stay behind without a core.
        _deleteConfig();
        throw EngineFileError(Outcome(Outcome::Code::fileNotOpened, { QDir::toNativeSeparators(path), reason }));
    }
    m_logSink = std::move(file);
    m_logOwner = run.get();
    qCDebug(lcCore).noquote() << "[sing-box] лог:" << path;
}

QCoro::Task<> DesktopVpnEngine::_endLeftoverCore()
{
#ifndef Q_OS_WIN
    // With file capabilities the kernel clears the core's parent-death signal at exec, so a client that was
    // killed can leave its core running: it would hold the tunnel and its routes with nobody to end it.
    QPointer<DesktopVpnEngine> self(this);
    const QString record = recordPath();
    const std::shared_ptr<platform::LeftoverCore> core = platform::LeftoverCore::find(toNativePath(record));
    if (!core) {
        // No process of ours runs under it (none, stale, or not a record of ours); nothing has waited yet, so
        // no core of this engine has written one since.
        QFile::remove(record);
    } else {
        qCWarning(lcConnection) << "ending the core" << core->pid() << "that an earlier run left running";
        const Timing timing = m_options.timing;
        bool ended = core->requestStop() && co_await waitUntilEnded(core.get(), timing.stopAfterTerminate);
        if (!ended) {
            core->kill();
            ended = co_await waitUntilEnded(core.get(), timing.stopAfterKill);
        }
        if (!self)
            co_return;
        if (ended) {
            platform::removeCoreRecordOf(toNativePath(record), core->pid(), core->startTime());
        } else {
            qCWarning(lcConnection) << "the core" << core->pid() << "that an earlier run left does not end";
            m_leftover = core;
        }
    }
    m_leftoverCheckPending = false;
    Q_EMIT leftoverCoreSettled();
#else
    co_return;
#endif
}

QCoro::Task<bool> DesktopVpnEngine::leftoverCoreGone()
{
#ifndef Q_OS_WIN
    QPointer<DesktopVpnEngine> self(this);
    const std::shared_ptr<platform::LeftoverCore> core = m_leftover;
    if (!core->hasEnded()) {
        core->kill();
        if (!co_await waitUntilEnded(core.get(), m_options.timing.stopAfterKill))
            co_return false;
    }
    if (self && m_leftover == core) {
        platform::removeCoreRecordOf(toNativePath(recordPath()), core->pid(), core->startTime());
        m_leftover.reset();
    }
    co_return true;
#else
    co_return true;
#endif
}

void DesktopVpnEngine::_recordCore(const RunPtr &run)
{
#ifndef Q_OS_WIN
    if (!run->process)
        return;
    if (const std::error_code error = platform::writeCoreRecord(toNativePath(recordPath()), run->process->processId()))
        qCWarning(lcConnection).noquote() << "cannot record the core:" << QString::fromStdString(error.message());
    else
        m_recordOwner = run.get();
#else
    Q_UNUSED(run);
#endif
}

void DesktopVpnEngine::_dropCoreRecord(const Run *run)
{
    if (!run || m_recordOwner != run)
        return;
    m_recordOwner = nullptr;
    QFile::remove(recordPath());
}

void DesktopVpnEngine::_closeLog()
{
    std::unique_ptr<QFile> sink = std::move(m_logSink);
    m_logOwner = nullptr;
    if (sink) {
        sink->flush(); // failures are ignored
        sink->close();
    }
}

void DesktopVpnEngine::_installSignalHandlers()
{
    if (m_signalsSubscribed)
        return;
#ifdef Q_OS_WIN
    // Called on a system thread: only hands the request to the UI thread. The engine unsubscribes before it
    // dies, and the platform layer does not call back after that.
    m_signalsSubscribed = platform::subscribeTermination(
        [](void *context) {
            auto *engine = static_cast<DesktopVpnEngine *>(context);
            QMetaObject::invokeMethod(
                engine, [engine] { engine->_onAppTerminate(); }, Qt::QueuedConnection);
        },
        this);
#else
    const int fd = platform::subscribeTermination();
    if (fd >= 0) {
        m_signalsSubscribed = true;
        m_terminationNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_terminationNotifier, &QSocketNotifier::activated, this, [this, fd] {
            if (platform::drainTermination(fd) != 0)
                _onAppTerminate(); // never fails; it ends the client
        });
    }
#endif
    if (!m_signalsSubscribed)
        qCWarning(lcConnection) << "cannot watch the client's termination signals";
}

void DesktopVpnEngine::_removeSignalHandlers()
{
    if (!m_signalsSubscribed)
        return;
    delete m_terminationNotifier;
    m_terminationNotifier = nullptr;
#ifdef Q_OS_WIN
    platform::unsubscribeTermination(this);
#else
    platform::unsubscribeTermination();
#endif
    m_signalsSubscribed = false;
}

QCoro::Task<> DesktopVpnEngine::_onAppTerminate()
{
    if (m_terminating)
        co_return;
    m_terminating = true;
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
            _dropCoreRecord(run.get());
    }
    QFile::remove(configFile); // a failure to delete is ignored
    // The client ends: the log goes too, closed first (an open file cannot be removed on Windows).
    if (self)
        _closeLog();
    QFile::remove(logFile);
    QCoreApplication::exit(0);
}

Outcome DesktopVpnEngine::_humanError(const QString &line)
{
    if (line.contains(QLatin1String("wintun")) || line.toLower().contains(QLatin1String("access is denied"))
        || line.contains(QLatin1String("configure tun"))) {
        return Outcome(Outcome::Code::tunnelNotCreated);
    }
    return Outcome(Outcome::Code::coreError, { line });
}

void DesktopVpnEngine::_emit(VpnStatus status)
{
    report(std::move(status));
}

} // namespace varazoz
