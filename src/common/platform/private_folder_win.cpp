// Windows side of the private run-time folder: the user's own temporary folder. Plain Win32 and the standard
// library only.
#include "private_folder.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace varazoz::platform {

std::error_code ensurePrivateFolder(const std::filesystem::path &folder)
{
    std::error_code error;
    // This also creates missing parent folders. A folder that already exists is not an error.
    std::filesystem::create_directories(folder, error);
    if (error)
        return error;
    // symlink_status looks at the entry itself, so a link, even one to a directory, is refused as
    // not_a_directory. A failed lookup returns its own error.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)))
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::filesystem::path userRuntimeFolder(std::error_code &error)
{
    error.clear();
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the buffer size the path would need, so it is treated as a
    // failure as well.
    if (length == 0 || length > MAX_PATH) {
        error = { static_cast<int>(GetLastError()), std::system_category() };
        return {};
    }
    std::wstring path(buffer, length);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return std::filesystem::path(path);
}

} // namespace varazoz::platform
