/*
 * Keeps the tray icon and its menu in step with the connection status, and turns the window's
 * close button into hiding. start() wires the tray's clicks and installs an event filter on the
 * window, then builds the menu and the tooltip. onStatusChanged() and retranslate() rebuild them
 * through rebuildMenu(). onTrayMenuItemClick() sends menu keys to the hooks or to quit(), a
 * coroutine that sets m_quitting. From then on m_quitting stops rebuilds and window restores, and
 * the core is stopped before the client exits.
 */
#include "desktop_tray.h"

#include "logging.h"

#include <QCoreApplication>
#include <QEvent>

#include <exception>

namespace varazoz {

DesktopTray::DesktopTray(TrayService *tray, QWindow *window, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_tray(tray)
    , m_window(window)
    , m_hooks(std::move(hooks))
{
    // With this default, quit() can still end the client when no exit hook is given.
    if (!m_hooks.exitClient)
        m_hooks.exitClient = [](int code) { QCoreApplication::exit(code); };
}

DesktopTray::~DesktopTray()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void DesktopTray::start(const QString &iconPath)
{
    // The flag is set before any wiring, so a second call cannot connect the tray's signals twice.
    if (m_started)
        return;
    m_started = true;
    if (m_tray) {
        connect(m_tray, &TrayService::leftPressed, this, &DesktopTray::showWindow);
        connect(m_tray, &TrayService::rightPressed, m_tray, &TrayService::popUpMenu);
        connect(m_tray, &TrayService::entryClicked, this, &DesktopTray::onTrayMenuItemClick);
    }
    if (m_window)
        m_window->installEventFilter(this);
    // From here until quit(), eventFilter() turns every Close of the window into a hide.
    m_preventClose = true;

    if (m_tray) {
        if (m_tray->setIcon(iconPath))
            qCDebug(lcApp) << "tray icon shown";
        else
            qCDebug(lcApp) << "tray icon not shown:" << iconPath;
    }
    // Without a status hook, the tooltip starts from the default status.
    m_status = m_hooks.currentStatus ? m_hooks.currentStatus() : kDefaultVpnStatus;
    rebuildMenu(m_status);
}

QString DesktopTray::trayIconPath()
{
    return QCoreApplication::applicationDirPath()
        + QStringLiteral("/data/" VARAZOZ_ASSET_FOLDER "/assets/tray_icon.ico");
}

// The tray's texts are translated in their own context, in the interface language in force when the menu
// is built; the Russian ones are the words users of the Russian interface have always seen.
QList<TrayMenuEntry> DesktopTray::menuEntries()
{
    using Kind = TrayMenuEntry::Kind;
    // QT_TRANSLATE_NOOP only marks the English text for extraction; the lookup happens here, in
    // the language installed at the time of the call.
    const auto text = [](const char *english) { return QCoreApplication::translate("DesktopTray", english); };
    return {
        { QStringLiteral("show"), Kind::normal, text(QT_TRANSLATE_NOOP("DesktopTray", "Open VaraZOZ")), false },
        { QString(), Kind::separator, QString(), false },
        { QStringLiteral("connect"), Kind::normal, text(QT_TRANSLATE_NOOP("DesktopTray", "Connect")), false },
        { QStringLiteral("disconnect"), Kind::normal, text(QT_TRANSLATE_NOOP("DesktopTray", "Disconnect")), false },
        { QString(), Kind::separator, QString(), false },
        { QStringLiteral("quit"), Kind::normal, text(QT_TRANSLATE_NOOP("DesktopTray", "Quit")), false },
    };
}

QString DesktopTray::toolTipFor(VpnStage stage)
{
    const char *word = nullptr;
    switch (stage) {
    case VpnStage::connected:
        word = QT_TRANSLATE_NOOP("DesktopTray", "connected");
        break;
    case VpnStage::connecting:
    case VpnStage::reconnecting:
        word = QT_TRANSLATE_NOOP("DesktopTray", "connecting…");
        break;
    case VpnStage::disconnected:
    case VpnStage::error:
        word = QT_TRANSLATE_NOOP("DesktopTray", "disconnected");
        break;
    }
    // Reconnecting shares the wording of connecting, and error shares that of disconnected, so the
    // tooltip shows three states.
    return QStringLiteral("VaraZOZ — ") + QCoreApplication::translate("DesktopTray", word);
}

void DesktopTray::onStatusChanged(const VpnStatus &status)
{
    m_status = status;
    rebuildMenu(status);
}

void DesktopTray::retranslate()
{
    if (m_started)
        rebuildMenu(m_status);
}

void DesktopTray::rebuildMenu(const VpnStatus &status)
{
    // After quit() has destroyed the icon, a late status report or language change must not
    // rebuild it.
    if (!m_tray || m_quitting)
        return;
    m_tray->setMenu(menuEntries());
    m_tray->setToolTip(toolTipFor(status.stage()));
}

void DesktopTray::onTrayMenuItemClick(const QString &key)
{
    if (key == QLatin1String("show")) {
        showWindow();
    } else if (key == QLatin1String("connect")) {
        if (m_hooks.connect)
            m_hooks.connect();
    } else if (key == QLatin1String("disconnect")) {
        if (m_hooks.disconnect)
            m_hooks.disconnect();
    } else if (key == QLatin1String("quit")) {
        quit(); // finishes on its own; it catches what the stop throws
    }
}

void bringWindowBack(QWindow *window)
{
    if (!window)
        return;
    // Only the minimized bit is cleared, so a window that was maximized before it was minimized
    // comes back maximized.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

void DesktopTray::showWindow()
{
    if (!m_quitting)
        bringWindowBack(m_window);
}

bool DesktopTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        // Ignoring the event keeps the window open, and returning true stops the close from
        // reaching it.
        event->ignore();
        onWindowClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void DesktopTray::onWindowClose()
{
    if (m_preventClose && m_window)
        m_window->hide();
}

// Quit ends the core before the client: prevent-close off, the icon and the window go, the core is stopped
// (the engine bounds how long that takes), and only then does the client end. No disconnect goes through
// the controller.
QCoro::Task<> DesktopTray::quit()
{
    // A second Quit click while the core is stopping returns here at once.
    if (m_quitting)
        co_return;
    m_quitting = true;
    // This is turned off first, so the close below really closes the window instead of being
    // filtered into a hide.
    m_preventClose = false;
    if (m_tray)
        m_tray->destroy();
    if (m_window)
        m_window->close();

    // Copies: nothing of this object is touched after the wait.
    auto exitClient = m_hooks.exitClient;
    auto stopCore = m_hooks.stopCore;
    if (stopCore) {
        try {
            co_await stopCore();
        } catch (const std::exception &error) {
            qCWarning(lcApp) << "stopping the core at quit failed:" << error.what();
        } catch (...) {
            qCWarning(lcApp) << "stopping the core at quit failed";
        }
    }
    // Reached whether the stop succeeded, threw, or there was no stop hook.
    exitClient(0);
}

} // namespace varazoz
