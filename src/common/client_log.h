#pragma once

#include <QStringList>

#include <cstddef>

namespace varazoz {

// The client's own log lines, the last few hundred of them, kept in memory for a problem report. The client
// writes no log file of its own: the lines go to the debug output as before (the message handler that was
// installed before keeps receiving every message), and this ring only remembers the most recent ones. The
// core's output lines ("varazoz.core") are not kept here: the core's own log file holds them.
//
// A Qt message handler is process-wide, and Qt calls it from whichever thread logs: the ring is guarded by a
// mutex, the only lock of the client.
namespace clientlog {

inline constexpr std::size_t kDefaultCapacity = 400;
// Longer lines are cut at this many characters.
inline constexpr qsizetype kMaxLineLength = 2000;

// Installs the handler in front of the one in place, once; later calls only change the capacity.
void install(std::size_t capacity = kDefaultCapacity);
// Whether install() has run.
bool isInstalled();
// The kept lines, oldest first: "2025-01-31 10:00:00.123 W varazoz.connection: the message".
QStringList lines();
// Forgets the kept lines (for tests).
void clear();

} // namespace clientlog

} // namespace varazoz
