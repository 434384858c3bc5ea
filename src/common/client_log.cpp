/*
 * Keeps the most recent log lines of the process in memory by putting a Qt message handler in
 * front of the one already in place. handler() passes each message to keep(), which formats it,
 * leaves out the core's category and trims the queue from the front, and then forwards the message
 * to the previous handler. install(), lines() and clear() share the one Ring, always under its
 * mutex.
 */
#include "client_log.h"

#include <QDateTime>

#include <deque>
#include <mutex>

namespace varazoz::clientlog {

namespace {

struct Ring
{
    std::mutex mutex;
    std::deque<QString> lines;
    std::size_t capacity = kDefaultCapacity;
    // The handler that was in place before install(). Every message is forwarded to it after being
    // kept.
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

Ring &ring()
{
    // A function-local static is built on first use, thread-safely, and is shared by the handler
    // and every public call.
    static Ring r;
    return r;
}

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "default";
    // The core's lines are dropped before formatting, so they never enter the ring, yet handler()
    // still forwards them.
    if (qstrcmp(category, "varazoz.core") == 0)
        return;
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + u' '
        + QLatin1Char(levelLetter(type)) + u' ' + QLatin1String(category) + QStringLiteral(": ")
        + message.left(kMaxLineLength);
    // The message is cut first and its line breaks are replaced after, so one entry is always one
    // line: "a\nb" reads "a | b".
    line.replace(u'\n', QStringLiteral(" | "));
    Ring &r = ring();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.lines.push_back(std::move(line));
    while (r.lines.size() > r.capacity)
        r.lines.pop_front();
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    keep(type, context, message);
    if (QtMessageHandler previous = ring().previous)
        previous(type, context, message);
}

} // namespace

void install(std::size_t capacity)
{
    Ring &r = ring();
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        // A capacity of 0 becomes 1. A smaller capacity drops the oldest lines at once: 400 kept
        // lines with a capacity of 100 leave the newest 100.
        r.capacity = std::max<std::size_t>(capacity, 1);
        while (r.lines.size() > r.capacity)
            r.lines.pop_front();
        if (r.installed)
            return;
        r.installed = true;
    }
    // qInstallMessageHandler returns the default handler's address when none was installed, so the chain
    // always ends in the debug output.
    r.previous = qInstallMessageHandler(handler);
}

bool isInstalled()
{
    Ring &r = ring();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.installed;
}

QStringList lines()
{
    Ring &r = ring();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return QStringList(r.lines.cbegin(), r.lines.cend());
}

void clear()
{
    Ring &r = ring();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.lines.clear();
}

} // namespace varazoz::clientlog
