#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace varazoz {

// One entry of the tray's context menu. Separators have no key and no label.
struct TrayMenuEntry
{
    enum class Kind { normal, separator };

    QString key;
    Kind kind = Kind::normal;
    QString label;
    bool disabled = false;

    bool operator==(const TrayMenuEntry &) const = default;
};

// The notification-area icon as the desktop offers it: an icon, a tooltip, a context menu, notifications and
// the clicks on them. DesktopTray talks to this interface only; QtTrayService is the real one, tests use a fake.
//
// Every operation is synchronous and none of them throws. Clicks arrive as signals on the UI thread.
class TrayService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows the icon from the image file at `path`; false when the file is missing or cannot be read.
    virtual bool setIcon(const QString &path) = 0;
    // Replaces the whole context menu.
    virtual void setMenu(const QList<TrayMenuEntry> &entries) = 0;
    // Replaces the tooltip.
    virtual void setToolTip(const QString &text) = 0;
    // Opens the context menu at the icon.
    virtual void popUpMenu() = 0;
    // Shows a notification from the icon, as the system shows them (a balloon, a toast, a desktop
    // notification); nothing where the system has none or the icon is gone.
    virtual void showMessage(const QString &title, const QString &text) = 0;
    // Removes the icon from the notification area for good.
    virtual void destroy() = 0;

Q_SIGNALS:
    void leftPressed();
    void rightPressed();
    // A menu entry was chosen; `key` is the entry's key.
    void entryClicked(const QString &key);
};

} // namespace varazoz
