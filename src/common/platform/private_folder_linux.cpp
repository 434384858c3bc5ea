// POSIX side of the private run-time folder.
#include "private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace varazoz::platform {

namespace {

std::error_code lastError()
{
    return { errno, std::system_category() };
}

// Opens `folder` itself (never what a link there points to) and checks the directory it finds.
std::error_code checkOwned(const std::filesystem::path &folder, bool narrowAccess)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : lastError();
    std::error_code error;
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        error = lastError();
    } else if (!S_ISDIR(status.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
    } else if (status.st_uid != ::geteuid()) {
        error = std::make_error_code(std::errc::permission_denied);
    } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Ours, but open to others: closed now, or refused when it is not ours to change.
        if (!narrowAccess)
            error = std::make_error_code(std::errc::permission_denied);
        else if (::fchmod(fd, S_IRWXU) != 0)
            error = lastError();
    }
    ::close(fd);
    return error;
}

} // namespace

std::error_code ensurePrivateFolder(const std::filesystem::path &folder)
{
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return lastError();
    return checkOwned(folder, true);
}

std::filesystem::path userRuntimeFolder(std::error_code &error)
{
    error.clear();
    // The session's runtime folder is the system's to set up; it is used only as it is.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && !checkOwned(runtime, false))
        return runtime;

    const char *temp = std::getenv("TMPDIR");
    const std::filesystem::path base = temp && temp[0] == '/' ? temp : "/tmp";
    const std::filesystem::path folder = base / ("varazoz-" + std::to_string(::geteuid()));
    error = ensurePrivateFolder(folder);
    if (error)
        return {};
    return folder;
}

} // namespace varazoz::platform
