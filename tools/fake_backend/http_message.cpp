/*
 * Parses HTTP/1.x requests off the front of a connection's receive buffer and builds the bytes of
 * answers. takeRequest is called again and again on the same buffer. It reports NeedMore until the
 * header block and the declared body have both arrived. It then cuts out exactly one request, so
 * pipelined bytes stay in the buffer for the next call. Broken framing or exceeded limits give
 * Invalid with the status to answer before closing, and serializeResponse always writes its own
 * Content-Length from the body.
 */
#include "http_message.h"

namespace varazoz::fake {

namespace {
// Checked both before and after the blank line is found, so a buffer past 64 KiB that still has no
// end of headers is refused with 431 rather than waited on.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
// A declared length above 8 MiB is refused with 413 before any body byte is awaited.
constexpr qsizetype maxBodyBytes = 8 * 1024 * 1024;

ParseResult invalid(int status)
{
    ParseResult result;
    result.kind = ParseResult::Kind::Invalid;
    result.errorStatus = status;
    return result;
}
} // namespace

// Linear scan in arrival order, so with duplicate names the first wins; an absent header and one
// sent with an empty value both give an empty array.
QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// contains() matches substrings, so a list such as "keep-alive, Upgrade" counts as keep-alive; any
// version other than exactly "HTTP/1.0" follows the HTTP/1.1 rule.
bool HttpRequest::keepAlive() const
{
    const QByteArray connection = header("Connection").toLower();
    if (version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

ParseResult takeRequest(QByteArray &buffer)
{
    // Tolerate empty lines between requests, as HTTP/1.1 asks servers to.
    while (buffer.startsWith("\r\n"))
        buffer.remove(0, 2);

    // The body starts 4 bytes after this index, just past the CRLFCRLF.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return buffer.size() > maxHeaderBytes ? invalid(431) : ParseResult {};
    if (headerEnd > maxHeaderBytes)
        return invalid(431);

    // Lines are split on LF only; trimmed() below strips each trailing CR.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // "GET /ip HTTP/1.1" gives three parts; a double space yields an empty part and fails the size
    // or emptiness check.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()
        || !requestLine[2].startsWith("HTTP/1."))
        return invalid(400);

    HttpRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A colon at index 0 would mean an empty header name.
        if (colon <= 0)
            return invalid(400);
        request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }

    // The body length is read only from Content-Length, so any Transfer-Encoding is refused with
    // 501.
    if (!request.header("Transfer-Encoding").isEmpty())
        return invalid(501);
    qsizetype contentLength = 0;
    const QByteArray lengthText = request.header("Content-Length");
    if (!lengthText.isEmpty()) {
        bool ok = false;
        contentLength = lengthText.toLongLong(&ok);
        if (!ok || contentLength < 0)
            return invalid(400);
        if (contentLength > maxBodyBytes)
            return invalid(413);
    }
    const qsizetype bodyStart = headerEnd + 4;
    // The buffer is left untouched, so the next call parses the headers again from the start.
    if (buffer.size() - bodyStart < contentLength)
        return {};

    request.body = buffer.mid(bodyStart, contentLength);
    // Only this request's bytes go; a following pipelined request stays at the front.
    buffer.remove(0, bodyStart + contentLength);
    ParseResult result;
    result.kind = ParseResult::Kind::Complete;
    result.request = std::move(request);
    return result;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// When headOnly is set, Content-Length still gives the body's size, so a HEAD answer reports what
// the GET body would have been.
QByteArray serializeResponse(int status, const HeaderList &headers, const QByteArray &body, bool close, bool headOnly)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly)
        out += body;
    return out;
}

} // namespace varazoz::fake
