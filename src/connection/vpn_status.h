#pragma once

#include "outcome.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace varazoz {

// The connection status shown everywhere. Stages are compared for equality only; their numeric order
// carries no meaning.
class VpnStageNs
{
    Q_GADGET
public:
    enum class VpnStage { disconnected, connecting, connected, reconnecting, error };
    Q_ENUM(VpnStage)
};
using VpnStage = VpnStageNs::VpnStage;

// "VpnStage.connected" and so on.
QString stageName(VpnStage stage);

// An immutable record. It has no value equality on purpose: holders publish every assignment, even of a
// record with the same content, so listeners see every report.
class VpnStatus
{
    Q_GADGET
    Q_PROPERTY(varazoz::VpnStageNs::VpnStage stage READ stage CONSTANT)
    Q_PROPERTY(varazoz::Outcome error READ errorOutcome CONSTANT)
    Q_PROPERTY(QString location READ locationText CONSTANT)
    Q_PROPERTY(bool hasError READ hasError CONSTANT)
public:
    VpnStatus() = default;
    explicit VpnStatus(VpnStage stage, std::optional<Outcome> error = std::nullopt,
        std::optional<QString> location = std::nullopt)
        : m_stage(stage)
        , m_error(std::move(error))
        , m_location(std::move(location))
    {
    }

    VpnStage stage() const { return m_stage; }
    // What the user is told: why the stage is `error`, or why the tunnel went down (the end of the free hour).
    const std::optional<Outcome> &error() const { return m_error; }
    const std::optional<QString> &location() const { return m_location; }
    // The error; without one, a default outcome nobody shows.
    Outcome errorOutcome() const { return m_error.value_or(Outcome()); }
    QString locationText() const { return m_location.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }

    // The stage is always given; the location stays unless a new one is given; the error is cleared
    // unless a new one is given.
    struct Changes
    {
        std::optional<Outcome> error;
        std::optional<QString> location;
    };
    [[nodiscard]] VpnStatus copyWith(VpnStage stage, Changes changes = {}) const
    {
        return VpnStatus(stage, std::move(changes.error), changes.location ? std::move(changes.location) : m_location);
    }

    bool operator==(const VpnStatus &) const = delete;

private:
    VpnStage m_stage = VpnStage::disconnected;
    std::optional<Outcome> m_error;
    std::optional<QString> m_location;
};

// Stage `disconnected`, no error, no location.
inline const VpnStatus kDefaultVpnStatus {};

} // namespace varazoz

Q_DECLARE_METATYPE(varazoz::VpnStatus)
