#pragma once

#include <QString>

#include <functional>

namespace varazoz {

// The facts about this computer that the backend receives in the device headers. Injected so that tests can
// fake them (or make them fail: a throwing function is a failing device step).
struct DeviceInfo
{
    std::function<QString()> osName; // "x-device-os": "windows" on Windows, the platform's own name elsewhere
    std::function<QString()> osVersion; // "x-ver-os": the OS version text as the platform reports it (uname; the
                                        // Windows product name, version and build)
    std::function<QString()> hostName; // "x-device-model": the computer's network host name

    static DeviceInfo system();
};

} // namespace varazoz
