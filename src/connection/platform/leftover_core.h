#pragma once

// The record of a running core and the check for a core that an earlier run of the client left behind.
// Qt-free. Linux only: there a core that runs with file capabilities loses its parent-death signal at exec,
// so a killed client can leave it running. (On Windows the core's Job Object ends it with the client.)
//
// The record holds the core's pid and its start time. A pid alone may have been reused by now; the pair
// names one process for the whole life of the system, so a leftover core is signalled only when a process
// of the current user still has both, and only through a handle to that very process (a pidfd), never by
// its number.

#if !defined(_WIN32)

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace varazoz::platform {

// Writes the record of the running process `pid` (the core just started) to the owner-only file `file`.
std::error_code writeCoreRecord(const std::filesystem::path &file, std::int64_t pid);

// Removes `file` only while it is a record (a regular file of the current user, not a link) of exactly the
// process `pid` started at `startTime`: a record that a later core has written meanwhile stays. True when
// the file was removed.
bool removeCoreRecordOf(const std::filesystem::path &file, std::int64_t pid, std::uint64_t startTime);

class LeftoverCore
{
public:
    // The process that `file` records, when a process of the current user with that pid and start time still
    // runs; nothing otherwise (no file, an unreadable record, a process that has ended or is another one).
    static std::unique_ptr<LeftoverCore> find(const std::filesystem::path &file);
    ~LeftoverCore();
    LeftoverCore(const LeftoverCore &) = delete;
    LeftoverCore &operator=(const LeftoverCore &) = delete;

    std::int64_t pid() const { return m_pid; }
    std::uint64_t startTime() const { return m_startTime; }
    // Whether the process has ended (it need not have been reaped).
    bool hasEnded() const;
    // SIGTERM, SIGKILL.
    bool requestStop();
    bool kill();

private:
    LeftoverCore(std::int64_t pid, std::uint64_t startTime, int pidfd);
    std::int64_t m_pid;
    std::uint64_t m_startTime;
    int m_pidfd;
};

} // namespace varazoz::platform

#endif
