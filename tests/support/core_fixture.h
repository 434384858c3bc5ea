#pragma once

// A fresh place for the engine to work in: an executable folder with the core installed where the client
// looks for it, a working folder and a temporary folder, all under one throw-away directory. The core is
// either the stand-in core (behind a tiny wrapper script that records each core's pid; on Windows a copy of
// it that records its pid itself) or, on Unix, a shell script.

#include "core_location.h"
#include "desktop_vpn_engine.h"
#include "platform_vpn_delegate.h"
#include "vpn_status.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <winsock2.h> // before windows.h, for the fixtures that use sockets of their own
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace varazoz::test {

// Runs a task to its end in a nested event loop (tests only) and rethrows its failure. (QCoro::waitFor of
// the QCoro version used here swallows a failure and then waits forever.)
template <typename T> T runToEnd(QCoro::Task<T> task, int timeoutMs = 15000)
{
    struct State
    {
        bool done = false;
        std::exception_ptr failure;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await inner;
            else
                state->value = co_await inner;
        } catch (...) {
            state->failure = std::current_exception();
        }
        state->done = true;
    };
    auto running = runner(std::move(task), state);
    if (!QTest::qWaitFor([&] { return state->done; }, timeoutMs))
        throw std::runtime_error("the task did not finish in time");
    if (state->failure)
        std::rethrow_exception(state->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Every report of a channel, in order, as a listener connected with Qt::QueuedConnection sees them.
class StatusRecorder : public QObject
{
public:
    template <typename Source> explicit StatusRecorder(Source *source)
    {
        connect(
            source, &Source::statusReported, this, [this](const VpnStatus &s) { reports << s; }, Qt::QueuedConnection);
    }

    QList<VpnStage> stages() const
    {
        QList<VpnStage> result;
        for (const VpnStatus &s : reports)
            result << s.stage();
        return result;
    }
    VpnStatus last() const { return reports.isEmpty() ? VpnStatus() : reports.last(); }
    bool sawStage(VpnStage stage) const { return stages().contains(stage); }

    QList<VpnStatus> reports;
};

#ifdef Q_OS_WIN
// True once the process has ended.
inline bool processGone(qint64 pid)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Ends the process at once, as a crash or the task manager would.
inline bool killProcess(qint64 pid)
{
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool killed = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return killed;
}
#else
// True once the process has ended: it is gone, or it is a zombie waiting for a parent to reap it.
inline bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Live processes (zombies excluded) whose command line mentions `text`: the cores started on a fixture's
// configuration path, whether or not they got to record their pid.
inline QList<qint64> livingProcessesMentioning(const QString &text)
{
    QList<qint64> found;
    const QByteArray needle = QFile::encodeName(text);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == qint64(::getpid()))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle) && !processGone(pid))
            found << pid;
    }
    return found;
}

// Ends the process at once (SIGKILL), as a crash or the OOM killer would.
inline bool killProcess(qint64 pid) { return ::kill(pid_t(pid), SIGKILL) == 0; }
#endif

class CoreFixture
{
public:
    CoreFixture()
    {
        QVERIFY(m_root.isValid());
        QDir(m_root.path()).mkpath(QStringLiteral("app"));
        QDir(m_root.path()).mkpath(QStringLiteral("work"));
        QDir(m_root.path()).mkpath(QStringLiteral("tmp"));
    }

    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString executableDir() const { return path(QStringLiteral("app")); }
    QString workingDir() const { return path(QStringLiteral("work")); }
    QString tempDir() const { return path(QStringLiteral("tmp")); }
    QString configPath() const { return tempDir() + QStringLiteral("/varazoz_singbox.json"); }
    QString logPath() const { return tempDir() + QStringLiteral("/varazoz-singbox.log"); }
    QString pidsPath() const { return path(QStringLiteral("core.pids")); }

    // Where the client looks first: beside its executable, in the packaged-asset folder.
    QString besideExecutableSlot() const
    {
        return executableDir() + QStringLiteral("/data/") + coreAssetFolder() + QStringLiteral("/assets/bin/")
            + coreInPlatformFolder();
    }
    QString workingDirSlot() const { return workingDir() + QStringLiteral("/assets/bin/") + coreInPlatformFolder(); }
    static QString coreInPlatformFolder() { return corePlatformWord() + QLatin1Char('/') + coreExecutableName(); }

#ifndef Q_OS_WIN
    // A shell script as the core at `slot`; it records its pid first (its body may `exec` another program,
    // which keeps the pid).
    void installScript(const QString &body, QString slot = {})
    {
        if (slot.isEmpty())
            slot = besideExecutableSlot();
        QDir().mkpath(QFileInfo(slot).path());
        QFile file(slot);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\necho $$ >> '" + QFile::encodeName(pidsPath()) + "'\n" + body.toUtf8() + "\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
#endif

    // The stand-in core, started through a wrapper that records its pid.
    void installFakeCore(QString slot = {})
    {
#ifdef Q_OS_WIN
        if (slot.isEmpty())
            slot = besideExecutableSlot();
        QDir().mkpath(QFileInfo(slot).path());
        QFile::remove(slot);
        QVERIFY(QFile::copy(QStringLiteral(VARAZOZ_FAKE_CORE), slot));
        // The cores this test starts inherit it.
        qputenv("FAKE_CORE_PID_FILE", QFile::encodeName(pidsPath()));
#else
        installScript(QStringLiteral("exec '%1' \"$@\"").arg(QStringLiteral(VARAZOZ_FAKE_CORE)), std::move(slot));
#endif
    }

    QList<qint64> corePids() const
    {
        QFile file(pidsPath());
        QList<qint64> pids;
        if (!file.open(QIODevice::ReadOnly))
            return pids;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                pids << line.trimmed().toLongLong();
        }
        return pids;
    }

    DesktopVpnEngine::Options options(const Timing &timing) const
    {
        return { .timing = timing, .executableDir = executableDir(), .workingDir = workingDir(), .tempDir = tempDir() };
    }

    QStringList tempEntries() const
    {
        return QDir(tempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QStringList logLines() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    QTemporaryDir m_root;
};

// Sets environment variables for the cores started while it lives (they inherit the test's environment).
class ScopedEnv
{
public:
    explicit ScopedEnv(const QStringList &assignments)
    {
        for (const QString &assignment : assignments) {
            const qsizetype eq = assignment.indexOf(u'=');
            const QByteArray name = assignment.left(eq).toUtf8();
            m_saved.append({ name, qgetenv(name.constData()), qEnvironmentVariableIsSet(name.constData()) });
            qputenv(name.constData(), assignment.mid(eq + 1).toUtf8());
        }
    }
    ~ScopedEnv()
    {
        for (const Saved &saved : m_saved) {
            if (saved.wasSet)
                qputenv(saved.name.constData(), saved.value);
            else
                qunsetenv(saved.name.constData());
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    struct Saved
    {
        QByteArray name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

// A configuration the stand-in core accepts; the engine prepares it before the core sees it.
inline QString minimalConfig()
{
    return QStringLiteral(R"({"log":{"level":"info"},"outbounds":[{"type":"direct","tag":"direct"}]})");
}

} // namespace varazoz::test
