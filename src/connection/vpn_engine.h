#pragma once

#include "platform_vpn_delegate.h"
#include "timing.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace varazoz {

// The one object through which the controller starts, stops and reloads the tunnel without knowing the
// platform. It forwards each operation to the platform delegate and re-publishes every report of the
// delegate, once and in order, on its own `statusReported` (listeners connect queued, as for the delegate).
class VpnEngine : public QObject
{
    Q_OBJECT
public:
    // With the delegate of the running platform.
    explicit VpnEngine(const Timing &timing = {}, QObject *parent = nullptr);
    // With a given delegate (the facade owns it).
    explicit VpnEngine(std::unique_ptr<PlatformVpnDelegate> delegate, QObject *parent = nullptr);
    ~VpnEngine() override;

    // The desktop engine; its current status is the default one.
    static std::unique_ptr<PlatformVpnDelegate> createPlatformDelegate(const Timing &timing = {});

    PlatformVpnDelegate *delegate() const { return m_delegate; }

    // The kill-switch flag is accepted and has no effect on the desktop.
    QCoro::Task<> start(TunnelConfig config, bool killSwitch);
    QCoro::Task<> stop();
    // There is no reload in place: stop, then start with the new configuration. A start, stop or reload issued
    // while the stop runs overtakes it: the reload then starts nothing.
    QCoro::Task<> reloadConfig(TunnelConfig config, bool killSwitch);
    // Whether a core is up (see PlatformVpnDelegate::hasCore).
    bool hasCore() const { return m_delegate && m_delegate->hasCore(); }
    // Disposes the delegate; no report is re-published afterwards.
    void dispose();

Q_SIGNALS:
    void statusReported(const varazoz::VpnStatus &status);

private:
    PlatformVpnDelegate *m_delegate = nullptr; // a child of this object
    bool m_disposed = false;
    quint64 m_operation = 0; // bumped by every start, stop and reload
};

} // namespace varazoz
