#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace standin {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP/1.x request as it arrived on the wire.
struct Request
{
    QByteArray method;
    QByteArray target; // as sent: the raw path plus "?query", e.g. "/ip?_=1700000000000"
    QByteArray version; // "HTTP/1.1"
    HeaderList headers; // in arrival order, names as sent, values with surrounding blanks trimmed
    QByteArray body;

    // The first value of the header `name` (case-insensitive), or a null array.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool hasHeader(QByteArrayView name) const;
    // The target without its query, and the query without its "?", both still encoded.
    [[nodiscard]] QByteArray path() const;
    [[nodiscard]] QByteArray query() const;
    // Whether the connection stays open after the answer: HTTP/1.1 unless "Connection: close", HTTP/1.0
    // only with "Connection: keep-alive".
    [[nodiscard]] bool keepAlive() const;
};

struct Response
{
    int status = 200;
    HeaderList headers; // written in this order, before the framing headers the server adds
    QByteArray body;
};

struct Limits
{
    qsizetype maxHeaderBytes = 1 << 20;
    qsizetype maxBodyBytes = 8 << 20;
};

struct ParseResult
{
    enum class Kind { NeedMore, Complete, Invalid };
    Kind kind = Kind::NeedMore;
    Request request; // set when Complete
    // Set when Invalid: the status to answer with before closing, and what Go's server says about it.
    int errorStatus = 0;
    QByteArray errorText;
};

// Takes one complete request from the front of `buffer` (removing its bytes), or says that more bytes are
// needed or that the stream cannot be read as HTTP. Read the way Go's net/http reads it: empty lines before
// the request line are skipped, a head may end in a bare "\n\n", bodies are read by Content-Length, and any
// Transfer-Encoding is refused (501).
ParseResult takeRequest(QByteArray &buffer, const Limits &limits);

QByteArray reasonPhrase(int status);
// Whether an answer with this status carries a body (and its Content-Length): not 1xx, 204 or 304.
bool statusHasBody(int status);
bool hasHeader(const HeaderList &headers, QByteArrayView name);

// The bytes of a complete answer: the status line, `response.headers`, Content-Length (for a status with a
// body), "Connection: close" when `close`, then the body unless `headOnly` (an answer to HEAD).
QByteArray serializeResponse(const Response &response, bool close, bool headOnly);

} // namespace standin
