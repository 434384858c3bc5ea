#pragma once

#include <QString>

namespace varazoz {

// Where the tunnel core serves its controller API and the secret that guards it: the engine writes both into
// the core's configuration, and the controller API client reaches the core with them. One value for both
// sides, so that they cannot drift apart.
struct CoreController
{
    QString host;
    quint16 port = 0;
    QString secret; // never log or show it

    // 127.0.0.1:9090, guarded by 32 lower-case hexadecimal digits from the system's cryptographically secure
    // source, drawn at the first call: what every core of this run gets.
    static const CoreController &forThisRun();

    // "host:port", as the core's configuration names it.
    QString address() const;
};

} // namespace varazoz
