#pragma once

// Loopback peers: a free port, a port nobody listens on, a listener that accepts and never answers, one whose
// accept queue is full (connects to it hang until the caller's time-out: how a test makes a connection time
// out without leaving the machine), and scripted raw HTTP peers.

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace varazoz::test {

// A socket of the system's own API (for what Qt's sockets do not offer, such as a listen backlog of 0).
#ifdef Q_OS_WIN
using NativeSocket = SOCKET;
inline constexpr NativeSocket kNoNativeSocket = INVALID_SOCKET;
inline void closeNativeSocket(NativeSocket socket) { ::closesocket(socket); }
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoNativeSocket = -1;
inline void closeNativeSocket(NativeSocket socket) { ::close(socket); }
#endif

// A loopback port that was free a moment ago, for a server that is told where to listen.
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A loopback port that was free a moment ago: connecting to it is refused.
inline quint16 refusedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Accepts connections and never answers.
class SilentListener
{
public:
    SilentListener()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                socket->setParent(&m_server);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    int connections() const { return int(m_server.findChildren<QTcpSocket *>().size()); }

private:
    QTcpServer m_server;
};

// Listens with backlog 0 and never accepts, its queue filled by one connection of its own: every further
// connect to it hangs until the caller gives up.
class FullQueueListener
{
public:
    FullQueueListener()
    {
#ifdef Q_OS_WIN
        WSADATA data;
        m_winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 0) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        m_ready = ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~FullQueueListener()
    {
        if (m_filler != kNoNativeSocket)
            closeNativeSocket(m_filler);
        if (m_listener != kNoNativeSocket)
            closeNativeSocket(m_listener);
#ifdef Q_OS_WIN
        if (m_winsock)
            WSACleanup();
#endif
    }
    FullQueueListener(const FullQueueListener &) = delete;
    FullQueueListener &operator=(const FullQueueListener &) = delete;

    // Whether the queue is full; a test that relies on the hang checks this first.
    bool isReady() const { return m_ready; }
    quint16 port() const { return m_port; }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

private:
    NativeSocket m_listener = kNoNativeSocket;
    NativeSocket m_filler = kNoNativeSocket;
    quint16 m_port = 0;
    bool m_ready = false;
#ifdef Q_OS_WIN
    bool m_winsock = false;
#endif
};

// Answers every connection with the same script: the pieces are written one by one, `gapMs` apart, after
// the whole request head (and its Content-Length body) has arrived; then the connection is closed when
// `closeAfter` is set. Keeps the raw requests it received.
class ScriptedPeer : public QObject
{
public:
    QByteArrayList pieces;
    int gapMs = 0;
    bool closeAfter = true;
    QByteArrayList requests;

    ScriptedPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                auto *received = new QByteArray;
                QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    const qsizetype headEnd = received->indexOf("\r\n\r\n");
                    if (headEnd < 0 || socket->property("answered").toBool())
                        return;
                    const qsizetype lengthAt = received->toLower().indexOf("content-length:");
                    const qsizetype length = lengthAt < 0
                        ? 0
                        : received->mid(lengthAt + 15, received->indexOf("\r\n", lengthAt) - lengthAt - 15)
                              .trimmed()
                              .toLongLong();
                    if (received->size() < headEnd + 4 + length)
                        return;
                    socket->setProperty("answered", true);
                    requests.append(*received);
                    writePiece(socket, 0);
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

private:
    void writePiece(QTcpSocket *socket, int index)
    {
        if (index >= pieces.size()) {
            if (closeAfter)
                socket->disconnectFromHost();
            return;
        }
        socket->write(pieces.at(index));
        socket->flush();
        QTimer::singleShot(gapMs, socket, [this, socket, index] { writePiece(socket, index + 1); });
    }

    QTcpServer m_server;
};

// Serves any number of requests on each connection, as an HTTP/1.1 server that keeps connections open does.
// `reply` gives, for the n-th request (counted over all connections, from 0), the bytes to answer with and
// what to do with the connection afterwards; an empty answer with `Close` closes without answering, one with
// `KeepOpen` never answers. A reply with a delay is carried out that long after the request has arrived.
class KeepAlivePeer : public QObject
{
public:
    enum class After { KeepOpen, Close };
    struct Reply
    {
        QByteArray bytes;
        After after = After::KeepOpen;
        int delayMs = 0;
    };
    std::function<Reply(int index)> reply;
    QByteArrayList requests;
    int connections = 0;

    KeepAlivePeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
                auto *received = new QByteArray;
                QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    for (;;) {
                        const qsizetype headEnd = received->indexOf("\r\n\r\n");
                        if (headEnd < 0)
                            return;
                        const qsizetype lengthAt = received->left(headEnd).toLower().indexOf("content-length:");
                        const qsizetype length = lengthAt < 0 ? 0
                                                              : received
                                                                    ->mid(lengthAt + 15,
                                                                        received->indexOf("\r\n", lengthAt) - lengthAt - 15)
                                                                    .trimmed()
                                                                    .toLongLong();
                        if (received->size() < headEnd + 4 + length)
                            return;
                        requests.append(received->left(headEnd + 4 + length));
                        received->remove(0, headEnd + 4 + length);
                        const Reply answer = reply(int(requests.size()) - 1);
                        if (answer.delayMs > 0) {
                            QTimer::singleShot(answer.delayMs, socket, [socket, answer] { carryOut(socket, answer); });
                            if (answer.after == After::Close)
                                return;
                            continue;
                        }
                        carryOut(socket, answer);
                        if (answer.after == After::Close)
                            return;
                    }
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

private:
    static void carryOut(QTcpSocket *socket, const Reply &answer)
    {
        socket->write(answer.bytes);
        socket->flush();
        if (answer.after == After::Close)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

} // namespace varazoz::test
