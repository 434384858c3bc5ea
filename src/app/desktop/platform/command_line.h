#pragma once

// The client's command line, checked before Qt sees it. Qt-free, so that main() can call it before any Qt
// object exists: Qt's own options (-platform, -platformpluginpath, -style, -reverse...) are taken and acted on
// by the application object's constructor, so a command line that carries anything but a link never reaches it.

#include <optional>
#include <string>

namespace varazoz::platform {

// The option in front of the link in the command the link scheme is registered with on Windows
// ("<exe>" --link "%1"), so that the link can never be read as an option of its own.
inline constexpr const char *kLinkOption = "--link";

// The option the start at login adds: the client starts in the tray, its window not shown.
inline constexpr const char *kHiddenOption = "--hidden";

struct CommandLine
{
    std::string link; // empty: no link
    bool startHidden = false;
};

// The accepted command lines, program name first:
//     varazoz                      nothing: no link ("show the running client")
//     varazoz <link>               the link
//     varazoz --link <link>        the link
//     varazoz --hidden             no link, start hidden in the tray
// where <link> starts with "<scheme>:" (the scheme in any letter case). Anything else: nothing.
std::optional<CommandLine> readCommandLine(int argc, const char *const *argv, const std::string &scheme);

} // namespace varazoz::platform
