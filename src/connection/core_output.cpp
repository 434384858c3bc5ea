#include "core_output.h"

namespace varazoz {

namespace {

// Removes ANSI escape sequences (the core colours its FATAL and ERROR lines even when its output is a pipe):
// CSI sequences (ESC [ ... final, or the one-character CSI U+009B), OSC and the other string sequences up to
// BEL or ESC \, and the two- and three-character escapes.
QString stripAnsi(const QString &line)
{
    const qsizetype n = line.size();
    if (!line.contains(QChar(0x1B)) && !line.contains(QChar(0x9B)))
        return line;
    QString out;
    out.reserve(n);
    const auto at = [&line](qsizetype i) { return line.at(i).unicode(); };
    const auto skipCsi = [&](qsizetype j) {
        while (j < n && at(j) >= 0x30 && at(j) <= 0x3F)
            ++j;
        while (j < n && at(j) >= 0x20 && at(j) <= 0x2F)
            ++j;
        if (j < n && at(j) >= 0x40 && at(j) <= 0x7E)
            ++j;
        return j;
    };
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = at(i);
        if (c == 0x9B) {
            i = skipCsi(i + 1);
            continue;
        }
        if (c != 0x1B) {
            out.append(line.at(i));
            ++i;
            continue;
        }
        if (i + 1 >= n) { // a lone ESC at the end
            ++i;
            continue;
        }
        const char16_t kind = at(i + 1);
        if (kind == u'[') {
            i = skipCsi(i + 2);
        } else if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
            qsizetype j = i + 2;
            while (j < n) {
                if (at(j) == 0x07) {
                    ++j;
                    break;
                }
                if (at(j) == 0x1B && j + 1 < n && at(j + 1) == u'\\') {
                    j += 2;
                    break;
                }
                ++j;
            }
            i = j;
        } else if (kind >= 0x20 && kind <= 0x2F) { // ESC, intermediates, final (e.g. ESC ( B)
            qsizetype j = i + 1;
            while (j < n && at(j) >= 0x20 && at(j) <= 0x2F)
                ++j;
            i = j < n ? j + 1 : j;
        } else {
            i += 2;
        }
    }
    return out;
}

} // namespace

// The split works on bytes (a line end never occurs inside a UTF-8 sequence); each line is decoded after.
QStringList CoreOutputLines::feed(const QByteArray &data)
{
    QStringList lines;
    const qsizetype n = data.size();
    if (n == 0)
        return lines;
    qsizetype i = 0;
    if (m_afterCr && data.at(0) == '\n')
        i = 1;
    m_afterCr = false;
    qsizetype start = i;
    for (; i < n; ++i) {
        const char c = data.at(i);
        if (c != '\n' && c != '\r')
            continue;
        m_pending.append(data.constData() + start, i - start);
        lines.append(take());
        if (c == '\r') {
            if (i + 1 < n) {
                if (data.at(i + 1) == '\n')
                    ++i;
            } else {
                m_afterCr = true;
            }
        }
        start = i + 1;
    }
    m_pending.append(data.constData() + start, n - start);
    return lines;
}

QStringList CoreOutputLines::finish()
{
    m_afterCr = false;
    if (m_pending.isEmpty())
        return {};
    return { take() };
}

QString CoreOutputLines::take()
{
    const QString line = stripAnsi(QString::fromUtf8(m_pending));
    m_pending.clear();
    return line;
}

bool looksLikeCoreError(const QString &line)
{
    return line.contains(QLatin1String("FATAL")) || line.contains(QLatin1String("ERROR"))
        || line.contains(QLatin1String("panic"));
}

} // namespace varazoz
