#pragma once

#include "announcement_service.h"
#include "api_client.h"
#include "auth_notifier.h"
#include "auth_service.h"
#include "auto_node_notifier.h"
#include "bot_link.h"
#include "clash_api_service.h"
#include "clipboard_code_watcher.h"
#include "config_provider.h"
#include "config_service.h"
#include "deep_link_handler.h"
#include "desktop_tray.h"
#include "connection_check.h"
#include "desktop_vpn_engine.h"
#include "display_format.h"
#include "endpoints.h"
#include "excluded_app_chooser.h"
#include "frames.h"
#include "known_secrets.h"
#include "localization.h"
#include "messages.h"
#include "node_pings.h"
#include "problem_report.h"
#include "qt_tray_service.h"
#include "secure_storage_service.h"
#include "secure_store.h"
#include "selected_location.h"
#include "settings_notifier.h"
#include "settings_actions.h"
#include "settings_service.h"
#include "start_at_login.h"
#include "startup_router.h"
#include "system_events.h"
#include "termination_watch.h"
#include "timing.h"
#include "tray_notifications.h"
#include "vpn_controller.h"
#include "vpn_engine.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace varazoz {

// The composition root and the client's state container: it owns every service and state holder, creates
// each exactly once in dependency order (the member order below), hands dependencies through
// constructors, and tears them down in reverse order. Behaviour lives in the services; this object only
// wires them and holds the few cross-object connections.
class AppContext : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString themeMode READ themeMode CONSTANT)
    Q_PROPERTY(QUrl botUrl READ botUrl CONSTANT)
public:
    struct Options
    {
        Timing timing;
        Endpoints endpoints = Endpoints::defaults();
        QStringList systemLanguages; // the OS's preferred UI languages, most preferred first
        // The secure store; empty means the platform keyring.
        std::shared_ptr<SecureStore> secureStore;
        // Where the desktop engine looks for the core and writes its files; empty fields: the defaults.
        QString engineExecutableDir;
        QString engineTempDir;
        // Watch the network and sleep/resume (off in tests that do not want outside events).
        bool watchSystemEvents = true;
        // Where the core serves its controller API, written into its configuration and used to reach it. Tests
        // that run cores side by side give each its own port.
        CoreController controller = CoreController::forThisRun();
        // The notification-area icon; empty: the system's (QtTrayService). Tests hand a fake.
        TrayService *trayService = nullptr;
        // The tray's icon file; empty: the one installed beside the executable (DesktopTray::trayIconPath).
        QString trayIconPath;
        // The client starts hidden in the tray (the start at login): the window is made but not shown.
        bool startHidden = false;
    };

    explicit AppContext(Options options, QObject *parent = nullptr);
    ~AppContext() override;

    const Timing &timing() const { return m_options.timing; }
    const Endpoints &endpoints() const { return m_options.endpoints; }

    // The state container's entries.
    Localization *localization() { return &m_localization; }
    SecureStorageService *secureStorage() { return &m_secureStorage; }
    ApiClient *apiClient() { return &m_apiClient; }
    SettingsService *settingsService() { return &m_settingsService; }
    AuthService *authService() { return &m_authService; }
    ConfigService *configService() { return &m_configService; }
    VpnEngine *vpnEngine() { return &m_vpnEngine; }
    AuthNotifier *auth() { return &m_authNotifier; }
    SettingsNotifier *settings() { return &m_settingsNotifier; }
    SelectedLocation *selectedLocation() { return &m_selectedLocation; }
    ConfigProvider *config() { return &m_configProvider; }
    ClashApiService *clashApi() { return &m_clashApi; }
    VpnController *vpnController() { return &m_vpnController; }
    NodePings *nodePings() { return &m_nodePings; }
    AutoNodeNotifier *autoNode() { return &m_autoNode; }
    // What the screens need beyond the state holders.
    StartupRouter *startupRouter() { return &m_startupRouter; }
    ClipboardCodeWatcher *clipboardCode() { return &m_clipboardCode; }
    BotLink *botLink() { return &m_botLink; }
    ConnectionCheck *connectionCheck() { return &m_connectionCheck; }
    DisplayFormat *displayFormat() { return &m_displayFormat; }
    // The announcements, the window's transient messages, the settings screen's actions, after-frame calls.
    AnnouncementService *announcements() { return &m_announcements; }
    Messages *messages() { return &m_messages; }
    SettingsActions *settingsActions() { return &m_settingsActions; }
    // What becomes of a file chosen on the screen of the applications outside the tunnel.
    ExcludedAppChooser *excludedAppChooser() { return &m_excludedAppChooser; }
    Frames *frames() { return &m_frames; }
    // The secrets the client knows, hidden from the problem report and the notifications' words.
    KnownSecrets *knownSecrets() { return &m_knownSecrets; }
    // The report for the service's support, saved from the settings screen.
    ProblemReport *problemReport() { return &m_problemReport; }

    // Activation links (the starting one and those a later start forwards) and the tray, which exists once
    // the window has drawn its first frame (see setWindow).
    DeepLinkHandler *deepLinks() { return &m_deepLinks; }
    // The client's own termination requests, watched from the engine's first start on.
    TerminationWatch *termination() { return &m_termination; }
    DesktopTray *tray() { return m_tray.get(); }
    // The tray's notifications, which start with the tray.
    TrayNotifications *notifications() { return m_notifications.get(); }
    QtTrayService *trayService() { return &m_trayService; }
    // The settings screen's switch for starting the client at login.
    StartAtLogin *startAtLogin() { return &m_startAtLogin; }
    // Brings the window back (a later start of the client asks for it): through the tray once it exists.
    void showWindow();

    // "1.2.3 (45)": the project version and the build number the build sets.
    static QString appVersion();
    // Dark; nothing in the client changes it.
    QString themeMode() const { return QStringLiteral("dark"); }
    QUrl botUrl() const { return m_options.endpoints.botUrl; }

    // Makes the QML singletons of this context available in `engine` and installs the translations.
    void attach(QQmlEngine *engine);
    static AppContext *fromEngine(QQmlEngine *engine);

    // What the first frame does not need waits until it is on screen: the tray (with the close-to-tray
    // behaviour) and the watch on network changes and sleep start after the window's first frame, or after
    // kFirstFrameGrace when no frame comes (a window that is hidden before it ever draws). A client that
    // starts hidden (Options::startHidden) has nothing but the tray to show: they start at once.
    //
    // What only the window shows is followed only while it is on screen (not hidden, not minimized): the
    // automatic node is not polled in the tray.
    void setWindow(QQuickWindow *window);
    static constexpr std::chrono::milliseconds kFirstFrameGrace { 1500 };
    QQuickWindow *window() const { return m_window; }

private:
    static std::unique_ptr<PlatformVpnDelegate> makeEngineDelegate(const Options &options);
    // A sign-in or a logout: what the earlier account's session left behind goes.
    void onSessionChanged(bool signedIn);
    // The pieces that wait for the first frame; once.
    void startDeferred();
    // A path of the desktop engine's files (empty with another engine).
    QString engineFiles(QString (DesktopVpnEngine::*path)() const) const;

    Options m_options;
    Localization m_localization;
    SecureStorageService m_secureStorage;
    ApiClient m_apiClient;
    SettingsService m_settingsService;
    AuthService m_authService;
    ConfigService m_configService;
    VpnEngine m_vpnEngine;
    AuthNotifier m_authNotifier;
    SettingsNotifier m_settingsNotifier;
    SelectedLocation m_selectedLocation;
    ConfigProvider m_configProvider;
    ClashApiService m_clashApi;
    VpnController m_vpnController;
    NodePings m_nodePings;
    AutoNodeNotifier m_autoNode;
    StartupRouter m_startupRouter;
    ClipboardCodeWatcher m_clipboardCode;
    BotLink m_botLink;
    ConnectionCheck m_connectionCheck;
    DisplayFormat m_displayFormat;
    AnnouncementService m_announcements;
    Messages m_messages;
    SettingsActions m_settingsActions;
    ExcludedAppChooser m_excludedAppChooser;
    Frames m_frames;
    KnownSecrets m_knownSecrets;
    ProblemReport m_problemReport;
    DeepLinkHandler m_deepLinks;
    TerminationWatch m_termination;
    StartAtLogin m_startAtLogin;
    QtTrayService m_trayService;
    std::unique_ptr<DesktopTray> m_tray;
    std::unique_ptr<TrayNotifications> m_notifications;
    std::unique_ptr<SystemEvents> m_systemEvents;
    QQuickWindow *m_window = nullptr;
    bool m_deferredStarted = false;
};

} // namespace varazoz
