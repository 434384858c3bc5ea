#pragma once

// What the desktop's Windows files write under HKEY_CURRENT_USER, and the check of a path that goes between
// quotes in a command they register. Plain Win32 and the standard library only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace varazoz::platform {

// Creates (or opens) HKCU\<path> and sets its value `name` (null: the default value) to `value`.
inline bool writeRegistryString(const std::wstring &path, const wchar_t *name, const std::wstring &value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(
            HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LSTATUS result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// Whether `path` can go between quotes in a command line: not empty, and without a quote (Windows paths
// cannot hold one) or any control character.
inline bool isQuotablePath(const std::wstring &path)
{
    if (path.empty())
        return false;
    for (const wchar_t c : path) {
        if (c == L'"' || c < 0x20)
            return false;
    }
    return true;
}

} // namespace varazoz::platform
