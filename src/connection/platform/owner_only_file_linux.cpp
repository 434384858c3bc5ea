// POSIX side of owner-only files.
#include "owner_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varazoz::platform {

namespace {

std::error_code lastError()
{
    return { errno, std::system_category() };
}

} // namespace

int createOwnerOnlyFile(const std::filesystem::path &path, std::error_code &error)
{
    error.clear();
    const char *name = path.c_str();
    // An earlier file is replaced rather than truncated: whoever opened it before (it may have been readable
    // by others, or be a link planted in a shared temporary folder) keeps no way into the new content.
    if (::unlink(name) != 0 && errno != ENOENT) {
        error = lastError();
        return -1;
    }
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = lastError();
        return -1;
    }
    // The umask can only have taken bits away; this states the mode exactly.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        error = lastError();
        ::close(fd);
        ::unlink(name);
        return -1;
    }
    return fd;
}

std::error_code writeOwnerOnlyFile(const std::filesystem::path &path, std::string_view data)
{
    std::error_code error;
    const int fd = createOwnerOnlyFile(path, error);
    if (fd < 0)
        return error;
    const char *next = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = lastError();
            break;
        }
        next += written;
        left -= size_t(written);
    }
    if (::close(fd) != 0 && !error)
        error = lastError();
    if (error)
        ::unlink(path.c_str());
    return error;
}

} // namespace varazoz::platform
