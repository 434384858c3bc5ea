// POSIX side of the client's termination signals: a self-pipe fed from the signal handler.
#include "termination_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace varazoz::platform {

namespace {

// The handler reads this without a lock, which is why it is atomic; while it is -1 there is no
// pipe and the handler writes nothing.
std::atomic<int> g_writeFd { -1 }; // read by the signal handler
int g_readFd = -1;
// Handlers go in when this goes from 0 to 1 and the saved dispositions come back when it drops
// from 1 to 0.
int g_subscribers = 0;
struct sigaction g_previousInt = {};
struct sigaction g_previousTerm = {};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free descriptor");

extern "C" void onTerminationSignal(int signo)
{
    // write() may change errno, and the interrupted code must find its own value afterwards.
    const int savedErrno = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // One byte per signal: SIGINT (2) arrives at the reader as the byte 2.
        const unsigned char byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1); // a full pipe already wakes the reader
    }
    errno = savedErrno;
}

} // namespace

int subscribeTermination()
{
    // Later subscribers share the pipe made by the first one.
    if (g_subscribers > 0) {
        ++g_subscribers;
        return g_readFd;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    g_readFd = fds[0];
    g_writeFd.store(fds[1]);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // If SIGTERM cannot be set, SIGINT goes back to its saved disposition and the pipe is closed
    // again.
    if (::sigaction(SIGINT, &action, &g_previousInt) != 0 || ::sigaction(SIGTERM, &action, &g_previousTerm) != 0) {
        ::sigaction(SIGINT, &g_previousInt, nullptr);
        g_writeFd.store(-1);
        ::close(fds[0]);
        ::close(fds[1]);
        g_readFd = -1;
        return -1;
    }
    g_subscribers = 1;
    return g_readFd;
}

void unsubscribeTermination()
{
    // An unmatched call does nothing; with two subscribers, the first call only lowers the count
    // to 1.
    if (g_subscribers == 0 || --g_subscribers > 0)
        return;
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    // Cleared before closing, so a handler that runs after this sees -1 instead of a closed
    // descriptor.
    const int writeFd = g_writeFd.exchange(-1);
    ::close(writeFd);
    ::close(g_readFd);
    g_readFd = -1;
}

int drainTermination(int readFd)
{
    int last = 0;
    unsigned char buffer[64];
    // Reads until the non-blocking pipe is empty or closed. If the bytes 2 and then 15 are
    // pending, the result is 15.
    for (;;) {
        const ssize_t got = ::read(readFd, buffer, sizeof buffer);
        if (got > 0) {
            last = buffer[got - 1];
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return last;
    }
}

} // namespace varazoz::platform
