#pragma once

#include <QJSValue>
#include <QObject>

#include <functional>

class QQuickItem;
class QQuickWindow;

namespace varazoz {

// Runs `callback` on the UI thread once `window` has presented its next frame, and asks for that frame. The
// window may present it on its render thread; the callback is queued back. Nothing runs when `context` is
// destroyed first.
void runAfterNextFrame(QQuickWindow *window, QObject *context, std::function<void()> callback);

// The same for QML: screens that start work only after the frame they are first drawn in.
class Frames : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Calls `callback` after the next frame of `item`'s window, while `item` still exists. An item that is
    // not in a window waits for the first frame of the window it is put into.
    Q_INVOKABLE void afterNextFrame(QQuickItem *item, const QJSValue &callback);
};

} // namespace varazoz
