#pragma once

// Facts about the operating system that the backend's device headers carry. Qt-free on purpose: one file per
// platform implements it with the system's own API and the C++ standard library only.

#include <string>

namespace varazoz::platform {

// The operating system's version text as the platform reports it, UTF-8, on one line.
// Linux: "<sysname> <release> <version>" from uname(2); Windows: "\"<product name>\" <major>.<minor> (Build <n>)".
std::string osVersionText();

// The computer's network host name, UTF-8; empty when the system cannot tell.
std::string hostName();

// The word sent as "x-device-os" and used as the platform folder of the packaged core: "windows" on Windows,
// the platform's own lower-case name elsewhere ("linux").
std::string deviceOsWord();

} // namespace varazoz::platform
