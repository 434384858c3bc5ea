#pragma once

// UTF-8 to the UTF-16 the Win32 API takes, for the desktop's Windows files. Plain Win32 and the standard
// library only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace varazoz::platform {

// `utf8` as UTF-16; empty when it is empty or not valid UTF-8.
inline std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int size
        = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

} // namespace varazoz::platform
