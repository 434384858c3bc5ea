#include "fake_core.h"

#include <QHostAddress>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace fakecore {

int levelRank(const QString &level)
{
    static const QStringList order = { "trace", "debug", "info", "warn", "error", "fatal", "panic" };
    // For example, "warning" ranks 3, like "warn", and "verbose" ranks -1. With the default
    // m_logRank of 0, lines of an unknown level are dropped.
    return int(order.indexOf(level == QLatin1String("warning") ? QStringLiteral("warn") : level));
}

FakeCore::FakeCore(Misbehaviour misbehaviour, bool colour, QObject *parent)
    : QObject(parent)
    , m_mis(std::move(misbehaviour))
    , m_colour(colour)
{
    // Log timestamps count whole seconds from construction.
    m_clock.start();
}

void FakeCore::writeRaw(int fd, const QByteArray &bytes)
{
    // Flushing stdio's buffer first keeps text printed through stdout in order with the raw
    // writes. The loop retries partial writes and stops silently on an error or a zero-byte write.
    if (fd == STDOUT_FILENO)
        std::fflush(stdout);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

void FakeCore::log(const QString &level, const QString &message)
{
    if (m_logDisabled || levelRank(level) < m_logRank)
        return;
    QByteArray name = level.toUpper().toUtf8();
    if (m_colour) {
        const int rank = levelRank(level);
        // Trace and debug (and unknown levels) are drawn white, info cyan, warn yellow, and error
        // and above red.
        const char *code = rank <= 1 ? "37" : rank == 2 ? "36" : rank == 3 ? "33" : "31";
        name = QByteArray("\x1b[") + code + 'm' + name + "\x1b[0m";
    }
    // Seconds are padded to four digits, so 75.3 s elapsed prints as "INFO[0075] message". Past
    // 9999 the field simply grows.
    const QByteArray seconds = QByteArray::number(m_clock.elapsed() / 1000).rightJustified(4, '0');
    writeRaw(STDERR_FILENO, name + '[' + seconds + "] " + message.toUtf8() + m_mis.eol);
}

void FakeCore::printFatal(const QString &message)
{
    // Unlike log(), the line ignores m_logDisabled and m_logRank.
    const QByteArray name = m_colour ? QByteArray("\x1b[31mFATAL\x1b[0m") : QByteArray("FATAL");
    const QByteArray seconds = QByteArray::number(m_clock.elapsed() / 1000).rightJustified(4, '0');
    writeRaw(STDERR_FILENO, name + '[' + seconds + "] " + message.toUtf8() + m_mis.eol);
}

std::optional<QString> FakeCore::start()
{
    if (m_hasTun)
        log(QStringLiteral("info"),
            QStringLiteral("inbound/tun[%1]: started at tun0")
                .arg(m_tunTag.isEmpty() ? QStringLiteral("0") : m_tunTag));

    const QString address = m_mis.listenOverride.isEmpty() ? m_controller : m_mis.listenOverride;
    if (!m_mis.noController && !address.isEmpty()) {
        // The address is split at its last colon, so "[::1]:9090" gives the host "[::1]", whose
        // brackets are then stripped. With no colon, portOk stays false and the port is reported
        // as invalid. Port 0 is accepted and lets the server pick a free port.
        const qsizetype colon = address.lastIndexOf(':');
        QString host = colon < 0 ? QString() : address.left(colon);
        bool portOk = false;
        const uint port = colon < 0 ? 0 : address.mid(colon + 1).toUInt(&portOk);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        // Only "localhost" is turned into an address. Any other name, or an empty host as in
        // ":9090", gives a null address and is refused.
        QHostAddress ip(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
        const QString prefix = QStringLiteral("start service: finish-start clash server: external controller listen "
                                              "error: listen tcp %1: ")
                                   .arg(address);
        if (!portOk || port > 65535)
            return prefix + QStringLiteral("address %1: invalid port").arg(address);
        // A stand-in for tests: it never listens anywhere but on the loopback interface.
        if (ip.isNull() || !ip.isLoopback())
            return prefix + QStringLiteral("the stand-in core listens on loopback addresses only");
        QString error;
        if (!listenController(ip, quint16(port), &error))
            return prefix + QStringLiteral("bind: ") + error;
        // serverPort() gives the port actually bound, which matters when port 0 was asked for.
        const QString shown = ip.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]:%2").arg(ip.toString()).arg(m_server->serverPort())
            : QStringLiteral("%1:%2").arg(ip.toString()).arg(m_server->serverPort());
        log(QStringLiteral("info"), QStringLiteral("clash-api: restful api listening at ") + shown);
        if (!m_mis.portFile.isEmpty()) {
            // QSaveFile writes the port file in one commit, so a reader never sees half a number.
            // If the file cannot be opened, no port file is written.
            QSaveFile portFile(m_mis.portFile);
            if (portFile.open(QIODevice::WriteOnly)) {
                portFile.write(QByteArray::number(m_server->serverPort()) + '\n');
                portFile.commit();
            }
        }
    }
    log(QStringLiteral("info"),
        QStringLiteral("sing-box started (%1s)").arg(double(m_clock.elapsed()) / 1000.0, 0, 'f', 2));

    // Steps with no wait run inside start() before the extra output is written. The others run
    // later from timers, in the order their times fall.
    for (const UrlTestStep &step : std::as_const(m_mis.urlTestSchedule)) {
        if (step.afterMs <= 0)
            applyUrlTestStep(step);
        else
            QTimer::singleShot(step.afterMs, Qt::PreciseTimer, this, [this, step] { applyUrlTestStep(step); });
    }
    writeRaw(STDOUT_FILENO, m_mis.extraStdout);
    writeRaw(STDERR_FILENO, m_mis.extraStderr);
    return std::nullopt;
}

void FakeCore::applyUrlTestStep(const UrlTestStep &step)
{
    for (Outbound &outbound : m_outbounds) {
        if (outbound.type != QLatin1String("urltest"))
            continue;
        // An empty step restores the before-first-test state. A step naming a non-member falls
        // back to the group's first member.
        if (step.now.isEmpty())
            outbound.now.clear();
        else
            outbound.now = outbound.members.contains(step.now) ? step.now : outbound.members.first();
        if (outbound.now.isEmpty())
            continue;
        // A finished group test leaves a history entry for every member that answered.
        for (const QString &member : std::as_const(outbound.members)) {
            // The history key is the member's own tag, but its delay comes from the plain outbound
            // the member resolves to. Only positive delays are recorded, and a member that fails
            // keeps whatever entry it had.
            const DelayAnswer answer = m_mis.delays.value(resolveNode(member), m_mis.defaultDelay);
            if (answer.kind == DelayAnswer::Kind::delay && answer.ms > 0)
                m_history.insert(member, { QDateTime::currentDateTimeUtc(), answer.ms });
        }
    }
}

Outbound *FakeCore::find(const QString &tag)
{
    for (Outbound &outbound : m_outbounds) {
        // An outbound with an empty tag never matches, and the first outbound with the tag wins.
        if (!outbound.tag.isEmpty() && outbound.tag == tag)
            return &outbound;
    }
    return nullptr;
}

QString FakeCore::entryNow(const Outbound &outbound) const
{
    return outbound.type == QLatin1String("selector") ? outbound.selected : outbound.now;
}

// The member a group hands its traffic to right now (one level); a plain outbound's own tag.
QString FakeCore::realTag(const Outbound &outbound) const
{
    return outbound.isGroup() ? entryNow(outbound) : outbound.tag;
}

// The plain outbound a request through `tag` ends up at; an automatic group without a choice yet uses
// its first member.
QString FakeCore::resolveNode(const QString &tag, int depth) const
{
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tag != tag)
            continue;
        // Resolution follows each group's current choice and gives up after 16 levels, returning
        // the tag reached. For example, a selector pointing at a urltest group with no choice yet
        // and members [x, y] resolves to x. A tag no outbound has is returned as it is.
        if (!outbound.isGroup() || depth > 16)
            return tag;
        const QString next = entryNow(outbound).isEmpty() ? outbound.members.first() : entryNow(outbound);
        return resolveNode(next, depth + 1);
    }
    return tag;
}

bool FakeCore::udpOf(const Outbound &outbound, int depth) const
{
    // A urltest group always reports UDP. A selector reports its chosen member's value up to 16
    // levels deep, and true when the choice names no outbound.
    if (outbound.type == QLatin1String("urltest"))
        return true;
    if (outbound.type == QLatin1String("selector")) {
        for (const Outbound &member : m_outbounds) {
            if (member.tag == outbound.selected && depth < 16)
                return udpOf(member, depth + 1);
        }
        return true;
    }
    return outbound.udp;
}

} // namespace fakecore
