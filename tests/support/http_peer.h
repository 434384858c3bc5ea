/*
 * Runs a small HTTP/1.1 server on a loopback address inside the test process. The server's
 * newConnection handler adopts each accepted socket. onData collects that socket's bytes, cuts out
 * each whole request by its blank line and Content-Length, and appends it to m_requests; respond
 * then picks the next scripted answer for the request's path and writes it through a timer.
 * Scripts are keyed by the exact path without its query. Nothing happens unless the test lets the
 * event loop run.
 */
#pragma once

// A scripted HTTP/1.1 peer on loopback for the backend tests, recording what it receives; with the other
// loopback peers (a refused port, a silent listener, a full accept queue).

#include "loopback_peers.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace varazoz::test {

struct PeerRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received
    QByteArray body;

    // Scans in arrival order and returns the first value whose name matches regardless of case; an
    // absent header and an empty one both give an empty array, which hasHeader tells apart.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

struct PeerAnswer
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // Milliseconds between parsing the request and writing the answer; 0 still goes through a
    // zero-time timer, so the bytes are written on a later turn of the event loop.
    int delayMs = 0;
    bool silent = false; // accept the request, never answer
    QByteArray location; // sent as the Location header when set

    static PeerAnswer redirect(int status, const QUrl &to)
    {
        // Braced initialisation fills status, contentType and body in declaration order, so these
        // helpers depend on the order of the first three fields.
        PeerAnswer answer { status, "text/plain", "moved" };
        // toEncoded percent-escapes what a header cannot carry as it is.
        answer.location = to.toEncoded();
        return answer;
    }

    static PeerAnswer json(const QByteArray &body, int status = 200) { return { status, "application/json", body }; }
    static PeerAnswer text(const QByteArray &body, int status = 200) { return { status, "text/plain", body }; }
};

// Answers each path from its queue of scripted answers (the last one repeats), 404 for unscripted paths.
class HttpPeer : public QObject
{
public:
    // `address`: a loopback address (all of 127.0.0.0/8 is local), so that a second peer can stand for another
    // host.
    explicit HttpPeer(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
        : m_address(address)
    {
        // Port 0 lets the system pick a free port; it is kept in m_port so that resume() can
        // listen on the same one again.
        m_server.listen(m_address, 0);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several pending sockets, so the loop drains
            // them all.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                // Parenting to the peer deletes any socket still open when the peer goes away.
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    // The buffer is keyed by pointer, and a later socket may be given the same
                    // address, so the stale partial request is dropped here.
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://%1:%2").arg(m_address.toString()).arg(m_port)); }
    // Stops listening (connections to the port are refused) and listens again on the same port.
    void pause() { m_server.close(); }
    // Returns listen's result, which is false if the port was taken while paused.
    bool resume() { return m_server.listen(m_address, m_port); }
    // Replaces the whole queue for that path; an empty list makes the path answer 404 again.
    void script(const QString &path, QList<PeerAnswer> answers) { m_scripts[path] = QQueue<PeerAnswer>(answers); }
    const QList<PeerRequest> &requests() const { return m_requests; }
    // Exact path match without the query, in arrival order, as a copy.
    QList<PeerRequest> requests(const QString &path) const
    {
        QList<PeerRequest> result;
        for (const PeerRequest &request : m_requests) {
            if (request.path == path)
                result << request;
        }
        return result;
    }
    // Clears only the record; scripts and the connection count stay.
    void clear() { m_requests.clear(); }
    int connections() const { return m_connections; }

private:
    void onData(QTcpSocket *socket)
    {
        // operator[] creates an empty buffer on a socket's first data.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // Handles several pipelined requests from one read; returns when a head or body is still
        // incomplete and leaves those bytes buffered for the next readyRead.
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Splitting on '\n' and trimming each line removes the '\r' of CRLF.
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            PeerRequest request;
            // For "GET /a?b=1 HTTP/1.1" the method is GET, the target "/a?b=1", the path "/a" and
            // the query b=1.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            const QUrl target(QString::fromLatin1(requestLine.value(1)));
            request.path = target.path();
            request.query = QUrlQuery(target);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Skips lines with no colon and lines that begin with one.
                if (colon <= 0)
                    continue;
                request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
                // The last Content-Length wins; without one, or with text that does not parse, the
                // body length is 0.
                if (line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
                    length = line.mid(colon + 1).trimmed().toLongLong();
            }
            // With the head ending at 40 and a length of 5, the request needs 40 + 4 + 5 = 49
            // buffered bytes.
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            // Removing the consumed bytes lets the next loop pass start at the following request.
            buffer.remove(0, headerEnd + 4 + length);
            m_requests.append(request);
            respond(socket, request);
        }
    }

    void respond(QTcpSocket *socket, const PeerRequest &request)
    {
        // Used for unscripted paths and for paths whose queue was scripted empty.
        PeerAnswer answer { 404, "text/plain", "not found" };
        auto it = m_scripts.find(request.path);
        if (it != m_scripts.end() && !it->isEmpty())
            answer = it->size() > 1 ? it->dequeue() : it->head();
        // The request is already recorded, and the connection stays open with nothing written.
        if (answer.silent)
            return;
        // Connection: close is sent back only when the client asked for it; the socket is then
        // disconnected once the answer is written.
        const bool close = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
        // The reason phrase is always "Scripted", whatever the status.
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
        if (!answer.contentType.isEmpty())
            bytes += "Content-Type: " + answer.contentType + "\r\n";
        if (!answer.location.isEmpty())
            bytes += "Location: " + answer.location + "\r\n";
        bytes += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        if (close)
            bytes += "Connection: close\r\n";
        bytes += "\r\n" + answer.body;
        // The socket can be deleted (disconnected, then deleteLater) before the timer fires; the
        // QPointer turns that into a skip.
        QPointer<QTcpSocket> target(socket);
        // With the peer as context, pending answers are dropped if the peer is destroyed. Answers
        // on one connection go out in the order their timers fire.
        QTimer::singleShot(answer.delayMs, this, [target, bytes, close] {
            if (!target)
                return;
            target->write(bytes);
            if (close)
                target->disconnectFromHost();
        });
    }

    QHostAddress m_address;
    QTcpServer m_server;
    quint16 m_port = 0;
    // Counts every accepted connection over the peer's life; it never goes down on disconnect and
    // clear() leaves it.
    int m_connections = 0;
    QHash<QString, QQueue<PeerAnswer>> m_scripts;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<PeerRequest> m_requests;
};

} // namespace varazoz::test

// Registers PeerAnswer with Qt's meta-type system so it can be held in a QVariant, for example as
// a QTest data column.
Q_DECLARE_METATYPE(varazoz::test::PeerAnswer)
