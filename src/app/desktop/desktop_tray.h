#pragma once

#include "tray_service.h"
#include "vpn_status.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>

namespace varazoz {

// Restores `window` if it is minimized, shows it, raises it and gives it the keyboard focus.
void bringWindowBack(QWindow *window);

// The client in the notification area, and the window's close button turned into "hide to the tray".
//
// The icon's tooltip and its six-entry menu, in the interface language, are rebuilt from the connection
// status on every report and on every change of the language (retranslate). A left click brings the window
// back, a right click opens the menu; "connect" and "disconnect" go to the controller unchanged; "quit"
// removes the icon and the window, stops the core and then ends the client. Closing the window only hides
// it: the client, the tunnel and the icon stay.
//
// Wiring (the composition root):
//     DesktopTray tray(&qtTrayService, window, {
//         .currentStatus = [controller] { return controller->status(); },
//         .connect = [controller] { controller->connect(); },
//         .disconnect = [controller] { controller->disconnect(); },
//         .stopCore = [engine]() -> QCoro::Task<> { return engine->stop(); },
//     });
//     connect(controller, &VpnController::statusChanged, &tray, &DesktopTray::onStatusChanged);
//     connect(localization, &Localization::localeChanged, &tray, &DesktopTray::retranslate);
//     tray.start();
class DesktopTray : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // The controller's current status; read once, when the tray starts.
        std::function<VpnStatus()> currentStatus;
        // Start the controller's connect() and disconnect(); the tray does not wait for them.
        std::function<void()> connect;
        std::function<void()> disconnect;
        // Ends a running core and deletes its configuration file within the engine's bounded time; the
        // client ends only after it has finished.
        std::function<QCoro::Task<>()> stopCore;
        // Ends the client with an exit code; QCoreApplication::exit unless a test replaces it.
        std::function<void(int)> exitClient;
    };

    // `tray` and `window` must outlive this object or be destroyed with it in the same teardown.
    DesktopTray(TrayService *tray, QWindow *window, Hooks hooks, QObject *parent = nullptr);
    ~DesktopTray() override;

    // Starts listening to the icon and the window, switches prevent-close on, sets the icon from `iconPath`
    // (a missing or unreadable file is ignored) and sends the menu and tooltip for the current status. Once;
    // later calls do nothing.
    void start(const QString &iconPath = trayIconPath());

    // The executable's folder + "data" + the packaged-asset folder + "assets/tray_icon.ico".
    static QString trayIconPath();
    // The six entries: show, separator, connect, disconnect, separator, quit; none disabled. Labelled in the
    // language of the translations installed now.
    static QList<TrayMenuEntry> menuEntries();
    // "VaraZOZ — " and the status word of `stage`, likewise.
    static QString toolTipFor(VpnStage stage);

    // While on, closing the window hides it. On from start() until quit.
    bool preventClose() const { return m_preventClose; }

public Q_SLOTS:
    // Every status report, equal or not, rebuilds the menu and then the tooltip.
    void onStatusChanged(const varazoz::VpnStatus &status);
    // The interface language changed: the menu and the tooltip of the last status again, in the new one.
    void retranslate();
    // Acts on a menu entry by its key; unknown keys do nothing.
    void onTrayMenuItemClick(const QString &key);
    // Restores a minimized window, shows it, raises it and gives it the keyboard focus.
    void showWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onWindowClose();
    void rebuildMenu(const VpnStatus &status);
    QCoro::Task<> quit();

    QPointer<TrayService> m_tray;
    QPointer<QWindow> m_window;
    Hooks m_hooks;
    VpnStatus m_status = kDefaultVpnStatus; // the last status reported
    bool m_started = false;
    bool m_preventClose = false;
    bool m_quitting = false;
};

} // namespace varazoz
