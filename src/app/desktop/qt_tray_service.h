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

    // For tests: the menu as it is currently built, the tooltip, and whether the icon is shown.
    const QMenu *menu() const { return m_menu.get(); }
    QString toolTip() const { return m_icon ? m_icon->toolTip() : QString(); }
    bool iconShown() const { return m_icon && m_icon->isVisible(); }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace varazoz
