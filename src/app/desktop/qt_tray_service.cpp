#include "qt_tray_service.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QIcon>

namespace varazoz {

namespace {
// How long a notification asks to stay; systems with their own rule ignore it.
constexpr int kMessageMs = 8000;
} // namespace

QtTrayService::QtTrayService(QObject *parent)
    : TrayService(parent)
    , m_icon(std::make_unique<QSystemTrayIcon>())
    , m_menu(std::make_unique<QMenu>())
{
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &QtTrayService::onActivated);
}

QtTrayService::~QtTrayService() = default;

bool QtTrayService::setIcon(const QString &path)
{
    if (!m_icon || !QFileInfo(path).isFile())
        return false;
    const QIcon icon(path);
    if (icon.availableSizes().isEmpty())
        return false;
    m_icon->setIcon(icon);
    m_icon->show();
    return m_icon->isVisible();
}

void QtTrayService::setMenu(const QList<TrayMenuEntry> &entries)
{
    // The old actions go later: this can run while one of them is still emitting its click.
    for (QAction *action : m_menu->actions()) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    for (const TrayMenuEntry &entry : entries) {
        if (entry.kind == TrayMenuEntry::Kind::separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(entry.label);
        action->setEnabled(!entry.disabled);
        connect(action, &QAction::triggered, this, [this, key = entry.key] { Q_EMIT entryClicked(key); });
    }
}

void QtTrayService::setToolTip(const QString &text)
{
    if (m_icon)
        m_icon->setToolTip(text);
}

void QtTrayService::popUpMenu()
{
    if (m_icon && !m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

void QtTrayService::showMessage(const QString &title, const QString &text)
{
    // With the client's own icon; the system decides how long it stays.
    if (m_icon && m_icon->isVisible())
        m_icon->showMessage(title, text, m_icon->icon(), kMessageMs);
}

void QtTrayService::destroy()
{
    m_menu->hide();
    if (m_icon) {
        m_icon->hide();
        m_icon.reset();
    }
}

void QtTrayService::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        Q_EMIT leftPressed();
        break;
    case QSystemTrayIcon::Context:
        Q_EMIT rightPressed();
        break;
    default: // double and middle clicks do nothing
        break;
    }
}

} // namespace varazoz
