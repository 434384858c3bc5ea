#pragma once

#include "timing.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>

class QTcpSocket;

namespace varazoz {

class HttpExchange;

// Holds at most one idle connection that a peer left open after a whole answer, for the next request to the
// same host and port, so that a request made every few seconds does not open and close a connection each
// time. A kept connection that the peer closes, or that receives anything while idle, is not used again.
class HttpConnectionKeeper : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The idle connection to host:port, owned by the caller from now on; none when none is kept for that
    // peer or the kept one can no longer be used.
    HttpExchange *take(const QString &host, quint16 port);
    // Keeps the connection of an exchange that ended with a whole answer, open for another request, when no
    // other one is kept yet; otherwise it is closed.
    void keep(HttpExchange *exchange);
    bool hasIdle() const;

private:
    QPointer<HttpExchange> m_idle;
};

// One plain HTTP/1.1 request to a loopback peer.
struct HttpRequest
{
    QByteArray method = "GET";
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 80;
    QByteArray target = "/"; // path and query, already encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    milliseconds connectTimeout = 2000ms; // from the start until the connection is up
    milliseconds receiveTimeout = 2000ms; // from the connection being up until the whole answer is in
    // Where the connection may come from and go back to; without one, the connection is closed after the
    // answer ("Connection: close").
    QPointer<HttpConnectionKeeper> keeper;
};

struct HttpAnswer
{
    bool complete = false; // a whole, well-formed answer arrived in time
    int status = 0;
    QByteArray body; // with any chunked transfer coding removed
};

// Parses the bytes received so far of one HTTP/1.1 answer. `atEnd` says the peer has closed the connection.
// Handles a Content-Length body, a chunked body, a body delimited by the end of the connection, answers
// without a body (1xx skipped, 204, 304). Anything malformed gives a `Malformed` result.
struct HttpParse
{
    enum class State { Incomplete, Complete, Malformed };
    State state = State::Incomplete;
    int status = 0;
    QByteArray body;
    // Complete only: the bytes the answer took, and whether the peer keeps the connection open after it
    // (HTTP/1.1 without "Connection: close", the end of the body known without the end of the connection).
    qsizetype consumed = 0;
    bool keepAlive = false;
};
HttpParse parseHttpAnswer(const QByteArray &data, bool atEnd);

// Runs one request on a connection of its own, so that any number of requests to the same host are in flight
// at the same time; QNetworkAccessManager would queue all but six of them. With a keeper, the request goes
// over the keeper's idle connection when it has one, and a connection the peer keeps open goes back to it
// afterwards. A kept connection that closes before any answer byte arrived is replaced by a new one, once,
// for a method that may be repeated (GET, HEAD, PUT, DELETE, OPTIONS; the peer may have acted on the request
// before it closed); the second try has only what is left of the request's time, so a request over a kept
// connection ends within its receive time-out, and one over a new connection within its connect and receive
// time-outs.
// Never fails: a refused connection, a time-out or a malformed answer give an answer that is not `complete`.
// Never goes through a proxy. The exchange owns everything it needs, so the caller may die meanwhile.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    static QCoro::Task<HttpAnswer> run(HttpRequest request);

    // Answers larger than this are refused rather than buffered without end.
    static constexpr qsizetype kMaxAnswerBytes = 32 * 1024 * 1024;

private:
    friend class HttpConnectionKeeper;

    HttpExchange();

    void begin(HttpRequest request);
    void connectAnew();
    void send();
    void onReadyRead();
    void onClosed();
    void onFailed();
    void finish(bool complete, int status = 0, QByteArray body = {}, bool keepAlive = false);
    // Ended with a whole answer on a connection that is still open and quiet.
    bool isReusable() const;
    // The kept connection closed under the request before any answer byte, and the request may be repeated.
    bool mayTryAgain() const;
    milliseconds timeLeft() const;

    struct Awaiter
    {
        HttpExchange *exchange;
        bool await_ready() const noexcept { return exchange->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange->m_waiter = waiter; }
        HttpAnswer await_resume() { return std::move(exchange->m_answer); }
    };

    HttpRequest m_request;
    QTcpSocket *m_socket = nullptr;
    QTimer m_deadline;
    std::chrono::steady_clock::time_point m_endBy; // the end of the request's time, over every try
    QByteArray m_received;
    bool m_reused = false; // this request went over a connection kept from an earlier one
    bool m_done = true;
    bool m_keepAlive = false; // the peer keeps the connection open after the last answer
    bool m_broken = false; // the connection closed, failed or received something while idle
    HttpAnswer m_answer;
    std::coroutine_handle<> m_waiter;
};

} // namespace varazoz
