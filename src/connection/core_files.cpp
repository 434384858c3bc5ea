/*
 * Places the core's configuration, log and pid record in one folder, either the one given or the
 * user's run-time folder, and turns failures to write or open them into EngineFileError. The
 * record is written only off Windows. LeftoverCoreCheck reads the record back, asks the process it
 * names to stop, kills it if needed, and removes the record only while it still names that
 * process. A core that survives the kill is kept as stubborn until gone() kills it again.
 * settled() marks the end of a check.
 */
#include "core_files.h"

#include "logging.h"
#include "platform/leftover_core.h"
#include "platform/owner_only_file.h"
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <QCoroTimer>

#include <chrono>
#include <filesystem>

namespace varazoz {

namespace {

const QString kConfigFileName = QStringLiteral("varazoz_singbox.json");
const QString kLogFileName = QStringLiteral("varazoz-singbox.log");
const QString kRecordFileName = QStringLiteral("varazoz-singbox.pid");

// Paths reach the filesystem in the platform's native form: wide characters on Windows, and
// QFile::encodeName's file-name encoding elsewhere.
std::filesystem::path toNativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

#ifndef Q_OS_WIN
// Waits until a core that is not the client's child has ended, at most `limit`; true when it has. It cannot be
// waited for like a child: its end is looked at every few milliseconds.
QCoro::Task<bool> waitUntilEnded(const platform::LeftoverCore *core, milliseconds limit)
{
    // The steady clock keeps the limit independent of wall-clock changes. hasEnded is tested
    // before the deadline, so a core that has already ended gives true without any sleep; a 3000ms
    // limit means about 300 polls.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!core->hasEnded()) {
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await QCoro::sleepFor(10ms);
    }
    co_return true;
}
#endif

} // namespace

CoreFiles::CoreFiles(const QString &folder)
    : m_folder(folder)
{
    // A folder given by the caller is used as it is; only an empty one starts the run-time folder
    // lookup.
    if (!m_folder.isEmpty())
        return;
    std::error_code error;
    const std::filesystem::path found = platform::userRuntimeFolder(error);
    // On failure m_folder stays empty and m_folderError holds the reason, which is what
    // hasFolder() tests.
    if (error) {
        m_folderError = QString::fromStdString(error.message());
        qCWarning(lcConnection).noquote() << "no private folder for the core's files:" << m_folderError;
        return;
    }
#ifdef Q_OS_WIN
    m_folder = QDir::fromNativeSeparators(QString::fromStdWString(found.wstring()));
#else
    m_folder = QFile::decodeName(found.c_str());
#endif
}

QString CoreFiles::configPath() const
{
    return m_folder + u'/' + kConfigFileName;
}

QString CoreFiles::logPath() const
{
    return m_folder + u'/' + kLogFileName;
}

QString CoreFiles::recordPath() const
{
    return m_folder + u'/' + kRecordFileName;
}

void CoreFiles::writeConfig(std::string_view prepared) const
{
    // This is tested before anything is written, so the caller gets noPrivateFolder with the
    // lookup's own reason.
    if (!hasFolder())
        throw EngineFileError(Outcome(Outcome::Code::noPrivateFolder, { m_folderError }));
    const QString path = configPath();
    // The helper reports through an error code instead of throwing; a non-zero code becomes
    // fileNotWritten with the native path and the system's message.
    if (const std::error_code ec = platform::writeOwnerOnlyFile(
            toNativePath(path), prepared)) {
        throw EngineFileError(Outcome(
            Outcome::Code::fileNotWritten, { QDir::toNativeSeparators(path), QString::fromStdString(ec.message()) }));
    }
}

void CoreFiles::deleteConfig() const
{
    QFile::remove(configPath());
}

void CoreFiles::removeLog() const
{
    if (hasFolder())
        QFile::remove(logPath());
}

std::unique_ptr<QFile> CoreFiles::createLog() const
{
    const QString path = logPath();
    std::error_code ec;
    const int fd = platform::createOwnerOnlyFile(toNativePath(path), ec);
    auto file = std::make_unique<QFile>();
    // AutoCloseHandle hands the descriptor to the QFile, which then closes it; Unbuffered sends
    // each write straight to the file.
    if (fd < 0 || !file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        // The reason comes from the platform call when no descriptor was made, and from QFile when
        // opening the descriptor failed.
        const QString reason = fd < 0 ? QString::fromStdString(ec.message()) : file->errorString();
        deleteConfig();
        throw EngineFileError(Outcome(Outcome::Code::fileNotOpened, { QDir::toNativeSeparators(path), reason }));
    }
    return file;
}

std::error_code CoreFiles::recordCore(qint64 pid) const
{
#ifndef Q_OS_WIN
    // On Windows nothing is written and an empty error code reports success.
    return platform::writeCoreRecord(toNativePath(recordPath()), pid);
#else
    Q_UNUSED(pid);
    return {};
#endif
}

void CoreFiles::removeRecord() const
{
    QFile::remove(recordPath());
}

#ifndef Q_OS_WIN
std::shared_ptr<platform::LeftoverCore> CoreFiles::recordedCore() const
{
    return platform::LeftoverCore::find(toNativePath(recordPath()));
}

void CoreFiles::removeRecordOf(const platform::LeftoverCore &core) const
{
    // The pid and the start time go together, which identifies the process more narrowly than a
    // pid alone.
    platform::removeCoreRecordOf(toNativePath(recordPath()), core.pid(), core.startTime());
}
#endif

LeftoverCoreCheck::LeftoverCoreCheck(const CoreFiles *files, const Timing &timing, QObject *parent)
    : QObject(parent)
    , m_files(files)
    , m_timing(timing)
{ }

void LeftoverCoreCheck::start()
{
#ifndef Q_OS_WIN
    // Only a check in progress blocks another one: m_pending is cleared on settling, so a later
    // start() runs a new check.
    if (m_pending)
        return;
    m_pending = true;
    endLeftover(); // reports through settled(); it throws nothing
#endif
}

qint64 LeftoverCoreCheck::stubbornPid() const
{
#ifndef Q_OS_WIN
    return m_stubborn ? m_stubborn->pid() : 0;
#else
    return 0;
#endif
}

QCoro::Task<> LeftoverCoreCheck::endLeftover()
{
#ifndef Q_OS_WIN
    // The QPointer detects whether this object was destroyed during the waits below; the
    // shared_ptr and the copied Timing keep what the coroutine needs without relying on members.
    QPointer<LeftoverCoreCheck> self(this);
    const std::shared_ptr<platform::LeftoverCore> core = m_files->recordedCore();
    if (!core) {
        // No process of ours runs under it (none, stale, or not a record of ours); nothing has waited yet, so
        // no core of this client has written one since.
        m_files->removeRecord();
    } else {
        qCWarning(lcConnection) << "ending the core" << core->pid() << "that an earlier run left running";
        const Timing timing = m_timing;
        // If requestStop fails, the && skips the graceful wait and goes straight to the kill. The
        // longest path is stopAfterTerminate plus stopAfterKill, 3000ms + 2000ms by default.
        bool ended = core->requestStop() && co_await waitUntilEnded(core.get(), timing.stopAfterTerminate);
        if (!ended) {
            core->kill();
            ended = co_await waitUntilEnded(core.get(), timing.stopAfterKill);
        }
        // If the object is gone, nothing more is touched and settled() is not emitted.
        if (!self)
            co_return;
        if (ended) {
            m_files->removeRecordOf(*core);
        } else {
            qCWarning(lcConnection) << "the core" << core->pid() << "that an earlier run left does not end";
            // The core is kept so that gone() can kill it again and stubbornPid() can report it.
            m_stubborn = core;
        }
    }
    m_pending = false;
    Q_EMIT settled();
#else
    co_return;
#endif
}

QCoro::Task<bool> LeftoverCoreCheck::gone()
{
#ifndef Q_OS_WIN
    QPointer<LeftoverCoreCheck> self(this);
    // The local copy keeps the core alive across the wait even if m_stubborn changes in the
    // meantime.
    const std::shared_ptr<platform::LeftoverCore> core = m_stubborn;
    if (!core)
        co_return true;
    if (!core->hasEnded()) {
        core->kill();
        // m_stubborn stays set, so a later call tries the kill again.
        if (!co_await waitUntilEnded(core.get(), m_timing.stopAfterKill))
            co_return false;
    }
    // The record is removed and the core released only if this object still exists and still holds
    // the same core.
    if (self && m_stubborn == core) {
        m_files->removeRecordOf(*core);
        m_stubborn.reset();
    }
    co_return true;
#else
    co_return true;
#endif
}

} // namespace varazoz
