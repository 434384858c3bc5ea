#pragma once

#include "core_config.h"
#include "vpn_status.h"

#include <QObject>
#include <QCoroTask>

namespace varazoz {

// What a platform engine that brings the tunnel up and down must offer.
//
// Status channel: `statusReported` is emitted once per report, after `status()` already holds it. Listeners
// connect with Qt::QueuedConnection, so a report reaches them after the step that produced it has finished,
// in order; a listener connected later receives only later reports (nothing is replayed).
class PlatformVpnDelegate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlatformVpnDelegate() override = default;

    const VpnStatus &status() const { return m_status; }

    // Brings the tunnel up with the given configuration and chosen location; reports stages, never throws.
    virtual QCoro::Task<> start(TunnelConfig config) = 0;
    // Brings the tunnel down; ends with a `disconnected` report.
    virtual QCoro::Task<> stop() = 0;
    // Releases the delegate; no report follows.
    virtual void dispose() = 0;
    // Whether a core this delegate started is up (started and neither ended nor being stopped).
    virtual bool hasCore() const { return false; }

Q_SIGNALS:
    void statusReported(const varazoz::VpnStatus &status);

protected:
    // Records the report as the current status and publishes it.
    void report(VpnStatus status)
    {
        if (m_disposed)
            return;
        m_status = std::move(status);
        Q_EMIT statusReported(m_status);
    }
    void markDisposed() { m_disposed = true; }
    bool isDisposed() const { return m_disposed; }

private:
    VpnStatus m_status;
    bool m_disposed = false;
};

} // namespace varazoz
