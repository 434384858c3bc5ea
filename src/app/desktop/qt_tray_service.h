#pragma once

#include "tray_service.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace varazoz {

// TrayService on QSystemTrayIcon. The menu is not attached to the icon: a right click is reported as
// rightPressed and the owner decides to pop the menu up, so the menu opens exactly once per click on every
// platform.
class QtTrayService : public TrayService
{
    Q_OBJECT
public:
    explicit QtTrayService(QObject *parent = nullptr);
    ~QtTrayService() override;

    bool setIcon(const QString &path) override;
    void setMenu(const QList<TrayMenuEntry> &entries) override;
    void setToolTip(const QString &text) override;
    void popUpMenu() override;
    void showMessage(const QString &title, const QString &text) override;
    void destroy() override;

    // For tests: the menu as it is currently built.
    const QMenu *menu() const { return m_menu.get(); }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace varazoz
