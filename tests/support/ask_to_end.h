#pragma once

#include <QProcess>

namespace varazoz::test {

// Asks a stand-in program to end the way the system ordinarily does: SIGTERM on Linux. On Windows
// QProcess::terminate() posts WM_CLOSE to the program's windows, and a console program has none, so there it
// is ended outright.
inline void askToEnd(QProcess &process)
{
#ifdef Q_OS_WIN
    process.kill();
#else
    process.terminate();
#endif
}

} // namespace varazoz::test
