/*
 * Names a stage by prefixing its Qt meta-enum key with "VpnStage.".
 */
#include "vpn_status.h"

#include <QMetaEnum>

namespace varazoz {

QString stageName(VpnStage stage)
{
    return QStringLiteral("VpnStage.") + QLatin1String(QMetaEnum::fromType<VpnStage>().valueToKey(int(stage)));
}

} // namespace varazoz
