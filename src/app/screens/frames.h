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
    // The same, except in a client that started hidden in the tray and has not shown its window yet: no frame
    // comes, and the call is made on the next turn of the event loop. For work that the client needs whether
    // or not the window is seen (where the user belongs, and so the automatic connection); not for what the
    // user must see (an announcement counts as seen once it is shown).
    Q_INVOKABLE void afterNextFrameOrHiddenStart(QQuickItem *item, const QJSValue &callback);

    // Set by the composition root before the window is made; it ends when the window is first shown.
    void setHiddenStart(bool hidden) { m_hiddenStart = hidden; }
    bool hiddenStart() const { return m_hiddenStart; }

private:
    bool m_hiddenStart = false;
};

} // namespace varazoz
