// POSIX side of the private run-time folder.
#include "private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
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

// $XDG_CACHE_HOME when it is an absolute path, else ".cache" in the home folder ($HOME, else the password
// database's entry for the user); empty when there is no home folder either.
std::filesystem::path userCacheFolder()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::filesystem::path(home) / ".cache";
    const passwd *entry = ::getpwuid(::geteuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::filesystem::path(entry->pw_dir) / ".cache";
    return {};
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

    // Without one: a folder under the user's own cache. Not the shared temporary folder: any user can create
    // a name there first, and a per-user name in it is easily guessed.
    const std::filesystem::path cache = userCacheFolder();
    if (cache.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    // The cache folder itself may not exist yet in a fresh account; it is made readable by the user alone
    // (0700), like every per-user base folder.
    std::error_code ignored;
    if (!std::filesystem::exists(cache, ignored) && ::mkdir(cache.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        error = lastError();
        return {};
    }
    const std::filesystem::path folder = cache / "varazoz";
    error = ensurePrivateFolder(folder);
    if (error)
        return {};
    return folder;
}

} // namespace varazoz::platform
