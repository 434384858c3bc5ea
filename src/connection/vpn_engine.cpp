/*
 * Forwards tunnel start, stop and reload to a platform delegate it owns and re-emits the
 * delegate's reports through a queued connection until disposed. Each of the three operations
 * bumps one counter, so a reload waiting on its stop can tell whether another operation began
 * meanwhile and then starts nothing.
 */
#include "vpn_engine.h"

#include "desktop_vpn_engine.h"

#include <QPointer>

namespace varazoz {

std::unique_ptr<PlatformVpnDelegate> VpnEngine::createPlatformDelegate(const Timing &timing)
{
    return std::make_unique<DesktopVpnEngine>(DesktopVpnEngine::Options { .timing = timing });
}

VpnEngine::VpnEngine(const Timing &timing, QObject *parent)
    : VpnEngine(createPlatformDelegate(timing), parent)
{ }

VpnEngine::VpnEngine(std::unique_ptr<PlatformVpnDelegate> delegate, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate.release())
{
    Q_ASSERT(m_delegate);
    m_delegate->setParent(this);
    connect(
        m_delegate, &PlatformVpnDelegate::statusReported, this,
        [this](const VpnStatus &status) {
            // A report queued before dispose but delivered after it is dropped here.
            if (!m_disposed)
                Q_EMIT statusReported(status);
        },
        Qt::QueuedConnection);
}

VpnEngine::~VpnEngine()
{
    dispose();
}

QCoro::Task<> VpnEngine::start(TunnelConfig config, bool /*killSwitch*/)
{
    // The bump marks any reload still waiting on its stop as overtaken.
    ++m_operation;
    co_await m_delegate->start(std::move(config));
}

QCoro::Task<> VpnEngine::stop()
{
    ++m_operation;
    co_await m_delegate->stop();
}

QCoro::Task<> VpnEngine::reloadConfig(TunnelConfig config, bool /*killSwitch*/)
{
    // Lets the check after the wait notice that this object was destroyed meanwhile.
    QPointer<VpnEngine> self(this);
    const quint64 operation = ++m_operation;
    co_await m_delegate->stop();
    // A stop (a disconnect) or a start or reload issued meanwhile decides what runs now.
    if (!self || m_disposed || operation != m_operation)
        co_return;
    co_await m_delegate->start(std::move(config));
}

void VpnEngine::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_delegate->dispose();
}

} // namespace varazoz
