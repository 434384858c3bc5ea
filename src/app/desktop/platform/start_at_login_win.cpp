// Start at login through the per-user Run key. Plain Win32 and the standard library only, so that it builds
// with mingw-w64 as well as with MSVC.

#include "start_at_login.h"

#include "command_line.h"
#include "registry_win.h"
#include "wide_text_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace varazoz::platform {

namespace {

const wchar_t *const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where the system's list of startup apps (Task Manager, Settings) keeps an entry switched off.
const wchar_t *const kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

bool isAbsolute(const std::wstring &path)
{
    const bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))
        && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool share = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    return drive || share;
}

// Deletes HKCU\<key>\<name>; a value (or key) that is not there counts as deleted.
bool deleteValue(const wchar_t *key, const std::wstring &name)
{
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// The system's list of startup apps switched the entry off: its StartupApproved value starts with an odd
// byte (2 and 6 are on, 3 and 7 off).
bool switchedOffBySystem(const std::wstring &name)
{
    std::vector<BYTE> data(64);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), RRF_RT_REG_BINARY, &type, data.data(), &size)
        != ERROR_SUCCESS)
        return false;
    return size >= 1 && (data[0] & 1) != 0;
}

} // namespace

std::wstring startAtLoginCommand(const std::wstring &executablePath)
{
    return L"\"" + executablePath + L"\" " + widen(kHiddenOption);
}

bool startAtLoginEnabled(const std::string &entry)
{
    const std::wstring name = widen(entry);
    if (name.empty())
        return false;
    DWORD size = 0;
    // Present and not empty; REG_EXPAND_SZ is what other tools sometimes write.
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
            nullptr, nullptr, &size)
            != ERROR_SUCCESS
        || size <= sizeof(wchar_t))
        return false;
    return !switchedOffBySystem(name);
}

bool setStartAtLogin(bool enabled, const std::string &executablePath, const std::string &entry)
{
    const std::wstring name = widen(entry);
    if (name.empty())
        return false;
    if (!enabled) {
        const bool removed = deleteValue(kRunKey, name);
        deleteValue(kApprovedKey, name);
        return removed;
    }

    // The path goes between quotes in the command.
    const std::wstring exe = widen(executablePath);
    if (!isQuotablePath(exe) || !isAbsolute(exe))
        return false;

    // Switching on also undoes a switch-off made in the system's list, which would otherwise win.
    return writeRegistryString(kRunKey, name.c_str(), startAtLoginCommand(exe)) && deleteValue(kApprovedKey, name);
}

} // namespace varazoz::platform
