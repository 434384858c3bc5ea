#pragma once

// The platform side of running the tunnel core as a child process. Qt-free on purpose: the Qt side starts the
// child with QProcess and calls these functions; one file per platform implements them with the system's own
// API and the C++ standard library only.
//
// What the platform guarantees: no core outlives the client, whatever way the client ends (Linux: the child
// gets SIGKILL when its parent dies; Windows: the child sits in a Job Object that kills it when the client's
// handle closes); the core runs in a process group of its own, so a Ctrl+C typed at the client's terminal
// reaches the client only and the client ends the core in order; and a graceful stop request that the core
// answers with a clean exit.

#include <cstdint>
#include <memory>
#include <string>

namespace varazoz::platform {

#if defined(_WIN32)

// How the core was created; handed from prepareCoreCreation() to CoreChild::adopt().
struct CoreCreation
{
    // The core got a hidden console of its own (the client has none); the stop request goes through it.
    bool ownConsole = false;
};

// Adjusts the CreateProcess arguments of the core: its own process group, no visible window, and created
// suspended so that it joins its Job Object before it runs a single instruction. `flags` is the
// dwCreationFlags value, `startupInfo` a STARTUPINFOW. Call it from QProcess's CreateProcess modifier.
CoreCreation prepareCoreCreation(unsigned long &flags, void *startupInfo);

// The started child: the process and main thread handles from PROCESS_INFORMATION and its id.
struct NativeChild
{
    void *process = nullptr;
    void *thread = nullptr;
    std::uint32_t pid = 0;
};

#else

// Runs in the child between fork and exec, so it makes async-signal-safe calls only: the child is killed
// when `parentPid` dies (also when it died already), gets a process group of its own and an empty signal
// mask. `parentPid` is the client's pid, read before the fork.
void prepareCoreChildAfterFork(std::int64_t parentPid) noexcept;

struct NativeChild
{
    std::int64_t pid = 0;
};

#endif

// One started core. Signals go only to a child the Qt side still knows as running (not yet reaped), so a
// reused pid is never hit.
class CoreChild
{
public:
    CoreChild();
    // Windows: closing the job handle kills the core if it still runs. POSIX: nothing.
    ~CoreChild();
    CoreChild(const CoreChild &) = delete;
    CoreChild &operator=(const CoreChild &) = delete;

#if defined(_WIN32)
    // Puts the child into a kill-on-close Job Object and lets its main thread run. The thread is resumed
    // even when the job cannot be set up; `error` then tells why.
    bool adopt(const NativeChild &child, CoreCreation creation, std::string *error = nullptr);
#else
    bool adopt(const NativeChild &child, std::string *error = nullptr);
#endif

    // Asks the core to end cleanly: SIGTERM; on Windows CTRL_BREAK to its process group.
    bool requestStop();
    // Ends the core at once: SIGKILL; on Windows TerminateProcess.
    bool kill();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace varazoz::platform
