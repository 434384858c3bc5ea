// The stand-in core's controller API: authorisation, the routes the real core's router knows, the listing
// and its entries in Go's exact text, switches and delay tests, and the record of requests.

#include "fake_core.h"
#include "go_text.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <sstream>

using json = nlohmann::ordered_json;

namespace fakecore {

namespace {

// Maps the configured type to the name the listing shows, for example "block" to "Reject". Any
// type missing from the table, an empty one included, shows as "Unknown".
QString displayType(const QString &type)
{
    static const QHash<QString, QString> names = {
        { "tun", "TUN" },
        { "redirect", "Redirect" },
        { "tproxy", "TProxy" },
        { "direct", "Direct" },
        { "block", "Reject" },
        { "dns", "DNS" },
        { "socks", "SOCKS" },
        { "http", "HTTP" },
        { "shadowsocks", "Shadowsocks" },
        { "vmess", "VMess" },
        { "trojan", "Trojan" },
        { "naive", "Naive" },
        { "wireguard", "WireGuard" },
        { "hysteria", "Hysteria" },
        { "tor", "Tor" },
        { "ssh", "SSH" },
        { "shadowtls", "ShadowTLS" },
        { "shadowsocksr", "ShadowsocksR" },
        { "vless", "VLESS" },
        { "tuic", "TUIC" },
        { "hysteria2", "Hysteria2" },
        { "anytls", "AnyTLS" },
        { "selector", "Selector" },
        { "urltest", "URLTest" },
    };
    return names.value(type, QStringLiteral("Unknown"));
}

standin::Response jsonMessage(int status, const char *message)
{
    return { status, { { "Content-Type", "application/json" } },
        "{\"message\":" + goQuote(QByteArray(message)) + "}\n" };
}

// A plain-text 404 for paths outside the known routes and for the known mounts that are not
// served, kept apart from the JSON 404 that an unknown proxy name gets.
standin::Response notFoundPage()
{
    return { 404, { { "Content-Type", "text/plain; charset=utf-8" }, { "X-Content-Type-Options", "nosniff" } },
        "404 page not found\n" };
}

// No headers and no body, so withGoHeaders adds only Date to a 405.
standin::Response methodNotAllowed()
{
    return { 405, {}, {} };
}

// The C locale keeps day and month names in English whatever the system locale is. The time is
// taken in UTC, so the literal GMT suffix is correct; this gives, for example, "Mon, 02 Jan 2006
// 15:04:05 GMT".
QByteArray httpDate()
{
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// What Go's net/http adds to a handler's answer as it writes it: the date, and for a body without a type the
// type it sniffs (every body here is text).
standin::Response withGoHeaders(standin::Response response)
{
    // Date goes on every answer, including the server's own answers to requests it could not read.
    response.headers.emplaceBack("Date", httpDate());
    // A type is added only when the status may carry a body, there is a body and no type was set.
    // A 204 or a 405 therefore gets none, while the listing and single entries, which set no type,
    // go out as text/plain.
    if (standin::statusHasBody(response.status) && !response.body.isEmpty()
        && !standin::hasHeader(response.headers, "Content-Type"))
        response.headers.emplaceBack("Content-Type", "text/plain; charset=utf-8");
    return response;
}

} // namespace

bool FakeCore::listenController(const QHostAddress &address, quint16 port, QString *error)
{
    standin::HttpServer::Options options;
    // Go's server reads requests with a 1 MB head limit; what it cannot read gets a plain-text answer.
    options.limits = { 1 << 20, 8 << 20 };
    // The server's own answers to unreadable requests get the same Go headers as the handler's
    // answers.
    options.malformed = [](int status, const QByteArray &text) {
        return withGoHeaders({ status, { { "Content-Type", "text/plain; charset=utf-8" } }, text });
    };
    m_server = new standin::HttpServer(
        std::move(options),
        [this](const standin::Request &request, const standin::Exchange &exchange) {
            // Every answer passes through withGoHeaders on its way to the exchange. The exchange
            // is captured by value, so the reply can still be called later from a timer, as in
            // slow mode and in delay tests.
            handle(request,
                [exchange](standin::Response response) { exchange.respond(withGoHeaders(std::move(response))); });
        },
        this);
    if (m_server->listen(address, port))
        return true;
    // Maps Qt's socket errors to the words Go's listen error uses; any other error keeps Qt's own
    // text.
    switch (m_server->serverError()) {
    case QAbstractSocket::AddressInUseError:
        *error = QStringLiteral("address already in use");
        break;
    case QAbstractSocket::SocketAccessError:
        *error = QStringLiteral("permission denied");
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        *error = QStringLiteral("cannot assign requested address");
        break;
    default:
        *error = m_server->errorString();
    }
    return false;
}

// Gives at most one entry, or "[]" when the tag has no history. The time is written to the
// millisecond with trailing zeros dropped, the way Go prints it: 12:00:01.500 becomes
// "…T12:00:01.5Z" and 12:00:10.000 becomes "…T12:00:10Z". The loop stops at the '.', so the zero
// in the seconds survives.
QByteArray FakeCore::historyJson(const QString &tag) const
{
    const auto it = m_history.constFind(tag);
    if (it == m_history.constEnd())
        return "[]";
    QString time = it->time.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    while (time.endsWith('0'))
        time.chop(1);
    if (time.endsWith('.'))
        time.chop(1);
    return "[{\"time\":" + goQuote(time + 'Z') + ",\"delay\":" + QByteArray::number(it->delay) + "}]";
}

// One entry of the controller's listing. The listing's own objects write ": " and ", " between members;
// when an entry is nested inside the listing, Go's encoder compacts it again.
QByteArray FakeCore::entryJson(const Outbound &outbound, bool spaced) const
{
    const QByteArray colon = spaced ? ": " : ":";
    const QByteArray comma = spaced ? ", " : ",";
    // A group's history is looked up under its current member's tag, so a group shows what was
    // measured for the member it points at. An empty choice usually finds nothing and gives "[]".
    const QString historyTag = outbound.isGroup() ? entryNow(outbound) : outbound.tag;
    QByteArray out = "{\"type\"" + colon + goQuote(displayType(outbound.type));
    out += comma + "\"name\"" + colon + goQuote(outbound.tag);
    // udpOf follows a selector to its chosen member, so a selector's udp value is that member's.
    out += comma + "\"udp\"" + colon + (udpOf(outbound) ? "true" : "false");
    out += comma + "\"history\"" + colon + historyJson(historyTag);
    if (outbound.isGroup()) {
        out += comma + "\"now\"" + colon + goQuote(entryNow(outbound));
        out += comma + "\"all\"" + colon + goStringList(outbound.members);
    }
    return out + '}';
}

// Builds the listing as one "proxies" object: a synthetic GLOBAL entry first, then one compact
// entry for each tagged outbound, keyed by its tag.
QByteArray FakeCore::proxiesJson() const
{
    QStringList all;
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tag.isEmpty())
            continue;
        // GLOBAL's "all" leaves out direct, block and dns outbounds. They still get their own
        // entries in the loop below.
        if (outbound.type == QLatin1String("direct") || outbound.type == QLatin1String("block")
            || outbound.type == QLatin1String("dns"))
            continue;
        all.append(outbound.tag);
    }
    const qsizetype defaultAt = all.indexOf(m_defaultTag);
    // Only a default found after the first place is moved, because at 0 it is already first and -1
    // means it is absent. For example, [a, b, d] with default d becomes [d, a, b].
    if (defaultAt > 0)
        all.move(defaultAt, 0);
    // GLOBAL is a Go map: its keys come out sorted.
    QByteArray proxies = "{\"GLOBAL\":{\"all\":" + goStringList(all) + ",\"history\":[],\"name\":\"GLOBAL\",\"now\":"
        + goQuote(m_defaultTag) + ",\"type\":\"Fallback\",\"udp\":true}";
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tag.isEmpty())
            continue;
        proxies += ',' + goQuote(outbound.tag) + ':' + entryJson(outbound, false);
    }
    proxies += '}';
    return "{\"proxies\": " + proxies + '}';
}

// Decides the outcome from the Authorization header: "none" when the header is absent. Otherwise
// the header is split at its first space, and "ok" needs exactly "Bearer" before it and the secret
// after it. Anything else, a lowercase "bearer" included, is "wrong".
const char *FakeCore::authOutcome(const standin::Request &request) const
{
    if (!request.hasHeader("Authorization"))
        return "none";
    const QByteArray header = request.header("Authorization");
    const qsizetype space = header.indexOf(' ');
    if (space < 0 || header.left(space) != "Bearer" || header.mid(space + 1) != m_secret.toUtf8())
        return "wrong";
    return "ok";
}

// Appends one line per request to the request log when one is configured, in the form "METHOD
// target auth", followed by the body if there is one. If the file cannot be opened, the request is
// still answered, only not recorded.
void FakeCore::recordRequest(const standin::Request &request, const char *auth)
{
    if (m_mis.requestLog.isEmpty())
        return;
    QFile file(m_mis.requestLog);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray line = request.method + ' ' + request.target + ' ' + auth;
    if (!request.body.isEmpty()) {
        QByteArray body = request.body;
        // Backslashes are escaped first. That way a body holding a literal "\n" is logged as "\\n"
        // and cannot be mistaken for an escaped newline, and each request stays on a single line.
        body.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r");
        line += ' ' + body;
    }
    file.write(line + '\n');
}

void FakeCore::handle(const standin::Request &request, Reply reply)
{
    // Every request is recorded before routing, including those later refused with 401 or 404. The
    // auth outcome is logged even when no secret is configured.
    recordRequest(request, authOutcome(request));
    if (m_mis.slowMs > 0) {
        const int slow = m_mis.slowMs;
        // Slow mode wraps the reply, so every answer waits slowMs more milliseconds. For a delay
        // test this comes on top of the test's own wait.
        reply = [this, slow, reply](standin::Response response) {
            QTimer::singleShot(slow, Qt::PreciseTimer, this, [reply, response] { reply(response); });
        };
    }
    route(request, std::move(reply));
}

void FakeCore::route(const standin::Request &request, Reply reply)
{
    const QByteArray rawPath = request.path();
    if (!rawPath.startsWith('/')) {
        reply({ 400, { { "Content-Type", "text/plain; charset=utf-8" } }, "400 Bad Request" });
        return;
    }
    // The path is unescaped without turning '+' into a space. A malformed escape such as "%zz" or
    // a trailing "%4" gets a 400.
    const auto decoded = goUnescape(rawPath, false);
    if (!decoded) {
        reply({ 400, { { "Content-Type", "text/plain; charset=utf-8" } }, "400 Bad Request" });
        return;
    }
    // The router works on the raw path when Go kept one (the path had escapes Go would not write itself,
    // such as %2F), otherwise on the decoded path.
    const QByteArray path = rawPath != goEscapePath(*decoded) ? rawPath : *decoded;

    static const QList<QByteArray> exact = { "/", "/logs", "/traffic", "/version" };
    static const QList<QByteArray> mounts = { "/configs", "/proxies", "/rules", "/connections", "/providers/proxies",
        "/providers/rules", "/script", "/profile", "/cache", "/dns" };
    QByteArray mount;
    // A path belongs to a mount when it equals the mount or goes on with '/'. For example,
    // "/proxies/" belongs to "/proxies", while "/proxiesx" belongs to nothing and gets a 404.
    for (const QByteArray &m : mounts) {
        if (path == m || path.startsWith(m + '/'))
            mount = m;
    }
    // Unknown paths are answered with 404 before authorization is checked. Known paths are checked
    // first, so an unauthorized request to a mount that is not served gets a 401, not a 404.
    if (!exact.contains(path) && mount.isEmpty()) {
        reply(notFoundPage());
        return;
    }

    if (!m_secret.isEmpty()) {
        bool allowed = false;
        const QByteArray token = queryValue(request.query(), "token");
        // A websocket upgrade may carry the secret as a "token" query value. An upgrade without a
        // token, and every other request, is judged by its Authorization header.
        if (request.header("Upgrade") == "websocket" && !token.isEmpty())
            allowed = token == m_secret.toUtf8();
        else
            allowed = qstrcmp(authOutcome(request), "ok") == 0;
        if (!allowed) {
            reply(jsonMessage(401, "Unauthorized"));
            return;
        }
    }

    const bool get = request.method == "GET";
    // "/" and "/version" answer only GET; any other method gets a 405.
    if (path == "/") {
        reply(get ? standin::Response { 200, { { "Content-Type", "application/json" } }, "{\"hello\":\"clash\"}\n" }
                  : methodNotAllowed());
        return;
    }
    if (path == "/version") {
        reply(get ? standin::Response { 200, { { "Content-Type", "application/json" } },
                  "{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.11.4\"}\n" }
                  : methodNotAllowed());
        return;
    }
    if (mount != "/proxies") {
        reply(notFoundPage());
        return;
    }

    const QByteArray rest = path.mid(mount.size());
    // Both "/proxies" and "/proxies/" give the listing.
    if (rest.isEmpty() || rest == "/") {
        reply(get ? standin::Response { 200, {}, proxiesJson() } : methodNotAllowed());
        return;
    }
    const QList<QByteArray> segments = rest.mid(1).split('/');
    // An empty first segment, as in "/proxies//x", is a 404 and is never looked up as a name.
    if (segments[0].isEmpty()) {
        reply(notFoundPage());
        return;
    }
    // The name is unescaped once more; a name that does not unescape is taken as it is.
    const QByteArray nameBytes = goUnescape(segments[0], false).value_or(segments[0]);
    Outbound *outbound = find(QString::fromUtf8(nameBytes));
    if (!outbound) {
        reply(jsonMessage(404, "Resource not found"));
        return;
    }
    // "/proxies/NAME" and "/proxies/NAME/" address the entry itself. "/proxies/NAME/delay/" has
    // three segments and gets a 404 below.
    if (segments.size() == 1 || (segments.size() == 2 && segments[1].isEmpty())) {
        if (get)
            reply({ 200, {}, entryJson(*outbound, true) });
        else if (request.method == "PUT")
            handleSwitch(request, outbound, std::move(reply));
        else
            reply(methodNotAllowed());
        return;
    }
    if (segments.size() == 2 && segments[1] == "delay") {
        if (get)
            handleDelay(request, outbound, std::move(reply));
        else
            reply(methodNotAllowed());
        return;
    }
    reply(notFoundPage());
}

// The name starts as an empty string rather than as nothing. A body of JSON null therefore passes
// the check and fails later as "not found", while an empty body fails to parse and is "Body
// invalid".
void FakeCore::handleSwitch(const standin::Request &request, Outbound *outbound, Reply reply)
{
    // Like Go's json.Decoder: the first JSON value of the body counts, field names match in any case.
    std::optional<QString> name = QString();
    try {
        std::istringstream in(request.body.toStdString());
        json body;
        in >> body;
        if (body.is_object()) {
            // Each key matching "name" in turn sets the name (a string), leaves it alone (null) or
            // invalidates it (any other value). The last non-null match decides, so
            // {"name":1,"Name":"a"} switches to "a".
            for (const auto &[key, value] : body.items()) {
                if (QString::fromStdString(key).compare(QLatin1String("name"), Qt::CaseInsensitive) != 0)
                    continue;
                if (value.is_string())
                    name = QString::fromStdString(value.get<std::string>());
                else if (!value.is_null())
                    name.reset();
            }
        } else if (!body.is_null()) {
            name.reset();
        }
    } catch (const json::exception &) {
        name.reset();
    }
    if (!name) {
        reply(jsonMessage(400, "Body invalid"));
        return;
    }
    // The type is checked only after the body, so a bad body sent to a urltest group is still
    // "Body invalid".
    if (outbound->type != QLatin1String("selector")) {
        reply(jsonMessage(400, "Must be a Selector"));
        return;
    }
    // refuseSwitch gives the not-found error even for a valid member.
    if (m_mis.refuseSwitch || !outbound->members.contains(*name)) {
        reply(jsonMessage(400, "Selector update error: not found"));
        return;
    }
    outbound->selected = *name;
    reply({ 204, {}, {} });
}

void FakeCore::handleDelay(const standin::Request &request, Outbound *outbound, Reply reply)
{
    // The timeout must parse as a 16-bit integer. A missing, non-numeric or out-of-range value,
    // for example "40000", is "Body invalid".
    const auto timeout = parseInt16(queryValue(request.query(), "timeout"));
    if (!timeout) {
        reply(jsonMessage(400, "Body invalid"));
        return;
    }
    const QString historyTag = realTag(*outbound);
    // The answer configured for the tag itself is used first, then the one for the plain outbound
    // the tag resolves to, then defaultDelay. contains() is needed because value() with no
    // fallback would give a default-constructed answer.
    DelayAnswer answer = m_mis.delays.contains(outbound->tag)
        ? m_mis.delays.value(outbound->tag)
        : m_mis.delays.value(resolveNode(outbound->tag), m_mis.defaultDelay);

    // An empty or plain-http address means the core's default test address; anything but a usable https
    // address makes the test itself fail.
    const QByteArray url = queryValue(request.query(), "url");
    if (!url.isEmpty() && !url.startsWith("http://")) {
        const QUrl parsed(QString::fromUtf8(url), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
            answer = DelayAnswer { DelayAnswer::Kind::unavailable, 0 };
    }

    int answerAfter = 0;
    standin::Response response;
    bool success = false;
    // A zero or negative timeout fails at once, whatever the configured answer is.
    if (*timeout <= 0) {
        response = jsonMessage(504, "Timeout");
    } else if (answer.kind == DelayAnswer::Kind::timeout) {
        response = jsonMessage(504, "Timeout");
        // A configured timeout answers after delayAnswerMs, never later than the timeout; when
        // delayAnswerMs is unset, it answers at once.
        answerAfter = qMin(m_mis.delayAnswerMs.value_or(0), *timeout);
    } else {
        // delayAnswerMs, when set, replaces the measured delay as the waiting time. With a delay
        // of 150 and a timeout of 200, the answer is {"delay":150} after 150 ms. With a delay of
        // 300, it is a 504 after 200 ms. With delayAnswerMs 50 and a delay of 300, it is a 504
        // after 50 ms.
        answerAfter = m_mis.delayAnswerMs.value_or(answer.kind == DelayAnswer::Kind::delay ? answer.ms : 0);
        if (answerAfter >= *timeout || (answer.kind == DelayAnswer::Kind::delay && answer.ms >= *timeout)) {
            // The test's deadline passes first.
            answerAfter = qMin(answerAfter, *timeout);
            response = jsonMessage(504, "Timeout");
        } else if (answer.kind == DelayAnswer::Kind::unavailable || answer.ms == 0) {
            // A measured delay of 0 counts as a failure too.
            response = jsonMessage(503, "An error occurred in the delay test");
        } else {
            response = { 200, { { "Content-Type", "application/json" } },
                "{\"delay\":" + QByteArray::number(answer.ms) + "}\n" };
            success = true;
        }
    }
    const int delay = answer.ms;
    // History changes only when the answer is sent. It is stored under the group's current member
    // (realTag), matching entryJson's lookup. A success stores the time and the delay, and any
    // failure removes the entry, so a failed test clears earlier history.
    auto finish = [this, reply, response, success, historyTag, delay] {
        if (success)
            m_history.insert(historyTag, { QDateTime::currentDateTimeUtc(), delay });
        else
            m_history.remove(historyTag);
        reply(response);
    };
    // Without a wait the reply is made at once, before handleDelay returns.
    if (answerAfter <= 0)
        finish();
    else
        QTimer::singleShot(answerAfter, Qt::PreciseTimer, this, finish);
}

} // namespace fakecore
