/*
 * Turns platform signals into two Qt signals, networkChanged and resumed, for code that must react
 * when the network path under a tunnel may have moved. The constructor wires each source it can
 * set up: Qt's network information backend, logind's PrepareForSleep over the system D-Bus on
 * Linux, and a native event filter on the application that catches the resume broadcast on
 * Windows. A source that cannot be set up is skipped, and the destructor removes the filter again.
 */
#include "system_events.h"

#include "logging.h"

#include <QCoreApplication>
#include <QNetworkInformation>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace varazoz {

SystemEvents::SystemEvents(QObject *parent)
    : QObject(parent)
{
    // A machine without a network-information backend (no NetworkManager) carries on without it.
    if (QNetworkInformation::loadDefaultBackend()
        || QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (auto *info = QNetworkInformation::instance()) {
            connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
                // Only Online and Site count as the network coming back; other reachability
                // values, such as Disconnected, emit nothing.
                if (r == QNetworkInformation::Reachability::Online || r == QNetworkInformation::Reachability::Site)
                    Q_EMIT networkChanged();
            });
            // A change of transport is reported whatever the reachability is at that moment.
            connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { Q_EMIT networkChanged(); });
        }
    } else {
        qCDebug(lcApp) << "no network information backend; network changes are noticed by the periodic check";
    }
#ifdef Q_OS_LINUX
    // PrepareForSleep carries true before sleep and false after waking. If this connection fails,
    // resumes simply go unreported on Linux.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
#endif
    // The filter is installed on every platform, but only the Windows branch of nativeEventFilter
    // acts on messages.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

SystemEvents::~SystemEvents()
{
    // The application may already be gone when this object is destroyed, and then there is no
    // filter to remove.
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void SystemEvents::onPrepareForSleep(bool sleeping)
{
    // Only the waking edge (false) is reported.
    if (!sleeping)
        Q_EMIT resumed();
}

bool SystemEvents::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
#ifdef Q_OS_WIN
    if (eventType == "windows_generic_MSG") {
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC)
            Q_EMIT resumed();
    }
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    // Returning false lets Qt go on handling every message, so the filter only observes.
    return false;
}

} // namespace varazoz
