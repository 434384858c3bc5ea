#pragma once

#include "outcome.h"
#include "timing.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <string_view>
#include <system_error>

class QFile;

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

// The core's files, in a folder that belongs to the user alone (Linux: $XDG_RUNTIME_DIR, else a private
// folder under the user's own cache; Windows: the user's %TEMP%): nobody else can read the configuration,
// which holds the server's secrets, or plant a file under its name first. The configuration and the log are
// created owner-only from their first byte. On Linux a record of the running core (pid and start time) lets
// the next client end a core that a killed one left running.
class CoreFiles
{
public:
    // `folder` empty: the user's private run-time folder.
    explicit CoreFiles(const QString &folder);

    // Whether there is a folder; without one nothing can be written.
    bool hasFolder() const { return m_folderError.isEmpty(); }
    QString configPath() const;
    QString logPath() const;
    QString recordPath() const;

    // Writes the prepared configuration; fails with EngineFileError (`noPrivateFolder`, `fileNotWritten`).
    void writeConfig(std::string_view prepared) const;
    // Failures to delete are ignored.
    void deleteConfig() const;
    void removeLog() const;
    // A new, empty log, open for writing without a buffer of its own (readable while the core runs). Fails
    // with EngineFileError (`fileNotOpened`) after deleting the configuration: that never stays without a core.
    std::unique_ptr<QFile> createLog() const;

    // Records the core `pid` that has just started (Linux; elsewhere there is nothing to record).
    std::error_code recordCore(qint64 pid) const;
    void removeRecord() const;
#ifndef Q_OS_WIN
    // The core the record names, while it still runs.
    std::shared_ptr<platform::LeftoverCore> recordedCore() const;
    // Removes the record while it still names `core` (a newer core's record stays).
    void removeRecordOf(const platform::LeftoverCore &core) const;
#endif

private:
    QString m_folder;
    QString m_folderError; // why there is no folder, when there is none
};

// A core that an earlier client left running. With file capabilities the kernel clears the core's
// parent-death signal at exec, so a client that was killed can leave its core running, holding the tunnel
// and its routes with nobody to end it. The check finds it through the record, asks it to end and kills it
// when it does not; a core that does not end even then is kept, to be killed again before every start.
// (On Windows the core's Job Object ends it with the client: there is nothing to check.)
class LeftoverCoreCheck : public QObject
{
    Q_OBJECT
public:
    LeftoverCoreCheck(const CoreFiles *files, const Timing &timing, QObject *parent = nullptr);

    // Looks for a leftover core and ends it; reports through settled(). Once.
    void start();
    // Started and not settled yet.
    bool pending() const { return m_pending; }
    // The pid of a leftover core that did not end when killed; 0 when there is none.
    qint64 stubbornPid() const;
    // Whether no leftover core runs any more: one that did not end is killed again and given the time a kill
    // gets.
    QCoro::Task<bool> gone();

Q_SIGNALS:
    // The check has finished: the leftover core has ended, there was none, or it did not end even when
    // killed.
    void settled();

private:
    QCoro::Task<> endLeftover();

    const CoreFiles *m_files;
    Timing m_timing;
    bool m_pending = false;
    std::shared_ptr<platform::LeftoverCore> m_stubborn;
};

} // namespace varazoz
