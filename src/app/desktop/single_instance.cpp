#include "single_instance.h"

#include "deep_link_handler.h"
#include "logging.h"
#include "platform/command_line.h"
#include "platform/local_peer.h"
#include "platform/private_folder.h"

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace varazoz {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A link and its line feed; anything longer is not a link of ours.
constexpr qint64 kMaxMessage = 4096;
const QByteArray kAcknowledgement = QByteArrayLiteral("ok\n");
// How often a start retries while another start holds the lock but does not answer yet.
constexpr auto kLockRetry = 25ms;

std::chrono::milliseconds remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, 1ms);
}

} // namespace

SingleInstance::Address SingleInstance::defaultAddress()
{
#ifdef Q_OS_WIN
    // Pipe names are machine-wide: the name carries the user, and the pipe admits only that user.
    const QByteArray user
        = qEnvironmentVariable("USERDOMAIN").toUtf8() + '\\' + qEnvironmentVariable("USERNAME").toUtf8();
    const QString id = QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex().left(16));
    return { QStringLiteral("varazoz-") + id,
        QDir::tempPath() + QStringLiteral("/varazoz-") + id + QStringLiteral(".lock") };
#else
    // The runtime folder belongs to the user alone (a directory of the user's own, mode 0700, checked), so
    // nobody else can reach, replace or squat on the socket in it. Without one the claim fails.
    std::error_code error;
    const std::filesystem::path folder = platform::userRuntimeFolder(error);
    if (error) {
        qCWarning(lcApp).noquote() << "no private folder for the instance socket:"
                                   << QString::fromStdString(error.message());
        return {};
    }
    const QString base = QFile::decodeName(folder.c_str());
    return { base + QStringLiteral("/varazoz.sock"), base + QStringLiteral("/varazoz.lock") };
#endif
}

SingleInstance::SingleInstance(Address address, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_timeout(timeout)
    , m_lock(m_address.lockFile)
{
    // The lock is stale only when its owner is gone, however long the client has been running.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

std::optional<SingleInstance::StartRequest> SingleInstance::readStartRequest(int argc, const char *const *argv)
{
    const std::optional<platform::CommandLine> commandLine
        = platform::readCommandLine(argc, argv, DeepLinkHandler::scheme().toStdString());
    if (!commandLine)
        return std::nullopt;
    StartRequest request { .link = {}, .startHidden = commandLine->startHidden };
    if (commandLine->link.empty())
        return request;
    // The command-line check has seen the scheme only.
    request.link = QUrl(QString::fromStdString(commandLine->link), QUrl::StrictMode);
    if (!request.link.isValid())
        return std::nullopt;
    return request;
}

void SingleInstance::claim(const QUrl &link)
{
    if (m_claiming)
        return;
    m_claiming = true;
    run(link.toEncoded()); // ends on its own and reports through claimed(); it throws nothing
}

QCoro::Task<> SingleInstance::run(QByteArray message)
{
    QPointer<SingleInstance> self(this);
    const Clock::time_point deadline = Clock::now() + m_timeout;
    Role role = Role::failed;
    for (;;) {
        if (m_address.serverName.isEmpty() || m_address.lockFile.isEmpty())
            break; // no private place for the socket
        const Delivery delivery = co_await forward(message, deadline);
        if (!self)
            co_return;
        if (delivery == Delivery::taken) {
            role = Role::forwarded;
            break;
        }
        if (delivery == Delivery::noAnswer) {
            qCWarning(lcApp) << "another VaraZOZ holds" << m_address.serverName << "but does not answer";
            break;
        }
        if (delivery == Delivery::foreign)
            break; // neither handed over nor taken from whoever holds the name
        if (m_lock.tryLock(0)) {
            // Nobody answers and no other start is taking over: what is left at the name belongs to a client
            // that crashed.
            QLocalServer::removeServer(m_address.serverName);
            if (listen())
                role = Role::primary;
            break;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            qCWarning(lcApp) << "cannot create" << m_address.lockFile;
            break;
        }
        if (Clock::now() >= deadline) {
            qCWarning(lcApp) << "another VaraZOZ is starting but does not answer";
            break;
        }
        co_await QCoro::sleepFor(kLockRetry);
        if (!self)
            co_return;
    }
    m_role = role;
    Q_EMIT claimed(role);
}

QCoro::Task<SingleInstance::Delivery> SingleInstance::forward(QByteArray message, Clock::time_point deadline)
{
    QLocalSocket socket;
    socket.connectToServer(m_address.serverName);
    // A missing or dead socket fails at once; only a live one may take a moment to accept.
    while (socket.state() == QLocalSocket::ConnectingState && Clock::now() < deadline) {
        if (!co_await qCoro(&socket, &QLocalSocket::stateChanged, remaining(deadline)))
            break;
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            co_return Delivery::nobody;
        default:
            co_return Delivery::noAnswer;
        }
    }
    // The link may carry a sign-in code: it goes only to a client of the same user.
    std::string why;
    if (!platform::localServerIsCurrentUser(socket.socketDescriptor(), &why)) {
        qCWarning(lcApp).noquote() << "the link socket" << m_address.serverName
                                   << "is not served by this user's VaraZOZ:" << QString::fromStdString(why);
        socket.abort();
        co_return Delivery::foreign;
    }
    socket.write(message + '\n');
    QByteArray reply;
    while (!reply.contains('\n') && Clock::now() < deadline) {
        if (socket.bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(remaining(deadline)))
            break;
        reply += socket.readAll();
    }
    socket.abort();
    co_return reply == kAcknowledgement ? Delivery::taken : Delivery::noAnswer;
}

bool SingleInstance::listen()
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_address.serverName)) {
        qCWarning(lcApp) << "cannot take" << m_address.serverName << ":" << server->errorString();
        return false;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_server = std::move(server);
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        // A start that connects and says nothing is dropped.
        QTimer::singleShot(m_timeout, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessage)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxMessage + 1);
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr); // one message per connection
    if (!line.endsWith('\n')) {
        socket->abort();
        return;
    }
    socket->write(kAcknowledgement);
    socket->disconnectFromServer();

    // Only a link of the client's scheme is passed on; anything else still shows the window.
    const QByteArray text = line.trimmed();
    QUrl link = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!link.isValid() || link.scheme().compare(DeepLinkHandler::scheme(), Qt::CaseInsensitive) != 0)
        link = QUrl();
    Q_EMIT activated(link);
}

} // namespace varazoz
