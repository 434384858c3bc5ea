#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace varazoz {

// One output channel of the core (standard output or error output), read as it arrives: split into lines
// at LF, CRLF and CR, also when a CRLF is cut between two reads; each line decoded on its own, malformed
// UTF-8 becoming U+FFFD; the ANSI colour and control sequences the core writes even into a pipe removed.
class CoreOutputLines
{
public:
    // The lines that `data` completes, in order.
    QStringList feed(const QByteArray &data);
    // The output has ended: an unterminated last line is still a line.
    QStringList finish();

private:
    QString take();

    QByteArray m_pending;
    bool m_afterCr = false;
};

// Whether a line of the core's error output reports an error: it holds "FATAL", "ERROR" or "panic" (in
// this letter case) anywhere.
bool looksLikeCoreError(const QString &line);

} // namespace varazoz
