#pragma once

// The folder for the client's run-time files (the single-instance socket, the core's configuration, log and
// pid file): one that belongs to the current user alone, so that nobody else can read what is in it, plant a
// file or a link under one of its names first, or serve the socket. Qt-free; one file per platform.

#include <filesystem>
#include <system_error>

namespace varazoz::platform {

// Linux: $XDG_RUNTIME_DIR when it is set and private (a directory, not a link, owned by the user, closed to
// everybody else); otherwise "<cache>/varazoz" in the user's own cache folder ($XDG_CACHE_HOME, else
// ~/.cache), made private with ensurePrivateFolder. Never a folder in the shared temporary folder, where
// another user could create the name first. Windows: the user's own temporary folder (%TEMP%, in the user's profile). Empty with
// `error` set when no such folder can be had.
std::filesystem::path userRuntimeFolder(std::error_code &error);

// Makes sure `folder` is private: creates it (owner-only) when it is missing; accepts an existing one only
// when it is a real directory (not a link) owned by the current user, and takes group and other access away
// from it. Anything else is an error (permission_denied for a folder of another user, not_a_directory for a
// link or a file). Windows: creates it when missing; access follows the parent (the user's profile).
std::error_code ensurePrivateFolder(const std::filesystem::path &folder);

} // namespace varazoz::platform
