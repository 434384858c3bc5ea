#include "fake_backend_process.h"
#include "single_instance.h"
#include "test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using namespace varazoz;
using namespace std::chrono_literals;

namespace {

// A child process whose standard output is collected line by line.
struct Child
{
    QProcess process;
    QStringList lines;

    Child(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        process.start(program, arguments);
    }
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Runs `program` to its end and gives its exit code (-1 when it did not end in time or crashed).
int exitCodeOf(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// What a crashed client leaves behind: a socket file that nobody listens on.
bool leaveStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound && QFileInfo::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_next = 0;

    // A fresh address per test, in a private folder.
    SingleInstance::Address freshAddress()
    {
        const QString base = m_dir.path() + QStringLiteral("/i%1").arg(++m_next);
        return { base + QStringLiteral(".sock"), base + QStringLiteral(".lock") };
    }

    // The environment of a started client: its own runtime folder (and home), so that it meets only the
    // instances of this test.
    static QProcessEnvironment environmentWith(const QString &runtimeFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        environment.insert(QStringLiteral("HOME"), runtimeFolder);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeFolder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), runtimeFolder + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), runtimeFolder + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    static SingleInstance::Role claimed(const QSignalSpy &spy) { return spy.at(0).at(0).value<SingleInstance::Role>(); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("no argument: show yourself") << QStringList {} << true << "" << false;
        QTest::newRow("a link") << QStringList { "varazoz://auth?code=abc123" } << true << "varazoz://auth?code=abc123"
                                << false;
        QTest::newRow("scheme in capitals")
            << QStringList { "VARAZOZ://auth?code=abc123" } << true << "varazoz://auth?code=abc123" << false;
        QTest::newRow("a link after its option")
            << QStringList { "--link", "varazoz://auth?code=abc123" } << true << "varazoz://auth?code=abc123" << false;
        QTest::newRow("start hidden") << QStringList { "--hidden" } << true << "" << true;
        QTest::newRow("malformed link") << QStringList { "varazoz://auth?code=%zz" } << false << "" << false;
        QTest::newRow("malformed link after its option")
            << QStringList { "--link", "varazoz://a b/?code=abc123" } << false << "" << false;
        QTest::newRow("another scheme") << QStringList { "https://varazoz.app/?code=abc123" } << false << "" << false;
        QTest::newRow("a file") << QStringList { "/tmp/varazoz.json" } << false << "" << false;
        QTest::newRow("an option") << QStringList { "--code=abc123" } << false << "" << false;
        QTest::newRow("hidden with a link")
            << QStringList { "--hidden", "varazoz://auth?code=abc123" } << false << "" << false;
        QTest::newRow("two links") << QStringList { "varazoz://a?code=abc123", "varazoz://a?code=def456" } << false
                                   << "" << false;
    }

    // What main and the two-process helper read from a command line.
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, link);
        QFETCH(bool, hidden);
        std::vector<QByteArray> texts { QByteArrayLiteral("varazoz") };
        for (const QString &argument : arguments)
            texts.push_back(argument.toUtf8());
        std::vector<const char *> argv;
        for (const QByteArray &text : texts)
            argv.push_back(text.constData());
        const auto result = SingleInstance::readStartRequest(int(argv.size()), argv.data());
        QCOMPARE(result.has_value(), accepted);
        if (accepted) {
            QCOMPARE(result->link.toString(), link);
            QCOMPARE(result->startHidden, hidden);
        }
    }

    // The first claim becomes the running instance at once (it does not sit out its time limit); later claims
    // hand over their link (or an empty one) and are done. The socket admits only its owner.
    void laterStartsHandOverToTheRunningOne()
    {
        const auto address = freshAddress();
        SingleInstance first(address, 20s);
        QSignalSpy firstClaimed(&first, &SingleInstance::claimed);
        QSignalSpy activated(&first, &SingleInstance::activated);
        first.claim(QUrl(QStringLiteral("varazoz://auth?code=abc123")));
        QTRY_COMPARE_WITH_TIMEOUT(firstClaimed.size(), 1, 2000);
        QCOMPARE(claimed(firstClaimed), SingleInstance::Role::primary);
        QCOMPARE(activated.size(), 0); // its own link is the caller's to handle

        const auto permissions = QFileInfo(address.serverName).permissions();
        QVERIFY(permissions & QFileDevice::WriteOwner);
        QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup)));
        QVERIFY(!(permissions & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)));

        for (const QString &link : { QStringLiteral("varazoz://auth?code=DEF456"), QString() }) {
            SingleInstance later(address);
            QSignalSpy laterClaimed(&later, &SingleInstance::claimed);
            later.claim(QUrl(link));
            QTRY_COMPARE(laterClaimed.size(), 1);
            QCOMPARE(claimed(laterClaimed), SingleInstance::Role::forwarded);
            QTRY_COMPARE(activated.size(), 1);
            QCOMPARE(activated.takeFirst().at(0).toUrl(), QUrl(link));
        }
        QCOMPARE(first.role(), SingleInstance::Role::primary);
    }

    // A socket left by a crashed client: nothing answers at it, so the next start takes the name over and is
    // reachable there.
    void staleSocketIsTakenOver()
    {
        const auto address = freshAddress();
        QVERIFY(leaveStaleSocket(address.serverName));

        SingleInstance next(address, 20s);
        QSignalSpy nextClaimed(&next, &SingleInstance::claimed);
        QSignalSpy activated(&next, &SingleInstance::activated);
        next.claim(QUrl());
        QTRY_COMPARE_WITH_TIMEOUT(nextClaimed.size(), 1, 2000);
        QCOMPARE(claimed(nextClaimed), SingleInstance::Role::primary);

        SingleInstance later(address);
        QSignalSpy laterClaimed(&later, &SingleInstance::claimed);
        later.claim(QUrl(QStringLiteral("varazoz://a?code=abc123")));
        QTRY_COMPARE(laterClaimed.size(), 1);
        QCOMPARE(claimed(laterClaimed), SingleInstance::Role::forwarded);
        QTRY_COMPARE(activated.size(), 1);
    }

    // Something holds the name and accepts but never answers: the start gives up within its time and does
    // not take the name from it.
    void silentHolderIsNotTakenOver()
    {
        const auto address = freshAddress();
        QLocalServer silent;
        silent.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(silent.listen(address.serverName));

        SingleInstance start(address, 300ms);
        QSignalSpy startClaimed(&start, &SingleInstance::claimed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not answer")));
        start.claim(QUrl(QStringLiteral("varazoz://a?code=abc123")));
        QTRY_COMPARE(startClaimed.size(), 1);
        QCOMPARE(claimed(startClaimed), SingleInstance::Role::failed);

        // The name still leads to the holder.
        QSignalSpy reached(&silent, &QLocalServer::newConnection);
        QLocalSocket probe;
        probe.connectToServer(address.serverName);
        QVERIFY(probe.waitForConnected(2000));
        QTRY_COMPARE(reached.size(), 1);
    }

    // What other programs of the same user send is checked: only links of the client's scheme are passed on,
    // anything else only shows the window, and an overlong message is dropped without an answer.
    void messagesAreChecked_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("link");
        QTest::newRow("link") << QByteArray("varazoz://auth?code=abc123\n") << true << "varazoz://auth?code=abc123";
        QTest::newRow("empty") << QByteArray("\n") << true << "";
        QTest::newRow("another scheme") << QByteArray("file:///etc/passwd\n") << true << "";
        QTest::newRow("not a URL") << QByteArray("varazoz://a b\x01\n") << true << "";
        QTest::newRow("overlong") << QByteArray(5000, 'a') << false << "";
        QTest::newRow("overlong line") << QByteArray("varazoz://a?code=") + QByteArray(5000, 'a') + "\n" << false << "";
    }

    void messagesAreChecked()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, answered);
        QFETCH(QString, link);
        const auto address = freshAddress();
        SingleInstance running(address, 500ms);
        QSignalSpy activated(&running, &SingleInstance::activated);
        running.claim(QUrl());
        QTRY_COMPARE(running.role(), SingleInstance::Role::primary);

        QLocalSocket peer;
        peer.connectToServer(address.serverName);
        QVERIFY(peer.waitForConnected(2000));
        peer.write(message);
        // The running instance is in this thread: let the event loop run instead of blocking in a wait.
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(peer.readAll(), answered ? QByteArray("ok\n") : QByteArray());
        QCOMPARE(activated.size(), answered ? 1 : 0);
        if (answered)
            QCOMPARE(activated.at(0).at(0).toUrl(), QUrl(link));
    }

    // A peer that connects and sends nothing neither blocks the running instance nor a later start.
    void mutePeerDoesNotBlock()
    {
        const auto address = freshAddress();
        SingleInstance running(address, 2s);
        QSignalSpy activated(&running, &SingleInstance::activated);
        running.claim(QUrl());
        QTRY_COMPARE(running.role(), SingleInstance::Role::primary);

        QLocalSocket mute;
        mute.connectToServer(address.serverName);
        QVERIFY(mute.waitForConnected(2000));

        SingleInstance later(address);
        QSignalSpy laterClaimed(&later, &SingleInstance::claimed);
        later.claim(QUrl(QStringLiteral("varazoz://a?code=abc123")));
        QTRY_COMPARE(laterClaimed.size(), 1);
        QCOMPARE(claimed(laterClaimed), SingleInstance::Role::forwarded);
        QCOMPARE(activated.size(), 1);
    }

    // Two real processes, with the address every client derives from its user's runtime folder: a second
    // start with a link makes the first sign in and ends with code 0; a start without a link only shows the
    // first; the same link again starts no second sign-in. After the first crashes, leaving its socket and
    // lock behind, the next start takes over.
    void twoProcesses()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QProcessEnvironment environment = environmentWith(runtime.path());
        const QString helper = QStringLiteral(VARAZOZ_SINGLE_INSTANCE_HELPER);

        auto first = std::make_unique<Child>(helper, QStringList {}, environment);
        QTRY_COMPARE_WITH_TIMEOUT(first->lines, QStringList({ "primary" }), 10000);

        QCOMPARE(exitCodeOf(helper, { "varazoz://activate?code=AbC123" }, environment), 0);
        QTRY_COMPARE_WITH_TIMEOUT(first->lines, QStringList({ "primary", "shown", "login AbC123" }), 10000);
        QCOMPARE(exitCodeOf(helper, {}, environment), 0);
        QCOMPARE(exitCodeOf(helper, { "varazoz://activate?code=AbC123" }, environment), 0);
        QTRY_COMPARE_WITH_TIMEOUT(first->lines.size(), 5, 10000);
        QCOMPARE(first->lines.mid(3), QStringList({ "shown", "shown" }));
        QCOMPARE(exitCodeOf(helper, { "https://example.com/?code=abc123" }, environment), 2);
        QCOMPARE(first->process.state(), QProcess::Running);

        first->process.kill(); // a crash: no clean-up of the socket or the lock
        QVERIFY(first->process.waitForFinished(5000));
        QVERIFY(QFileInfo::exists(runtime.path() + QStringLiteral("/varazoz.sock")));
        QVERIFY(QFileInfo::exists(runtime.path() + QStringLiteral("/varazoz.lock")));

        Child next(helper, { "varazoz://activate?code=def456" }, environment);
        QTRY_COMPARE_WITH_TIMEOUT(next.lines, QStringList({ "primary", "login def456" }), 10000);
        QCOMPARE(exitCodeOf(helper, { "varazoz://activate?code=0a0b0c" }, environment), 0);
        QTRY_COMPARE_WITH_TIMEOUT(next.lines.size(), 4, 10000);
        QCOMPARE(next.lines.mid(2), QStringList({ "shown", "login 0a0b0c" }));
    }

    // Without a runtime folder the socket lives in a folder under the user's own cache: another user who
    // created the name a per-user folder in the shared temporary folder would have had first cannot stop the
    // claim, and the second start still reaches the first.
    void withoutARuntimeFolder()
    {
        QTemporaryDir home;
        QTemporaryDir shared;
        QVERIFY(home.isValid() && shared.isValid());
        const QString squatted = shared.filePath(QStringLiteral("varazoz-") + QString::number(::geteuid()));
        {
            QFile file(squatted);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment environment = environmentWith(home.path());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), shared.path());
        const QString helper = QStringLiteral(VARAZOZ_SINGLE_INSTANCE_HELPER);

        Child first(helper, QStringList {}, environment);
        QTRY_COMPARE_WITH_TIMEOUT(first.lines, QStringList({ "primary" }), 10000);
        const QString folder = home.path() + QStringLiteral("/cache/varazoz");
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/varazoz.sock")));
        QCOMPARE(QFileInfo(folder).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                     | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
            QFileDevice::Permissions());
        QCOMPARE(exitCodeOf(helper, { "varazoz://activate?code=AbC123" }, environment), 0);
        QTRY_COMPARE_WITH_TIMEOUT(first.lines, QStringList({ "primary", "shown", "login AbC123" }), 10000);
    }

    // The real client checks its command line before Qt sees it: nothing, one link, "--link" and one link
    // (the form the Windows registration uses), or "--hidden" alone (the start at login) reach the running
    // client; anything else, Qt's own options above all, ends with the usage message and code 2 and reaches
    // nobody.
    void clientCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("seen"); // what the running client reports; empty: nothing
        QTest::newRow("nothing") << QStringList {} << 0 << "shown";
        QTest::newRow("a link") << QStringList { "varazoz://a?code=abc123" } << 0 << "login abc123";
        QTest::newRow("--link and a link")
            << QStringList { "--link", "varazoz://a?code=def456" } << 0 << "login def456";
        QTest::newRow("a Qt option before the link")
            << QStringList { "-reverse", "varazoz://a?code=abc124" } << 2 << "";
        QTest::newRow("a Qt option after the link") << QStringList { "varazoz://a?code=abc125", "-reverse" } << 2 << "";
        QTest::newRow("a plugin folder and a platform")
            << QStringList { "-platformpluginpath", "PLUGINS", "-platform", "planted" } << 2 << "";
        QTest::newRow("a link that closed its quotes early (Windows)")
            << QStringList { "--link", "varazoz://a?code=abc126", "-platformpluginpath", "PLUGINS" } << 2 << "";
        QTest::newRow("--link without a link") << QStringList { "--link" } << 2 << "";
        QTest::newRow("--link and another scheme")
            << QStringList { "--link", "https://example.test/?code=abc127" } << 2 << "";
        QTest::newRow("--link=<link>") << QStringList { "--link=varazoz://a?code=abc128" } << 2 << "";
        QTest::newRow("the link as an option") << QStringList { "-varazoz://a?code=abc129" } << 2 << "";
        QTest::newRow("a link that is no URL") << QStringList { "varazoz://a b?code=abc12a" } << 2 << "";
        // The start at login's option, alone: a client already running is only shown.
        QTest::newRow("--hidden") << QStringList { "--hidden" } << 0 << "shown";
        QTest::newRow("--hidden and a link") << QStringList { "--hidden", "varazoz://a?code=abc12b" } << 2 << "";
        QTest::newRow("a link and --hidden") << QStringList { "varazoz://a?code=abc12c", "--hidden" } << 2 << "";
        QTest::newRow("--hidden=1") << QStringList { "--hidden=1" } << 2 << "";
        QTest::newRow("-hidden") << QStringList { "-hidden" } << 2 << "";
    }
    void clientCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, seen);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QProcessEnvironment environment = environmentWith(runtime.path());
        // A plugin folder that Qt would search, and a marker for a plugin loaded from it.
        QVERIFY(QDir(runtime.path()).mkpath(QStringLiteral("plugins/platforms")));
        arguments.replaceInStrings(QStringLiteral("PLUGINS"), runtime.path() + QStringLiteral("/plugins"));

        Child running(QStringLiteral(VARAZOZ_SINGLE_INSTANCE_HELPER), {}, environment);
        QTRY_COMPARE_WITH_TIMEOUT(running.lines, QStringList({ "primary" }), 10000);

        QProcess client;
        client.setProcessEnvironment(environment);
        client.start(QStringLiteral(VARAZOZ_CLIENT), arguments);
        QVERIFY(client.waitForFinished(20000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), exitCode);
        if (exitCode == 2)
            QVERIFY(client.readAllStandardError().startsWith("usage: varazoz"));
        if (!seen.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(running.lines.contains(seen), 10000);
        QTest::qWait(100);
        QCOMPARE(running.lines.size(), seen.isEmpty() ? 1 : seen == "shown" ? 2 : 3);
    }

    // A link goes only to a running client of the same user: a server of another user at the address (here
    // in a folder open to everyone) gets nothing, and the start fails instead of handing over.
    void serverOfAnotherUserGetsNoLink()
    {
        if (::geteuid() != 0)
            QSKIP("serving as another user needs root");
        QTemporaryDir shared;
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0777) == 0);
        const SingleInstance::Address address { shared.path() + QStringLiteral("/varazoz.sock"),
            m_dir.path() + QStringLiteral("/foreign.lock") };

        int ready[2] = { -1, -1 };
        int result[2] = { -1, -1 };
        QVERIFY(::pipe(ready) == 0 && ::pipe(result) == 0);
        const QByteArray socketPath = QFile::encodeName(address.serverName);
        const pid_t server = ::fork();
        if (server == 0) {
            // Another user's server: it accepts, reads what it is sent, answers "ok" and reports the count.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            sockaddr_un where {};
            where.sun_family = AF_UNIX;
            std::memcpy(where.sun_path, socketPath.constData(), size_t(socketPath.size()));
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || ::listen(listener, 4) != 0)
                ::_exit(2);
            ::chmod(socketPath.constData(), 0777);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
            pollfd waiting { listener, POLLIN, 0 };
            long received = 0;
            if (::poll(&waiting, 1, 5000) == 1) {
                const int peer = ::accept(listener, nullptr, nullptr);
                pollfd reading { peer, POLLIN, 0 };
                char buffer[256];
                ssize_t got = 0;
                while (::poll(&reading, 1, 1000) == 1 && (got = ::read(peer, buffer, sizeof buffer)) > 0) {
                    received += got;
                    n = ::write(peer, "ok\n", 3);
                }
            }
            // No allocation after fork in a threaded process: the count in decimal by hand.
            char digits[24];
            size_t length = 0;
            do {
                digits[sizeof digits - 1 - length++] = char('0' + received % 10);
                received /= 10;
            } while (received > 0);
            n = ::write(result[1], digits + sizeof digits - length, length);
            ::_exit(0);
        }
        QVERIFY(server > 0);
        ::close(ready[1]);
        ::close(result[1]);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));

        SingleInstance start(address, 2s);
        QSignalSpy startClaimed(&start, &SingleInstance::claimed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not served by this user")));
        start.claim(QUrl(QStringLiteral("varazoz://a?code=abc123")));
        QTRY_COMPARE(startClaimed.size(), 1);
        QCOMPARE(claimed(startClaimed), SingleInstance::Role::failed);

        char count[32] = {};
        QVERIFY(::read(result[0], count, sizeof count - 1) > 0);
        QCOMPARE(QByteArray(count), QByteArray("0"));
        int status = 0;
        QCOMPARE(::waitpid(server, &status, 0), server);
        ::close(ready[0]);
        ::close(result[0]);
    }

    // The client itself, pointed at the stand-in backend: a second start with a link hands it over and ends
    // with code 0, and the first signs in with the link's code; a start without a link ends the same way; a
    // wrong command line ends with code 2 without touching the running client.
    void realClientSecondStartSignsInTheFirst()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        test::FakeBackendProcess backend({ QStringLiteral("--code"), QStringLiteral("ABC123") });
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        QProcessEnvironment environment = environmentWith(runtime.path());
        const QString base = backend.baseUrl().toString();
        environment.insert(QStringLiteral("VARAZOZ_API_PRIMARY"), base);
        environment.insert(QStringLiteral("VARAZOZ_API_FALLBACK"), base);
        environment.insert(QStringLiteral("VARAZOZ_BOT_URL"), base + QStringLiteral("/bot"));
        environment.insert(QStringLiteral("VARAZOZ_DELAY_TEST_URL"), base + QStringLiteral("/generate_204"));
        const QString client = QStringLiteral(VARAZOZ_CLIENT);

        Child first(client, {}, environment);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.path() + QStringLiteral("/varazoz.sock")), 20000);

        QCOMPARE(exitCodeOf(client, { "varazoz://activate?code=abc123" }, environment), 0);
        QTRY_COMPARE_WITH_TIMEOUT(backend.requests(QStringLiteral("/app/auth")).size(), 1, 10000);
        const auto auth = backend.requests(QStringLiteral("/app/auth")).first();
        QCOMPARE(nlohmann::json::parse(auth.body.toStdString(), nullptr, false).value("code", ""), "abc123");
        // Signed in: a link with another code is now ignored by the first client.
        QTest::qWait(300);
        QCOMPARE(exitCodeOf(client, { "varazoz://activate?code=def456" }, environment), 0);
        QCOMPARE(exitCodeOf(client, {}, environment), 0);
        QCOMPARE(exitCodeOf(client, { "https://example.com/?code=abc123" }, environment), 2);
        QCOMPARE(exitCodeOf(client, { "varazoz://a?code=abc123", "extra" }, environment), 2);
        QCOMPARE(first.process.state(), QProcess::Running);
        QCOMPARE(backend.requests(QStringLiteral("/app/auth")).size(), 1);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
