#include "termination_watch.h"

#include "desktop_vpn_engine.h"
#include "logging.h"
#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace varazoz {

TerminationWatch::TerminationWatch(DesktopVpnEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{ }

TerminationWatch::~TerminationWatch()
{
    if (!m_watching)
        return;
    delete m_notifier;
#ifdef Q_OS_WIN
    platform::unsubscribeTermination(this);
#else
    platform::unsubscribeTermination();
#endif
}

bool TerminationWatch::watch()
{
    if (m_watching)
        return true;
#ifdef Q_OS_WIN
    // Called on a system thread: only hands the request to the UI thread. The subscription ends before this
    // object dies, and the platform layer does not call back after that.
    m_watching = platform::subscribeTermination(
        [](void *context) {
            auto *watch = static_cast<TerminationWatch *>(context);
            QMetaObject::invokeMethod(
                watch, [watch] { watch->endClient(); }, Qt::QueuedConnection);
        },
        this);
#else
    const int fd = platform::subscribeTermination();
    if (fd >= 0) {
        m_watching = true;
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this, fd] {
            if (platform::drainTermination(fd) != 0)
                endClient(); // never fails; it ends the client
        });
    }
#endif
    if (!m_watching)
        qCWarning(lcApp) << "cannot watch the client's termination signals";
    return m_watching;
}

QCoro::Task<> TerminationWatch::endClient()
{
    if (m_ending)
        co_return;
    m_ending = true;
    Q_EMIT requested();
    if (const QPointer<DesktopVpnEngine> engine = m_engine)
        co_await engine->endForExit();
    QCoreApplication::exit(0);
}

} // namespace varazoz
