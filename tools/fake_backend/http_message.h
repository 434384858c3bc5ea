#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace varazoz::fake {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP/1.x request as it arrived on the wire.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // the request target as sent, e.g. "/ip?_=1700000000000"
    QByteArray version; // "HTTP/1.1"
    HeaderList headers; // in arrival order, names as sent
    QByteArray body;

    // The first header of that name (case-insensitive), or an empty array.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    // Whether the connection stays open after the answer (HTTP/1.1 unless "Connection: close").
    [[nodiscard]] bool keepAlive() const;
};

struct ParseResult
{
    enum class Kind { NeedMore, Complete, Invalid };
    Kind kind = Kind::NeedMore;
    HttpRequest request; // set when Complete
    int errorStatus = 0; // set when Invalid: the status to answer with before closing
};

// Takes one complete request from the front of `buffer` (removing its bytes), or says that more bytes are
// needed or that the stream cannot be read as HTTP. Bodies are read by Content-Length; chunked request bodies
// are not supported (501).
ParseResult takeRequest(QByteArray &buffer);

// The bytes of a complete answer. Content-Length is always sent; `close` adds "Connection: close".
QByteArray serializeResponse(int status, const HeaderList &headers, const QByteArray &body, bool close, bool headOnly);

QByteArray reasonPhrase(int status);

} // namespace varazoz::fake
