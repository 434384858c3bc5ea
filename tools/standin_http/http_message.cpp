/*
 * Parses HTTP/1.x requests out of a growing byte buffer and turns answers back into bytes.
 * takeRequest consumes a request from the front of the buffer only once its head and its
 * Content-Length body have fully arrived, leaving any later bytes for the next call. Request's
 * accessors then read the parsed target and headers. serializeResponse uses reasonPhrase and
 * statusHasBody to write the status line and the framing headers.
 */
#include "http_message.h"

namespace standin {

namespace {

// Builds an Invalid result carrying the status and text for the error answer; its request stays
// default-constructed.
ParseResult invalid(int status, const QByteArray &text)
{
    ParseResult result;
    result.kind = ParseResult::Kind::Invalid;
    result.errorStatus = status;
    result.errorText = text;
    return result;
}

} // namespace

QByteArray Request::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool Request::hasHeader(QByteArrayView name) const
{
    return standin::hasHeader(headers, name);
}

QByteArray Request::path() const
{
    // Only the first '?' splits, so "/a?b?c" gives path "/a" and query "b?c".
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray Request::query() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

bool Request::keepAlive() const
{
    bool close = false;
    bool keepAlive = false;
    // Every Connection header is read, each split at commas. Close takes precedence over
    // keep-alive, so "Connection: keep-alive, close" ends the connection.
    for (const auto &[key, value] : headers) {
        if (QByteArrayView("Connection").compare(key, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &token : value.split(',')) {
            const QByteArray option = token.trimmed().toLower();
            close |= option == "close";
            keepAlive |= option == "keep-alive";
        }
    }
    if (close)
        return false;
    // Any version other than exactly "HTTP/1.0", such as "HTTP/1.1", stays open by default.
    return version == "HTTP/1.0" ? keepAlive : true;
}

bool hasHeader(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ParseResult takeRequest(QByteArray &buffer, const Limits &limits)
{
    // Blank lines before the request line, CRLF or bare LF, are removed even when the request is
    // still incomplete.
    while (buffer.startsWith("\r\n") || buffer.startsWith('\n'))
        buffer.remove(0, buffer.startsWith("\r\n") ? 2 : 1);

    qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    qsizetype separator = 4;
    const qsizetype bareEnd = buffer.indexOf("\n\n");
    // Whichever terminator comes first ends the head, and separator holds its length. Example: for
    // "GET / HTTP/1.1\n\n", bareEnd is 14, so the body starts at 16.
    if (bareEnd >= 0 && (headEnd < 0 || bareEnd < headEnd)) {
        headEnd = bareEnd;
        separator = 2;
    }
    if (headEnd < 0) {
        // Without a terminator, a buffer already past maxHeaderBytes can never become a valid
        // head, so it is refused rather than waited on.
        if (buffer.size() > limits.maxHeaderBytes)
            return invalid(431, "431 Request Header Fields Too Large");
        return {};
    }
    if (headEnd > limits.maxHeaderBytes)
        return invalid(431, "431 Request Header Fields Too Large");

    // Splitting on '\n' and then chopping a trailing '\r' accepts both CRLF and bare LF line
    // endings, even mixed in one head.
    QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Exactly three space-separated parts are required. "GET  / HTTP/1.1", with a double space,
    // yields four parts and is rejected. The version is checked only by its prefix.
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()
        || !requestLine[2].startsWith("HTTP/1."))
        return invalid(400, "400 Bad Request");

    Request request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.version = requestLine[2];
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        // A line with no colon (-1), an empty name (0), or a space inside the name is rejected.
        if (colon <= 0 || line.left(colon).contains(' '))
            return invalid(400, "400 Bad Request: malformed MIME header line");
        request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }

    if (request.hasHeader("Transfer-Encoding"))
        return invalid(501, "Unsupported transfer encoding");
    qsizetype contentLength = 0;
    if (request.hasHeader("Content-Length")) {
        bool ok = false;
        // When Content-Length appears more than once, only the first value is used.
        contentLength = request.header("Content-Length").toLongLong(&ok);
        if (!ok || contentLength < 0)
            return invalid(400, "400 Bad Request: bad Content-Length");
        if (contentLength > limits.maxBodyBytes)
            return invalid(413, "413 Request Entity Too Large");
    }
    const qsizetype bodyStart = headEnd + separator;
    // An incomplete body returns NeedMore without consuming anything, so the head is parsed again
    // on the next call.
    if (buffer.size() - bodyStart < contentLength)
        return {};

    request.body = buffer.mid(bodyStart, contentLength);
    // Only this request's bytes are removed. Pipelined bytes that follow stay in the buffer.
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
    case 307:
        return "Temporary Redirect";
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
        return "Request Entity Too Large";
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
        // Unlisted codes get the generic phrase "Status".
        return "Status";
    }
}

bool statusHasBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

QByteArray serializeResponse(const Response &response, bool close, bool headOnly)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    const bool withBody = statusHasBody(response.status);
    // Content-Length is taken from response.body even when headOnly leaves the body out.
    if (withBody)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (withBody && !headOnly)
        out += response.body;
    return out;
}

} // namespace standin
