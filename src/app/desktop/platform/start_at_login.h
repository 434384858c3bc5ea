#pragma once

// Starting the client when the user logs in, hidden in the tray: the system's own per-user entry, created and
// removed here. Qt-free: the Windows side is plain Win32.
//
// Windows: the value <entry> under HKCU\Software\Microsoft\Windows\CurrentVersion\Run, holding
// "<exe>" --hidden. The system's list of startup apps can switch it off without removing it (a value under
// ...\Explorer\StartupApproved\Run whose first byte is odd); that reads as off, and switching on clears it.
// Linux: the XDG autostart entry <entry>.desktop in $XDG_CONFIG_HOME/autostart (~/.config/autostart when
// the variable is unset or not absolute), whose Exec line starts <exe> --hidden. An entry with Hidden=true
// (or X-GNOME-Autostart-enabled=false, the switch of the desktop's own settings) reads as off.

#include <string>

namespace varazoz::platform {

#if defined(_WIN32)
inline constexpr const char *kStartAtLoginEntry = "VaraZOZ";
#else
inline constexpr const char *kStartAtLoginEntry = "varazoz";
#endif

// Whether the entry is there and not switched off. Anything that cannot be read counts as off.
bool startAtLoginEnabled(const std::string &entry = kStartAtLoginEntry);

// Creates (or rewrites) the entry for `executablePath` (absolute, UTF-8), or removes it. Returns false when
// the path is refused (empty, relative, not UTF-8, with a control character, or on Windows with a quote) or
// the entry cannot be written or removed; what is there then is unchanged as far as the system allows.
bool setStartAtLogin(bool enabled, const std::string &executablePath, const std::string &entry = kStartAtLoginEntry);

#if defined(_WIN32)
// The command the Run value holds: "<exe>" --hidden.
std::wstring startAtLoginCommand(const std::wstring &executablePath);
#else
// The folder the entries live in; empty when neither XDG_CONFIG_HOME nor HOME gives one.
std::string autostartFolder();
// The argument as an Exec line writes it: quoted, with the characters the Desktop Entry rules reserve inside
// quotes escaped, a percent sign doubled, and the escapes of a string value applied on top. Empty when it
// cannot be written (a control character, not UTF-8).
std::string execArgument(const std::string &argument);
#endif

} // namespace varazoz::platform
