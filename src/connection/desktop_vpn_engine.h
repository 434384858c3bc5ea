#pragma once

#include "outcome.h"
#include "platform_vpn_delegate.h"
#include "timing.h"

#include <QString>

#include <memory>
#include <optional>

class QFile;
class QProcess;
class QSocketNotifier;

namespace varazoz {

namespace platform {
class LeftoverCore;
}

// A file the engine has to write before the core can start could not be written (`noPrivateFolder`,
// `fileNotWritten`, `fileNotOpened`). `start` fails with it; the caller turns it into a status.
class EngineFileError : public OutcomeException
{
public:
    using OutcomeException::OutcomeException;
};

// Runs the tunnel core as a child process: finds its executable, writes the prepared configuration to an
// owner-only file in the user's private run-time folder, starts "<core> run -c <file>", copies the core's output lines
// to the debug output and to a log file, decides when the tunnel counts as up (the core survived the settle time),
// turns the core's exit into a status, and ends the core on request or when the client itself is told to terminate
// (SIGINT/SIGTERM, or the console control events on Windows).
//
// At most one core runs at a time and none is ever left untracked: `start` ends every core the engine still
// knows of before it spawns a new one (the current one, without reporting its exit, and any that an earlier
// `stop()` is still ending: two cores would fight over the controller port), a superseded start ends the core
// it started, and on every way the client ends the platform layer takes the core down with it. `stop()` ends
// every core too and reports `disconnected` only once none is left; it is also the quit path: the tray awaits
// it before the client goes.
//
// The run-time folder belongs to the user alone (Linux: $XDG_RUNTIME_DIR, else a private folder under the
// user's own cache; Windows: the user's %TEMP%): nobody else can read the configuration, or plant a file
// under its name first. The configuration and the log are removed when the engine is disposed
// (at quit), and when a new engine finds them left by a client that was killed.
//
// On Linux the engine also keeps a record of the running core (pid and start time), and a new engine ends a
// core that a killed client left running (asked, then killed, as its own cores). A start waits until that is
// settled, however long it takes, and never runs a core beside the leftover: when the leftover has not ended
// even after it was killed, the start reports an error, and each later start first looks again (and kills it
// again) before it runs a core. The record is removed once the leftover has ended, unless a newer core's
// record has taken its place.
class DesktopVpnEngine : public PlatformVpnDelegate
{
    Q_OBJECT
public:
    struct Options
    {
        Timing timing;
        QString executableDir; // empty: the folder of the running executable
        QString workingDir; // empty: the current working directory
        QString tempDir; // where the core's files live; empty: the user's private run-time folder
    };

    explicit DesktopVpnEngine(QObject *parent = nullptr);
    explicit DesktopVpnEngine(Options options, QObject *parent = nullptr);
    // Disposes the engine if that has not happened; never waits for a core.
    ~DesktopVpnEngine() override;

    // Fails with EngineFileError when the configuration or the log file cannot be written; every other
    // outcome is a status.
    QCoro::Task<> start(QString config) override;
    QCoro::Task<> stop() override;
    void dispose() override;

    // The last line of the core's error output that looked like an error, since the last start.
    const std::optional<QString> &lastErrorLine() const { return m_lastErrorLine; }
    bool hasCore() const override { return m_process != nullptr; }
    QString configPath() const;
    QString logPath() const;
    // Linux: the record of the running core.
    QString recordPath() const;

    // "linux" / "windows": the platform folder under assets/bin.
    static QString platformWord();
    // "sing-box" / "sing-box.exe".
    static QString coreFileName();
    // The folder under "data/" beside the executable that holds the packaged assets.
    static QString packagedAssetFolder();

Q_SIGNALS:
    // The check for a core left behind by an earlier run has finished: that core has ended, there was none,
    // or it did not end even when killed (then every start reports an error until it has).
    void leftoverCoreSettled();

private:
    struct Run;
    using RunPtr = std::shared_ptr<Run>;

    std::optional<QString> _resolveBinary() const;
    void _pipe(const RunPtr &run, bool errorChannel);
    void _flushPartialLines(const RunPtr &run);
    void _handleLine(const RunPtr &run, bool errorChannel, QString line);
    void _onExit(const RunPtr &run, int exitCode);
    void _closeLog();
    void _installSignalHandlers();
    void _removeSignalHandlers();
    QCoro::Task<> _onAppTerminate();
    // The tunnel could not be created (`tunnelNotCreated`), or else the core's own line (`coreError`).
    static Outcome _humanError(const QString &line);
    void _emit(VpnStatus status);

    QProcess *_createProcess(const RunPtr &run, const QString &program);
    QCoro::Task<> _endCore(RunPtr run);
    // Ends, one after the other, every core started by this engine that still runs.
    QCoro::Task<> _endEveryCore();
    void _abandon(const RunPtr &run);
    void _collectEndedProcesses();
    void _deleteConfig();
    void _openLog(const RunPtr &run);
    QCoro::Task<> _endLeftoverCore();
    // Whether no leftover core runs any more: a leftover that did not end is killed again and given the
    // time a kill gets.
    QCoro::Task<bool> leftoverCoreGone();
    void _recordCore(const RunPtr &run);
    void _dropCoreRecord(const Run *run);

    Options m_options;
    QString m_folderError; // why there is no run-time folder, when there is none
    bool m_leftoverCheckPending = false;
    std::shared_ptr<platform::LeftoverCore> m_leftover; // a leftover core that did not end when killed
    const Run *m_recordOwner = nullptr; // the run whose core the record names
    RunPtr m_process; // the core this engine currently owns
    QList<RunPtr> m_runs; // every start whose process may still run, m_process included
    std::unique_ptr<QFile> m_logSink;
    const Run *m_logOwner = nullptr; // the run whose output the open log holds
    std::optional<QString> m_lastErrorLine;
    // Bumped by every start, stop and dispose: a start or stop that finds it changed after a wait has been
    // overtaken by a newer call and leaves the files, the log and the reports to it.
    quint64 m_generation = 0;
    bool m_signalsSubscribed = false; // the client's SIGINT and SIGTERM (console control events on Windows)
    QSocketNotifier *m_terminationNotifier = nullptr;
    bool m_terminating = false;
};

} // namespace varazoz
