// POSIX side of running the core (Linux adds the parent-death signal).
#include "core_child.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace varazoz::platform {

void prepareCoreChildAfterFork(std::int64_t parentPid) noexcept
{
#ifdef __linux__
    // The kernel kills the core when the client dies, however it dies (SIGKILL and crashes included).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The client may have died between fork and prctl: then the signal will never come.
    if (::getppid() != pid_t(parentPid))
        ::_exit(127);
    // A group of its own: a Ctrl+C at the client's terminal reaches the client only, which then ends the core
    // in order.
    ::setpgid(0, 0);
    // The core handles SIGINT and SIGTERM itself; make sure it neither inherits them blocked nor ignored.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

struct CoreChild::Impl
{
    pid_t pid = 0;
};

CoreChild::CoreChild()
    : d(std::make_unique<Impl>())
{ }

CoreChild::~CoreChild() = default;

bool CoreChild::adopt(const NativeChild &child, std::string *error)
{
    if (child.pid <= 0) {
        if (error)
            *error = "no process id";
        return false;
    }
    d->pid = pid_t(child.pid);
    return true;
}

bool CoreChild::requestStop()
{
    return d->pid > 0 && ::kill(d->pid, SIGTERM) == 0;
}

bool CoreChild::kill()
{
    return d->pid > 0 && ::kill(d->pid, SIGKILL) == 0;
}

} // namespace varazoz::platform
