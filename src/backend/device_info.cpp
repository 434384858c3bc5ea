#include "device_info.h"

#include <QSysInfo>

namespace varazoz {

DeviceInfo DeviceInfo::system()
{
    DeviceInfo info;
    info.osName = [] {
#ifdef Q_OS_WIN
        return QStringLiteral("windows");
#else
        return QSysInfo::kernelType();
#endif
    };
    info.osVersion = [] { return QSysInfo::prettyProductName(); };
    info.hostName = [] { return QSysInfo::machineHostName(); };
    return info;
}

} // namespace varazoz
