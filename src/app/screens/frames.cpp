/*
 * Defers work until a Quick window has presented a frame. runAfterNextFrame attaches a one-shot
 * queued handler to frameSwapped and requests a frame. Frames wraps this for QML callbacks, first
 * waiting for a window when the item has none, and it skips the wait in a hidden start.
 */
#include "frames.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace varazoz {

void runAfterNextFrame(QQuickWindow *window, QObject *context, std::function<void()> callback)
{
    if (!window || !context)
        return;
    // Queued so the callback runs on the context's thread even when frameSwapped comes from the
    // render thread; single-shot so that later frames do not call it again.
    QObject::connect(window, &QQuickWindow::frameSwapped, context, std::move(callback),
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // Without a requested frame, an idle window might never swap.
    window->update();
}

void Frames::afterNextFrame(QQuickItem *item, const QJSValue &callback)
{
    if (!item || !callback.isCallable())
        return;
    const auto call = [callback]() mutable { callback.call(); };
    if (item->window()) {
        runAfterNextFrame(item->window(), item, call);
        return;
    }
    connect(
        item, &QQuickItem::windowChanged, item,
        [item, call](QQuickWindow *window) { runAfterNextFrame(window, item, call); }, Qt::SingleShotConnection);
}

void Frames::afterNextFrameOrHiddenStart(QQuickItem *item, const QJSValue &callback)
{
    if (!item || !callback.isCallable())
        return;
    const QQuickWindow *window = item->window();
    // A shown window will draw a frame, so only a hidden start whose window is not visible skips
    // the wait.
    if (m_hiddenStart && !(window && window->isVisible())) {
        QMetaObject::invokeMethod(item, [callback]() mutable { callback.call(); }, Qt::QueuedConnection);
        return;
    }
    afterNextFrame(item, callback);
}

} // namespace varazoz
