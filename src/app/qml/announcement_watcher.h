#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <qcoro/qcorotask.h>

namespace varazoz {

class AnnouncementService;

// The invisible part of the screen it is placed on that shows the service's announcements, once each. It
// checks after the first frame in which it is shown and every time the client becomes active again (the
// application or its window is activated: switched back to, re-focused, restored from the tray). There is no
// timer and no minimum interval: `checking` alone keeps two checks from overlapping, and it stays set while
// the dialog is open, so no second dialog is stacked on the first.
//
// A check: the unseen announcement, if any; the marker is written before anything is shown, so the
// announcement counts as seen however the dialog is later closed (or the client quit meanwhile); then
// `announcementReady` asks the view for the dialog, and `dialogClosed()` ends the check. Every failure ends
// the check silently; the next activation tries again. A watcher that has left the window shows nothing.
class AnnouncementWatcher : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
public:
    explicit AnnouncementWatcher(QQuickItem *parent = nullptr);
    ~AnnouncementWatcher() override;

    // The service; when none is set, the one of the composition root of the watcher's QML engine.
    void setService(AnnouncementService *service) { m_service = service; }
    bool checking() const { return m_checking; }

    // Starts a check unless one is running.
    Q_INVOKABLE void check();
    // The dialog of the current check was closed, by its button or otherwise.
    Q_INVOKABLE void dialogClosed();

Q_SIGNALS:
    // `title` is the announcement's trimmed title or "VaraZOZ"; `body` its text, possibly empty.
    void announcementReady(const QString &title, const QString &body);
    void checkingChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    QCoro::Task<> checkAndShow();
    void setChecking(bool checking);
    void watchWindow(QQuickWindow *window);

    AnnouncementService *m_service = nullptr;
    bool m_checking = false;
    bool m_firstFrameAsked = false;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_activeConnection;
};

} // namespace varazoz
