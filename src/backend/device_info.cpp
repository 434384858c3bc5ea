/*
 * Builds a DeviceInfo whose three functions query the platform layer each time they are called,
 * converting its text to QString.
 */
#include "device_info.h"

#include "platform/os_info.h"

namespace varazoz {

DeviceInfo DeviceInfo::system()
{
    DeviceInfo info;
    info.osName = [] { return QString::fromStdString(platform::deviceOsWord()); };
    info.osVersion = [] { return QString::fromStdString(platform::osVersionText()); };
    info.hostName = [] { return QString::fromStdString(platform::hostName()); };
    return info;
}

} // namespace varazoz
