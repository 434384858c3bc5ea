#pragma once

#include "core_files.h"
#include "platform_vpn_delegate.h"
#include "timing.h"

#include <QString>

#include <memory>
#include <optional>

class QFile;
class QProcess;

namespace varazoz {

// Runs the tunnel core as a child process: finds its executable (core_location.h), writes the prepared
// configuration to an owner-only file in the user's private run-time folder (core_files.h), starts
// "<core> run -c <file>", copies the core's output lines (core_output.h) to the debug output and to a log file,
// decides when the tunnel counts as up (the core survived the settle time), turns the core's exit into a
// status, and ends the core on request or, through endForExit(), when the client itself is told to terminate
// (the client watches its own termination requests).
//
// At most one core runs at a time and none is ever left untracked: `start` ends every core the engine still
// knows of before it spawns a new one (the current one, without reporting its exit, and any that an earlier
// `stop()` is still ending: two cores would fight over the controller port), a superseded start ends the core
// it started, and on every way the client ends the platform layer takes the core down with it. `stop()` ends
// every core too and reports `disconnected` only once none is left; it is also the quit path: the tray awaits
// it before the client goes.
//
// The configuration and the log are removed when the engine is disposed (at quit), and when a new engine
// finds them left by a client that was killed.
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
        CoreController controller = CoreController::forThisRun(); // written into every configuration
    };

    explicit DesktopVpnEngine(QObject *parent = nullptr);
    explicit DesktopVpnEngine(Options options, QObject *parent = nullptr);
    // Disposes the engine if that has not happened; never waits for a core.
    ~DesktopVpnEngine() override;

    // Fails with EngineFileError when the configuration or the log file cannot be written; every other
    // outcome is a status.
    QCoro::Task<> start(TunnelConfig config) override;
    QCoro::Task<> stop() override;
    void dispose() override;
    // The client ends on its own termination request: the current core is asked to end and killed when it
    // has not within the grace time, and the configuration and the log are removed. Nothing is reported;
    // the caller ends the client afterwards. Once.
    QCoro::Task<> endForExit();

    // The last line of the core's error output that looked like an error, since the last start.
    const std::optional<QString> &lastErrorLine() const { return m_lastErrorLine; }
    bool hasCore() const override { return m_process != nullptr; }
    QString configPath() const;
    QString logPath() const;
    // Linux: the record of the running core.
    QString recordPath() const;


Q_SIGNALS:
    // The check for a core left behind by an earlier run has finished: that core has ended, there was none,
    // or it did not end even when killed (then every start reports an error until it has).
    void leftoverCoreSettled();

private:
    struct Run;
    using RunPtr = std::shared_ptr<Run>;

    QProcess *createProcess(const RunPtr &run, const QString &program);
    void readOutput(const RunPtr &run, bool errorChannel);
    void flushPartialLines(const RunPtr &run);
    void handleLine(const RunPtr &run, bool errorChannel, const QString &line);
    void onExit(const RunPtr &run, int exitCode);
    QCoro::Task<> endCore(RunPtr run);
    // Ends, one after the other, every core started by this engine that still runs.
    QCoro::Task<> endEveryCore();
    void abandon(const RunPtr &run);
    void collectEndedProcesses();
    void openLog(const RunPtr &run);
    void closeLog();
    void recordCore(const RunPtr &run);
    void dropCoreRecord(const Run *run);
    // The tunnel could not be created (`tunnelNotCreated`), or else the core's own line (`coreError`).
    static Outcome humanError(const QString &line);

    Options m_options;
    CoreFiles m_files;
    LeftoverCoreCheck m_leftover;
    const Run *m_recordOwner = nullptr; // the run whose core the record names
    RunPtr m_process; // the core this engine currently owns
    QList<RunPtr> m_runs; // every start whose process may still run, m_process included
    std::unique_ptr<QFile> m_logSink;
    const Run *m_logOwner = nullptr; // the run whose output the open log holds
    std::optional<QString> m_lastErrorLine;
    // Bumped by every start, stop and dispose: a start or stop that finds it changed after a wait has been
    // overtaken by a newer call and leaves the files, the log and the reports to it.
    quint64 m_generation = 0;
    bool m_endingForExit = false;
};

} // namespace varazoz
