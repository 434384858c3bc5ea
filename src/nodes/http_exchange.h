#pragma once

#include "timing.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <coroutine>

class QTcpSocket;

namespace varazoz {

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
};
HttpParse parseHttpAnswer(const QByteArray &data, bool atEnd);

// Runs one request on a connection of its own ("Connection: close"), so that any number of requests to the
// same host are in flight at the same time; QNetworkAccessManager would queue all but six of them. Never
// fails: a refused connection, a time-out or a malformed answer give an answer that is not `complete`.
// Never goes through a proxy. The exchange owns everything it needs, so the caller may die meanwhile.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    static QCoro::Task<HttpAnswer> run(HttpRequest request);

    // Answers larger than this are refused rather than buffered without end.
    static constexpr qsizetype kMaxAnswerBytes = 32 * 1024 * 1024;

private:
    explicit HttpExchange(HttpRequest request);

    void start();
    void onConnected();
    void onReadyRead();
    void onClosed();
    void finish(bool complete, int status = 0, QByteArray body = {});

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
    QByteArray m_received;
    bool m_done = false;
    HttpAnswer m_answer;
    std::coroutine_handle<> m_waiter;
};

} // namespace varazoz
