#pragma once

// The client's own termination requests. Qt-free; one file per platform.
//
// POSIX: SIGINT and SIGTERM are turned into bytes on a self-pipe whose read end the Qt side watches with a
// QSocketNotifier. Windows: a console control handler calls back on a system thread; the Qt side marshals
// the call to the UI thread.
//
// Subscriptions are counted: the handlers are installed at the first subscription and the earlier
// dispositions are restored when the last subscription ends, so that a client without a subscriber is
// ended by these signals as usual.

namespace varazoz::platform {

#if defined(_WIN32)

// Called on a system thread for Ctrl+C, Ctrl+Break, console close, log-off and shut-down.
using TerminationCallback = void (*)(void *context);

// The newest subscriber is the one called. Returns false when the handler cannot be installed.
bool subscribeTermination(TerminationCallback callback, void *context);
// Ends the subscription made with `context`; once this returns, its callback is not running and is never
// called again.
void unsubscribeTermination(void *context);

#else

// Returns the read end of the self-pipe (non-blocking, close-on-exec), or -1 when it cannot be set up.
int subscribeTermination();
void unsubscribeTermination();
// Reads whatever is pending on the pipe; returns the last signal number read, or 0.
int drainTermination(int readFd);

#endif

} // namespace varazoz::platform
