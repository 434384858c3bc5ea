// Registration of the link scheme under HKEY_CURRENT_USER\Software\Classes. Plain Win32 and the standard
// library only, so that it builds with mingw-w64 as well as with MSVC.

#include "url_scheme.h"

#include "command_line.h"
#include "wide_text_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace varazoz::platform {

namespace {

// Creates (or opens) HKCU\<path> and sets its value `name` (empty: the default value) to `value`.
bool writeString(const std::wstring &path, const wchar_t *name, const std::wstring &value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(
            HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

} // namespace

std::wstring openCommand(const std::wstring &executablePath)
{
    // The link follows an option of its own: even a link that closes the quotes early and adds words cannot
    // be read as an option, and the client refuses a command line with more words than these.
    return L"\"" + executablePath + L"\" " + widen(kLinkOption) + L" \"%1\"";
}

bool registerUrlScheme(const std::string &scheme, const std::string &executablePath)
{
    if (!isValidScheme(scheme))
        return false;
    const std::wstring exe = widen(executablePath);
    // The path goes between quotes in the command line: it must not hold a quote itself (Windows paths
    // cannot), nor any control character.
    if (exe.empty())
        return false;
    for (const wchar_t c : exe) {
        if (c == L'"' || c < 0x20)
            return false;
    }

    const std::wstring root = L"Software\\Classes\\" + widen(scheme);
    return writeString(root, nullptr, L"URL:VaraZOZ") && writeString(root, L"URL Protocol", L"")
        && writeString(root + L"\\DefaultIcon", nullptr, L"\"" + exe + L"\",0")
        && writeString(root + L"\\shell\\open\\command", nullptr, openCommand(exe));
}

} // namespace varazoz::platform
