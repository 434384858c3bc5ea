#pragma once

// Registration of the client's link scheme with the operating system, for the current user. Qt-free: the
// Windows side is plain Win32.

#include <string>

namespace varazoz::platform {

// Makes links of `scheme` (ASCII letters, digits, '+', '-', '.'; starting with a letter) start
// `executablePath` (UTF-8) with the link as its only argument. Returns false when the input is refused or the
// registration cannot be written; the client works on without it.
//
// Windows: HKCU\Software\Classes\<scheme> with "URL Protocol" and shell\open\command = openCommand(exe),
// rewritten at every start so that a moved client keeps receiving its links.
// Linux: nothing to do at run time; the desktop file installed with the client declares the handler
// (MimeType=x-scheme-handler/<scheme>), and the desktop environment owns the choice of handler.
bool registerUrlScheme(const std::string &scheme, const std::string &executablePath);

#if defined(_WIN32)
// The command a link of the scheme starts: "<exe>" --link "%1".
std::wstring openCommand(const std::wstring &executablePath);
#endif

// The checks registerUrlScheme applies to its input, shared by every platform.
bool isValidScheme(const std::string &scheme);

} // namespace varazoz::platform
