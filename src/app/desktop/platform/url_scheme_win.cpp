// Registration of the link scheme under HKEY_CURRENT_USER\Software\Classes. Plain Win32 and the standard
// library only, so that it builds with mingw-w64 as well as with MSVC.

#include "url_scheme.h"

#include "command_line.h"
#include "registry_win.h"
#include "wide_text_win.h"

namespace varazoz::platform {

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
    // The path goes between quotes in the command line.
    const std::wstring exe = widen(executablePath);
    if (!isQuotablePath(exe))
        return false;

    const std::wstring root = L"Software\\Classes\\" + widen(scheme);
    return writeRegistryString(root, nullptr, L"URL:VaraZOZ") && writeRegistryString(root, L"URL Protocol", L"")
        && writeRegistryString(root + L"\\DefaultIcon", nullptr, L"\"" + exe + L"\",0")
        && writeRegistryString(root + L"\\shell\\open\\command", nullptr, openCommand(exe));
}

} // namespace varazoz::platform
