/*
 * Runs the announcement check when the application or the item's window becomes active. The
 * constructor listens for application activation, while componentComplete and itemChange follow
 * the window the item is in. They reconnect that window's activeChanged and ask once for a check
 * after the first frame. check() starts checkAndShow() only when no check is running and there is
 * both a service and a window. The coroutine keeps `checking` set across the dialog, until
 * dialogClosed() or the end of a failed or empty check clears it.
 */
#include "announcement_watcher.h"

#include "announcement_service.h"
#include "app_context.h"
#include "frames.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

namespace varazoz {

AnnouncementWatcher::AnnouncementWatcher(QQuickItem *parent)
    : QQuickItem(parent)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            check();
    });
}

AnnouncementWatcher::~AnnouncementWatcher() = default;

void AnnouncementWatcher::componentComplete()
{
    QQuickItem::componentComplete();
    // A service set explicitly wins. Otherwise the engine's composition root is asked, which needs
    // qmlEngine(this) and so happens here rather than in the constructor.
    if (!m_service) {
        if (QQmlEngine *engine = qmlEngine(this)) {
            if (AppContext *context = AppContext::fromEngine(engine))
                m_service = context->announcements();
        }
    }
    watchWindow(window());
}

void AnnouncementWatcher::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // The scene change carries the new window, or null when the item leaves its window.
    if (change == ItemSceneChange)
        watchWindow(value.window);
}

void AnnouncementWatcher::watchWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    // The old window's connection is dropped first, so only the current window can trigger checks.
    disconnect(m_activeConnection);
    m_window = window;
    if (!window)
        return;
    m_activeConnection = connect(window, &QQuickWindow::activeChanged, this, [this] {
        if (m_window && m_window->isActive())
            check();
    });
    // Only the first window the item sees gets the check after its next frame; later windows rely
    // on activation.
    if (!m_firstFrameAsked) {
        m_firstFrameAsked = true;
        runAfterNextFrame(window, this, [this] { check(); });
    }
}

void AnnouncementWatcher::check()
{
    if (m_checking || !m_service || !window())
        return;
    checkAndShow();
}

void AnnouncementWatcher::dialogClosed()
{
    setChecking(false);
}

void AnnouncementWatcher::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    Q_EMIT checkingChanged();
}

QCoro::Task<> AnnouncementWatcher::checkAndShow()
{
    setChecking(true);
    // The coroutine may resume after the item is destroyed. The QPointer tells whether it still
    // exists, and nothing of the item is touched when it does not.
    QPointer<AnnouncementWatcher> self(this);
    AnnouncementService *service = m_service;
    try {
        const std::optional<nlohmann::ordered_json> record = co_await service->fetchUnseen();
        if (!self)
            co_return;
        if (record && window()) {
            // Marked seen before the dialog is asked for, so an announcement is shown at most once
            // even if the client quits meanwhile.
            co_await service->markSeen(AnnouncementService::announcementId(*record));
            if (!self)
                co_return;
            // Without a connected handler nobody would call dialogClosed(), so the check ends here
            // instead of waiting.
            if (window() && isSignalConnected(QMetaMethod::fromSignal(&AnnouncementWatcher::announcementReady))) {
                // The check goes on until the view reports the dialog closed.
                Q_EMIT announcementReady(
                    AnnouncementService::dialogTitle(*record), AnnouncementService::dialogBody(*record));
                co_return;
            }
        }
    } catch (...) {
        // Network, storage or a malformed answer: silent; the next activation tries again.
        if (!self)
            co_return;
    }
    // Reached when there was nothing unseen, the window was gone, there was no handler, or a step
    // failed.
    setChecking(false);
}

} // namespace varazoz
