#pragma once

// Files that only the current user can read, from the first byte on. Qt-free; one file per platform.
//
// The file at `path` is always replaced by a new one: an earlier file (or a link planted under that name) is
// removed first and the new file is created exclusively, with owner-only access set at creation. So nobody
// can hold an earlier handle to it, a planted link is never followed, and there is no moment in which
// others could read what is written.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace varazoz::platform {

// Writes `data` as the whole content of a new owner-only file at `path`.
std::error_code writeOwnerOnlyFile(const std::filesystem::path &path, std::string_view data);

// Creates a new, empty owner-only file at `path` and returns a C runtime descriptor open for writing
// (POSIX: the file descriptor; Windows: an _open_osfhandle descriptor), or -1 with `error` set. The caller
// owns the descriptor.
int createOwnerOnlyFile(const std::filesystem::path &path, std::error_code &error);

} // namespace varazoz::platform
