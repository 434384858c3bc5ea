#include "http_exchange.h"

#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <utility>

namespace varazoz {

namespace {

using State = HttpParse::State;

HttpParse incomplete(bool atEnd)
{
    return HttpParse { atEnd ? State::Malformed : State::Incomplete, 0, {} };
}

HttpParse malformed()
{
    return HttpParse { State::Malformed, 0, {} };
}

bool parseDecimal(QByteArrayView text, qint64 *value)
{
    if (text.isEmpty() || text.size() > 15)
        return false;
    qint64 result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

bool parseHex(QByteArrayView text, qint64 *value)
{
    if (text.isEmpty() || text.size() > 12)
        return false;
    qint64 result = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        result = result * 16 + digit;
    }
    *value = result;
    return true;
}

// Decodes a chunked body starting at `from`.
HttpParse parseChunked(const QByteArray &data, qsizetype from, bool atEnd, int status)
{
    QByteArray body;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return incomplete(atEnd);
        QByteArrayView sizeText = QByteArrayView(data).sliced(pos, lineEnd - pos);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText = sizeText.first(semicolon);
        qint64 size = 0;
        if (!parseHex(sizeText.trimmed(), &size) || size > HttpExchange::kMaxAnswerBytes)
            return malformed();
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer fields, then an empty line.
            for (;;) {
                const qsizetype end = data.indexOf("\r\n", pos);
                if (end < 0)
                    return incomplete(atEnd);
                if (end == pos)
                    return HttpParse { State::Complete, status, body, end + 2 };
                pos = end + 2;
            }
        }
        if (data.size() < pos + size + 2)
            return incomplete(atEnd);
        if (data.at(pos + size) != '\r' || data.at(pos + size + 1) != '\n')
            return malformed();
        body.append(data.constData() + pos, size);
        pos += size + 2;
    }
}

// Methods whose request may be sent twice with the effect of once (RFC 9110, 9.2.2): only these are sent
// again after a kept connection closed under them, since the peer may have read and acted on the first one.
bool isIdempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

} // namespace

HttpParse parseHttpAnswer(const QByteArray &data, bool atEnd)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype headEnd = data.indexOf("\r\n\r\n", start);
        if (headEnd < 0)
            return incomplete(atEnd);
        const QList<QByteArray> lines = data.mid(start, headEnd - start).split('\n');
        // "HTTP/1.1 200 OK"
        const QByteArray statusLine = lines.first().trimmed();
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' '
            || (statusLine.size() > 12 && statusLine.at(12) != ' '))
            return malformed();
        qint64 status = 0;
        if (!parseDecimal(QByteArrayView(statusLine).sliced(9, 3), &status) || status < 100)
            return malformed();
        const qsizetype bodyStart = headEnd + 4;
        if (status < 200) { // an interim answer; the final one follows
            start = bodyStart;
            continue;
        }

        std::optional<qint64> contentLength;
        bool chunked = false;
        bool closes = !statusLine.startsWith("HTTP/1.1 ");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return malformed();
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                qint64 length = 0;
                if (!parseDecimal(value, &length) || (contentLength && *contentLength != length))
                    return malformed();
                contentLength = length;
            } else if (name == "transfer-encoding") {
                chunked = value.toLower().split(',').last().trimmed() == "chunked";
            } else if (name == "connection") {
                for (const QByteArray &option : value.toLower().split(','))
                    closes = closes || option.trimmed() == "close";
            }
        }

        if (status == 204 || status == 304)
            return HttpParse { State::Complete, int(status), {}, bodyStart, !closes };
        if (chunked) {
            HttpParse parsed = parseChunked(data, bodyStart, atEnd, int(status));
            parsed.keepAlive = parsed.state == State::Complete && !closes;
            return parsed;
        }
        if (contentLength) {
            if (*contentLength > HttpExchange::kMaxAnswerBytes)
                return malformed();
            if (data.size() - bodyStart < *contentLength)
                return incomplete(atEnd);
            return HttpParse { State::Complete, int(status), data.mid(bodyStart, *contentLength),
                bodyStart + *contentLength, !closes };
        }
        // Delimited by the end of the connection.
        if (!atEnd)
            return HttpParse { State::Incomplete, 0, {} };
        return HttpParse { State::Complete, int(status), data.mid(bodyStart), data.size(), false };
    }
}

HttpExchange *HttpConnectionKeeper::take(const QString &host, quint16 port)
{
    if (!m_idle || m_idle->m_request.host != host || m_idle->m_request.port != port)
        return nullptr;
    HttpExchange *exchange = m_idle;
    m_idle.clear();
    // Bytes that came in while idle and were not yet noticed also make it unusable.
    if (!exchange->isReusable() || exchange->m_socket->bytesAvailable() > 0) {
        exchange->deleteLater();
        return nullptr;
    }
    exchange->setParent(nullptr);
    return exchange;
}

void HttpConnectionKeeper::keep(HttpExchange *exchange)
{
    if ((m_idle && m_idle->isReusable()) || !exchange->isReusable()) {
        exchange->deleteLater();
        return;
    }
    if (m_idle)
        m_idle->deleteLater();
    m_idle = exchange;
    exchange->setParent(this);
}

bool HttpConnectionKeeper::hasIdle() const
{
    return m_idle && m_idle->isReusable();
}

QCoro::Task<HttpAnswer> HttpExchange::run(HttpRequest request)
{
    const QPointer<HttpConnectionKeeper> keeper = request.keeper;
    HttpExchange *exchange = keeper ? keeper->take(request.host, request.port) : nullptr;
    if (!exchange)
        exchange = new HttpExchange;
    // Handed back or deleted however the coroutine ends. This may run inside one of the connection's own
    // signals, hence deleteLater.
    const auto release = qScopeGuard([exchange, keeper] {
        if (keeper && exchange->isReusable()) {
            keeper->keep(exchange);
        } else {
            exchange->m_waiter = {}; // the coroutine may end before the answer: nobody waits any more
            exchange->deleteLater();
        }
    });
    exchange->begin(std::move(request));
    co_return co_await Awaiter { exchange };
}

HttpExchange::HttpExchange()
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(false); });
}

void HttpExchange::begin(HttpRequest request)
{
    const bool reuse = isReusable();
    m_request = std::move(request);
    m_received.clear();
    m_answer = {};
    m_done = false;
    m_keepAlive = false;
    // The whole request, a second try included, ends within the time the first try had.
    m_endBy = std::chrono::steady_clock::now() + m_request.receiveTimeout
        + (reuse ? milliseconds::zero() : m_request.connectTimeout);
    if (reuse) {
        m_reused = true;
        send();
    } else {
        connectAnew();
    }
}

void HttpExchange::connectAnew()
{
    m_reused = false;
    m_broken = false;
    // A second try gets a socket of its own. It starts from inside the old socket's signals, where Qt does not
    // expect a reconnect (the socket may not be ready for one, its documentation says) and goes on with the
    // socket once they return.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::connected, this, &HttpExchange::send);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpExchange::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpExchange::onClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            onClosed();
        else
            onFailed();
    });
    m_deadline.start(std::min(m_request.connectTimeout, timeLeft()));
    // Unbuffered: a request is written at once, not from the next turn of the event loop.
    m_socket->connectToHost(m_request.host, m_request.port, QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void HttpExchange::send()
{
    if (m_done)
        return;
    m_deadline.start(std::min(m_request.receiveTimeout, timeLeft()));
    QByteArray head = m_request.method + ' ' + m_request.target + " HTTP/1.1\r\n";
    head += "Host: " + m_request.host.toUtf8() + ':' + QByteArray::number(m_request.port) + "\r\n";
    for (const auto &[name, value] : std::as_const(m_request.headers))
        head += name + ": " + value + "\r\n";
    if (!m_request.body.isEmpty() || m_request.method == "PUT" || m_request.method == "POST")
        head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    head += m_request.keeper ? "\r\n" : "Connection: close\r\n\r\n";
    if (m_socket->write(head + m_request.body) < 0)
        onFailed();
}

void HttpExchange::onReadyRead()
{
    if (m_done) {
        // Nothing is due on an idle connection.
        m_broken = true;
        m_socket->abort();
        return;
    }
    m_received += m_socket->readAll();
    if (m_received.size() > kMaxAnswerBytes) {
        finish(false);
        return;
    }
    // Unbuffered, the socket may learn of the peer's close while being read, without a signal of its own.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        onClosed();
        return;
    }
    const HttpParse parsed = parseHttpAnswer(m_received, false);
    if (parsed.state == HttpParse::State::Complete)
        finish(true, parsed.status, parsed.body, parsed.keepAlive && parsed.consumed == m_received.size());
    else if (parsed.state == HttpParse::State::Malformed)
        finish(false);
}

void HttpExchange::onClosed()
{
    if (m_done) {
        m_broken = true;
        return;
    }
    m_received += m_socket->readAll();
    if (mayTryAgain()) {
        onFailed();
        return;
    }
    const HttpParse parsed = parseHttpAnswer(m_received, true);
    finish(parsed.state == HttpParse::State::Complete, parsed.status, parsed.body);
}

void HttpExchange::onFailed()
{
    if (m_done) {
        m_broken = true;
        return;
    }
    // The peer closed the kept connection without a byte of an answer: most likely it closed it while idle,
    // before the request reached it, but it may have read and acted on the request. One that may be repeated
    // goes again over a new connection, once, within what is left of its time.
    if (mayTryAgain()) {
        connectAnew();
        return;
    }
    finish(false);
}

bool HttpExchange::mayTryAgain() const
{
    return m_reused && m_received.isEmpty() && isIdempotent(m_request.method);
}

milliseconds HttpExchange::timeLeft() const
{
    const auto left = std::chrono::ceil<milliseconds>(m_endBy - std::chrono::steady_clock::now());
    return std::max(left, milliseconds::zero());
}

bool HttpExchange::isReusable() const
{
    return m_done && m_keepAlive && !m_broken && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpExchange::finish(bool complete, int status, QByteArray body, bool keepAlive)
{
    if (m_done)
        return;
    m_done = true;
    m_keepAlive = complete && keepAlive && m_request.keeper;
    m_deadline.stop();
    m_answer = HttpAnswer { complete, complete ? status : 0, complete ? std::move(body) : QByteArray() };
    if (!m_keepAlive) {
        const QSignalBlocker quiet(m_socket);
        m_socket->abort();
    }
    // The waiting coroutine goes on from here and may start the next request over this very connection;
    // nothing below may touch the exchange.
    if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

} // namespace varazoz
