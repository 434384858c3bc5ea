// Linux side of the core's record: /proc for the start time and the owner, a pidfd for the signals.
#include "leftover_core.h"
#include "owner_only_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varazoz::platform {

namespace {

struct ProcessFacts
{
    std::uint64_t startTime = 0; // clock ticks after boot, field 22 of /proc/<pid>/stat
    uid_t owner = 0;
    bool zombie = false;
};

// Facts about the live process `pid`, or false when there is none.
bool readFacts(std::int64_t pid, ProcessFacts &facts)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    // The owner is the real user id from "Uid:" (real, effective, saved, file system): the folder's own owner
    // is root for a core that runs with file capabilities, which makes it non-dumpable.
    std::ifstream status(folder + "/status");
    std::string line;
    bool ownerFound = false;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            unsigned long realUid = 0;
            ownerFound = bool(ids >> realUid);
            facts.owner = uid_t(realUid);
            break;
        }
    }
    if (!ownerFound)
        return false;
    std::ifstream in(folder + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return false;
    // The command name (field 2) is in parentheses and may hold spaces and parentheses itself: the fields
    // after it start behind the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 3 (the state) comes first here, field 22 (the start time) twentieth.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 3)
            facts.zombie = field == "Z" || field == "X";
        if (number == 22) {
            facts.startTime = std::strtoull(field.c_str(), nullptr, 10);
            return facts.startTime != 0;
        }
    }
    return false;
}

int openPidfd(std::int64_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

// The pid and start time that `file` records; false when it is no record of the current user's (missing,
// a link, another user's file, or not two numbers).
bool readRecord(const std::filesystem::path &file, std::int64_t &pid, std::uint64_t &startTime)
{
    // Only a record that the current user wrote, not one planted through a link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    char buffer[64] = {};
    const bool own = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    const ssize_t length = own ? ::read(fd, buffer, sizeof buffer - 1) : -1;
    ::close(fd);
    if (length <= 0)
        return false;
    std::istringstream in(std::string(buffer, size_t(length)));
    std::string rest;
    return (in >> pid >> startTime) && !(in >> rest) && pid > 1;
}

} // namespace

std::error_code writeCoreRecord(const std::filesystem::path &file, std::int64_t pid)
{
    ProcessFacts facts;
    if (pid <= 0 || !readFacts(pid, facts))
        return std::make_error_code(std::errc::no_such_process);
    return writeOwnerOnlyFile(file, std::to_string(pid) + ' ' + std::to_string(facts.startTime) + '\n');
}

bool removeCoreRecordOf(const std::filesystem::path &file, std::int64_t pid, std::uint64_t startTime)
{
    std::int64_t recordedPid = 0;
    std::uint64_t recordedStart = 0;
    if (!readRecord(file, recordedPid, recordedStart) || recordedPid != pid || recordedStart != startTime)
        return false;
    return ::unlink(file.c_str()) == 0;
}

std::unique_ptr<LeftoverCore> LeftoverCore::find(const std::filesystem::path &file)
{
    std::int64_t pid = 0;
    std::uint64_t startTime = 0;
    if (!readRecord(file, pid, startTime))
        return nullptr;
    // The handle first, the check second: if the process with these facts is found after the handle was
    // opened, the handle refers to it, and later signals through the handle cannot reach another process.
    const int pidfd = openPidfd(pid);
    if (pidfd < 0)
        return nullptr;
    ProcessFacts facts;
    if (!readFacts(pid, facts) || facts.zombie || facts.startTime != startTime || facts.owner != ::getuid()) {
        ::close(pidfd);
        return nullptr;
    }
    return std::unique_ptr<LeftoverCore>(new LeftoverCore(pid, startTime, pidfd));
}

LeftoverCore::LeftoverCore(std::int64_t pid, std::uint64_t startTime, int pidfd)
    : m_pid(pid)
    , m_startTime(startTime)
    , m_pidfd(pidfd)
{ }

LeftoverCore::~LeftoverCore()
{
    ::close(m_pidfd);
}

bool LeftoverCore::hasEnded() const
{
    pollfd entry { m_pidfd, POLLIN, 0 };
    return ::poll(&entry, 1, 0) > 0;
}

bool LeftoverCore::requestStop()
{
    return ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGTERM, nullptr, 0) == 0;
}

bool LeftoverCore::kill()
{
    return ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) == 0;
}

} // namespace varazoz::platform
