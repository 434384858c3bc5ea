// The POSIX platform layer on its own: owner-only files, the core's child setup (parent-death signal, own
// process group), ending a child, and the OS facts.

#include "core_fixture.h"
#include "platform/core_child.h"
#include "platform/leftover_core.h"
#include "platform/os_info.h"
#include "platform/owner_only_file.h"
#include "platform/private_folder.h"
#include "test_main.h"

#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varazoz;
using namespace varazoz::test;
using namespace std::chrono_literals;

namespace {

std::filesystem::path native(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writePlain(const QString &path, const QByteArray &content, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

} // namespace

class TestPlatformLinux : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Whatever lies at the path before, the result is a new regular file with mode 0600 holding exactly the
    // data; a planted link is replaced, not followed, and an earlier reader sees none of the new content.
    void ownerOnlyFile_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("a world-readable file someone holds open") << "readable";
        QTest::newRow("a link to another file") << "link";
        QTest::newRow("nothing, with an empty umask") << "umask0";
    }
    void ownerOnlyFile()
    {
        QFETCH(QString, before);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secret.json"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        writePlain(victim, "victim's own content", 0644);
        int earlierReader = -1;
        if (before == QLatin1String("readable")) {
            writePlain(path, "old", 0644);
            earlierReader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(earlierReader >= 0);
        } else if (before == QLatin1String("link")) {
            QVERIFY(QFile::link(victim, path));
        }
        const mode_t previousUmask = ::umask(before == QLatin1String("umask0") ? 0 : 022);

        const std::string data = "{\"secret\":\"s3cr3t\"}";
        const std::error_code error = platform::writeOwnerOnlyFile(native(path), data);
        ::umask(previousUmask);
        QVERIFY2(!error, error.message().c_str());

        struct stat info = {};
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(info.st_uid, ::getuid());
        QCOMPARE(readAll(path), QByteArray::fromStdString(data));
        QCOMPARE(readAll(victim), QByteArray("victim's own content"));
        if (earlierReader >= 0) {
            char buffer[64] = {};
            QCOMPARE(::read(earlierReader, buffer, sizeof buffer), ssize_t(3));
            QCOMPARE(QByteArray(buffer), QByteArray("old"));
            ::close(earlierReader);
        }
    }

    void ownerOnlyFileFailures()
    {
        QTemporaryDir dir;
        const std::error_code missingFolder
            = platform::writeOwnerOnlyFile(native(dir.filePath(QStringLiteral("no/such/file"))), "x");
        QCOMPARE(missingFolder.value(), ENOENT);

        std::error_code error;
        const int fd = platform::createOwnerOnlyFile(native(dir.filePath(QStringLiteral("log"))), error);
        QVERIFY2(fd >= 0, error.message().c_str());
        QCOMPARE(::write(fd, "line\n", 5), ssize_t(5));
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC); // no core inherits it
        ::close(fd);
        QCOMPARE(readAll(dir.filePath(QStringLiteral("log"))), QByteArray("line\n"));
    }

    // A private folder is a real directory of the current user that nobody else can enter: a missing one is
    // made so, an own one open to others is closed, and anything else is refused as it is.
    void privateFolder_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("error"); // 0: accepted
        QTest::newRow("nothing") << "nothing" << 0;
        QTest::newRow("own folder, mode 0755") << "open" << 0;
        QTest::newRow("own folder, mode 0700") << "private" << 0;
        QTest::newRow("a link to an own private folder") << "link" << int(std::errc::not_a_directory);
        QTest::newRow("a file") << "file" << int(std::errc::not_a_directory);
        QTest::newRow("another user's folder") << "foreign" << int(std::errc::permission_denied);
    }
    void privateFolder()
    {
        QFETCH(QString, before);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("runtime"));
        const QByteArray name = QFile::encodeName(path);
        if (before == QLatin1String("open") || before == QLatin1String("private")
            || before == QLatin1String("foreign")) {
            QVERIFY(::mkdir(name.constData(), before == QLatin1String("private") ? 0700 : 0755) == 0);
            QVERIFY(::chmod(name.constData(), before == QLatin1String("private") ? 0700 : 0755) == 0);
        } else if (before == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("target"))));
            QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("target"))).constData(), 0700) == 0);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), path));
        } else if (before == QLatin1String("file")) {
            writePlain(path, "", 0600);
        }
        if (before == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        }

        const std::error_code result = platform::ensurePrivateFolder(native(path));
        QCOMPARE(result.value(), error);
        struct stat info = {};
        QVERIFY(::lstat(name.constData(), &info) == 0);
        if (error == 0) {
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
            QCOMPARE(info.st_uid, ::geteuid());
        } else if (before == QLatin1String("foreign")) {
            QCOMPARE(info.st_mode & 07777, mode_t(0755)); // not touched
        }
    }

    // The run-time folder: the session's own runtime folder when it is private; otherwise a folder under the
    // user's cache, which nobody else can create first. Whatever another user put in the shared temporary
    // folder under the name a client of this user might be expected to use must not matter.
    void runtimeFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // the state of $XDG_RUNTIME_DIR
        QTest::addColumn<QString>("cache"); // "xdg": $XDG_CACHE_HOME set; "home": only $HOME
        QTest::addColumn<QString>("squatter"); // what lies at <TMPDIR>/varazoz-<uid>
        QTest::newRow("private runtime folder") << "private" << "xdg" << "nothing";
        QTest::newRow("unset, nothing in the temporary folder") << "unset" << "xdg" << "nothing";
        QTest::newRow("unset, a file at the shared name") << "unset" << "xdg" << "file";
        QTest::newRow("unset, another user's folder at the shared name") << "unset" << "xdg" << "foreign";
        QTest::newRow("unset, a link at the shared name") << "unset" << "home" << "link";
        QTest::newRow("open to others, a file at the shared name") << "open" << "home" << "file";
        QTest::newRow("relative, a file at the shared name") << "relative" << "xdg" << "file";
    }
    void runtimeFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, cache);
        QFETCH(QString, squatter);
        QTemporaryDir shared;
        QTemporaryDir home;
        QTemporaryDir runtimeDir;
        const QString sharedName = shared.filePath(QStringLiteral("varazoz-") + QString::number(::geteuid()));
        if (squatter == QLatin1String("file")) {
            writePlain(sharedName, "", 0644);
        } else if (squatter == QLatin1String("link")) {
            QVERIFY(QFile::link(shared.path(), sharedName));
        } else if (squatter == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(QDir().mkdir(sharedName));
            QVERIFY(::chown(QFile::encodeName(sharedName).constData(), 65534, 65534) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(runtimeDir.path()).constData(), runtime == "open" ? 0755 : 0700) == 0);
        QString runtimeValue;
        if (runtime == QLatin1String("private") || runtime == QLatin1String("open"))
            runtimeValue = runtimeDir.path();
        else if (runtime == QLatin1String("relative"))
            runtimeValue = QStringLiteral("run/user");
        const QString cacheBase = cache == QLatin1String("xdg") ? home.filePath(QStringLiteral("xdg-cache"))
                                                                : home.filePath(QStringLiteral(".cache"));
        ScopedEnv env({ QStringLiteral("TMPDIR=") + shared.path(), QStringLiteral("XDG_RUNTIME_DIR=") + runtimeValue,
            QStringLiteral("HOME=") + home.path(),
            QStringLiteral("XDG_CACHE_HOME=") + (cache == QLatin1String("xdg") ? cacheBase : QString()) });

        std::error_code error;
        const std::filesystem::path folder = platform::userRuntimeFolder(error);
        QVERIFY2(!error, error.message().c_str());
        const QString expected = runtime == QLatin1String("private") ? runtimeDir.path()
                                                                     : cacheBase + QStringLiteral("/varazoz");
        QCOMPARE(QString::fromStdString(folder.string()), expected);
        struct stat info = {};
        QVERIFY(::lstat(folder.c_str(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::geteuid());
        // The same folder again, as at the next start.
        QCOMPARE(platform::userRuntimeFolder(error), folder);
        QVERIFY(!error);
    }

    // The fallback folder under the cache is refused when it is not the user's own private directory, as the
    // runtime folder would be.
    void runtimeFolderUnderTheCacheIsChecked()
    {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir home;
        const QString cache = home.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(cache + QStringLiteral("/varazoz")));
        QVERIFY(::chown(QFile::encodeName(cache + QStringLiteral("/varazoz")).constData(), 65534, 65534) == 0);
        ScopedEnv env({ QStringLiteral("XDG_RUNTIME_DIR="), QStringLiteral("HOME=") + home.path(),
            QStringLiteral("XDG_CACHE_HOME=") + cache });
        std::error_code error;
        QVERIFY(platform::userRuntimeFolder(error).empty());
        QCOMPARE(error, std::make_error_code(std::errc::permission_denied));
    }

    // The core's record goes after its leftover's end only while it still names that very process: a record
    // a newer core wrote meanwhile, or anything that is not a record of the user's own, stays.
    void coreRecordIsRemovedOnlyForItsProcess_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<pid> <start time>" of the leftover: "1234 5678"
        QTest::addColumn<QString>("form"); // "file", "link" (to a file with that content), "none"
        QTest::addColumn<bool>("removed");
        QTest::newRow("the leftover's record") << QByteArray("1234 5678\n") << "file" << true;
        QTest::newRow("without the line feed") << QByteArray("1234 5678") << "file" << true;
        QTest::newRow("a newer core's record") << QByteArray("4321 9999\n") << "file" << false;
        QTest::newRow("the same pid, another start time") << QByteArray("1234 5679\n") << "file" << false;
        QTest::newRow("more than a record") << QByteArray("1234 5678 x\n") << "file" << false;
        QTest::newRow("a link to the leftover's record") << QByteArray("1234 5678\n") << "link" << false;
        QTest::newRow("no record") << QByteArray() << "none" << false;
    }
    void coreRecordIsRemovedOnlyForItsProcess()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, form);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("varazoz-singbox.pid"));
        if (form == QLatin1String("file")) {
            writePlain(record, content, 0600);
        } else if (form == QLatin1String("link")) {
            writePlain(dir.filePath(QStringLiteral("elsewhere")), content, 0600);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), record));
        }
        QCOMPARE(platform::removeCoreRecordOf(native(record), 1234, 5678), removed);
        QCOMPARE(QFileInfo(record).exists() || QFileInfo(record).isSymLink(), form != QLatin1String("none") && !removed);
        if (form == QLatin1String("link"))
            QCOMPARE(readAll(dir.filePath(QStringLiteral("elsewhere"))), content);
    }

    // A child prepared for the core dies with the process that started it, and leads a process group of its
    // own. Without the preparation it would outlive its parent: the control row shows that the test can tell.
    void coreChildDiesWithItsParent_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("prepared") << true;
        QTest::newRow("not prepared (control)") << false;
    }
    void coreChildDiesWithItsParent()
    {
        QFETCH(bool, prepared);
        int channel[2];
        QVERIFY(::pipe(channel) == 0);
        const pid_t middle = ::fork();
        QVERIFY(middle >= 0);
        if (middle == 0) {
            const pid_t self = ::getpid();
            const pid_t core = ::fork();
            if (core == 0) {
                if (prepared)
                    platform::prepareCoreChildAfterFork(self);
                ::execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
                ::_exit(126);
            }
            [[maybe_unused]] const ssize_t ignored = ::write(channel[1], &core, sizeof core);
            ::pause();
            ::_exit(0);
        }
        ::close(channel[1]);
        pid_t core = 0;
        QCOMPARE(::read(channel[0], &core, sizeof core), ssize_t(sizeof core));
        ::close(channel[0]);
        QVERIFY(core > 0);
        if (prepared)
            QTRY_COMPARE(::getpgid(core), core);

        ::kill(middle, SIGKILL);
        QCOMPARE(::waitpid(middle, nullptr, 0), middle);
        if (prepared) {
            QTRY_VERIFY_WITH_TIMEOUT(processGone(core), 2000);
        } else {
            QTest::qWait(200);
            const bool survived = !processGone(core);
            ::kill(core, SIGKILL);
            QVERIFY(survived);
        }
    }

    void stoppingAChild_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("endsOnRequest");
        QTest::newRow("ends on the stop request") << "exec sleep 30" << true;
        QTest::newRow("ignores it, ended by kill") << "trap '' TERM; exec sleep 30" << false;
    }
    void stoppingAChild()
    {
        QFETCH(QString, script);
        QFETCH(bool, endsOnRequest);
        platform::CoreChild child;
        QVERIFY(!child.requestStop()); // nothing adopted yet: nothing is signalled
        QVERIFY(!child.kill());

        QProcess process;
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script });
        QVERIFY(process.waitForStarted());
        QVERIFY(child.adopt({ process.processId() }));
        QTest::qWait(100); // let the shell reach its exec
        QVERIFY(child.requestStop());
        if (endsOnRequest) {
            QVERIFY(process.waitForFinished(2000));
            QCOMPARE(process.exitCode(), int(SIGTERM));
        } else {
            QVERIFY(!process.waitForFinished(300));
            QVERIFY(child.kill());
            QVERIFY(process.waitForFinished(2000));
            QCOMPARE(process.exitCode(), int(SIGKILL));
        }
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void osFacts()
    {
        QCOMPARE(QString::fromStdString(platform::deviceOsWord()), QStringLiteral("linux"));
        QCOMPARE(QString::fromStdString(platform::hostName()), QSysInfo::machineHostName());
        const QString version = QString::fromStdString(platform::osVersionText());
        QVERIFY2(version.startsWith(QStringLiteral("Linux ") + QSysInfo::kernelVersion() + u' '), qPrintable(version));
        QVERIFY(!version.contains(u'\n'));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestPlatformLinux)
#include "tst_platform_linux.moc"
