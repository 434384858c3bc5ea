#include "app_context.h"

#include "core_config.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

namespace varazoz {

namespace {
constexpr const char *kContextProperty = "_varazozContext";

std::shared_ptr<SecureStore> storeOrKeyring(std::shared_ptr<SecureStore> store)
{
    return store ? std::move(store) : SecureStorageService::platformStore();
}
} // namespace

std::unique_ptr<PlatformVpnDelegate> AppContext::makeEngineDelegate(const Options &options)
{
    DesktopVpnEngine::Options engine;
    engine.timing = options.timing;
    engine.executableDir = options.engineExecutableDir;
    engine.tempDir = options.engineTempDir;
    engine.controller = options.controller;
    return std::make_unique<DesktopVpnEngine>(engine);
}

AppContext::AppContext(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_localization(m_options.systemLanguages)
    , m_secureStorage(storeOrKeyring(m_options.secureStore))
    , m_apiClient(m_options.endpoints, m_options.timing)
    , m_authService(&m_apiClient, &m_secureStorage)
    , m_configService(&m_apiClient, &m_secureStorage)
    , m_vpnEngine(makeEngineDelegate(m_options))
    , m_authNotifier(&m_authService)
    , m_settingsNotifier(&m_settingsService)
    , m_configProvider(&m_authService, &m_configService)
    , m_clashApi(ClashApiService::Options { .controller = m_options.controller,
          .timing = m_options.timing,
          .delayTestUrl = m_options.endpoints.delayTestUrl })
    , m_vpnController(VpnController::Dependencies { .engine = &m_vpnEngine,
          .auth = &m_authService,
          .settings = &m_settingsService,
          .config = &m_configProvider,
          .api = &m_apiClient,
          .clashApi = &m_clashApi,
          .selectedLocation = &m_selectedLocation,
          .timing = m_options.timing })
    , m_nodePings(&m_clashApi)
    , m_autoNode(AutoNodeNotifier::Dependencies { .api = &m_clashApi,
          .locations =
              [this] {
                  return m_configProvider.hasResult() ? m_configProvider.resultOrEmpty().locations()
                                                      : QList<ServerLocation> {};
              },
          .timing = m_options.timing })
    , m_startupRouter(StartupRouter::Dependencies { .storage = &m_secureStorage,
          .auth = &m_authNotifier,
          .authService = &m_authService,
          .settings = &m_settingsService,
          .vpn = &m_vpnController,
          .timing = m_options.timing })
    , m_botLink(m_options.endpoints.botUrl)
    , m_connectionCheck(&m_apiClient, &m_configProvider)
    , m_announcements(&m_apiClient, &m_authService)
    , m_messages(m_options.timing.transientMessage)
    , m_settingsActions(SettingsActions::Dependencies {
          .vpn = &m_vpnController, .api = &m_apiClient, .messages = &m_messages, .timing = m_options.timing })
    , m_excludedAppChooser(&m_settingsNotifier)
    , m_knownSecrets(KnownSecrets::Dependencies { .config = &m_configProvider,
          .vpn = &m_vpnController,
          .coreConfigPath = [this] { return engineFiles(&DesktopVpnEngine::configPath); },
          .controllerSecret = m_options.controller.secret })
    , m_problemReport(ProblemReport::Dependencies { .vpn = &m_vpnController,
          .config = &m_configProvider,
          .storage = &m_secureStorage,
          .selectedLocation = &m_selectedLocation,
          .messages = &m_messages,
          .secrets = &m_knownSecrets,
          .coreLogPath = [this] { return engineFiles(&DesktopVpnEngine::logPath); },
          .version = appVersion(),
          .language = [this] { return m_localization.language(); } })
    , m_deepLinks(
          DeepLinkHandler::Hooks { .isSignedIn = [this] { return m_authNotifier.phase() == AuthPhase::loggedIn; },
              .login = [this](const QString &code) { m_authNotifier.requestLogin(code); } })
    , m_termination(qobject_cast<DesktopVpnEngine *>(m_vpnEngine.delegate()))
{
    m_frames.setHiddenStart(m_options.startHidden);
    // From the engine's first start on, the client's own termination requests end the core before the client.
    connect(&m_vpnEngine, &VpnEngine::statusReported, &m_termination, [this] { m_termination.watch(); });
    // The automatic-node tracker is told whether the tunnel is up and which location is chosen.
    connect(&m_vpnController, &VpnController::statusChanged, &m_autoNode,
        [this] { m_autoNode.setConnected(m_vpnController.stage() == VpnStage::connected); });
    // The home screen's tunnel facts: since when it is up, the exit address of the last check.
    connect(&m_vpnController, &VpnController::statusChanged, &m_connectionCheck,
        [this] { m_connectionCheck.setConnected(m_vpnController.stage() == VpnStage::connected); });
    connect(&m_vpnController, &VpnController::exitAddressConfirmed, &m_connectionCheck, &ConnectionCheck::noteExitIp);
    connect(&m_selectedLocation, &SelectedLocation::changed, &m_autoNode,
        [this] { m_autoNode.setSelectedLocation(m_selectedLocation.location()); });
    // A changed list of applications outside the tunnel takes effect at once in a running tunnel.
    connect(&m_settingsNotifier, &SettingsNotifier::excludedAppsChanged, &m_vpnController,
        &VpnController::requestApplyExcludedApps);

    connect(&m_authNotifier, &AuthNotifier::sessionChanged, this, &AppContext::onSessionChanged);
}

AppContext::~AppContext()
{
    // Clean-up in reverse order of creation: the state holders first, then the engine, which ends a core
    // that still runs.
    m_systemEvents.reset();
    m_autoNode.dispose();
    m_vpnController.dispose();
    m_vpnEngine.dispose();
}

QString AppContext::engineFiles(QString (DesktopVpnEngine::*path)() const) const
{
    const auto *engine = qobject_cast<const DesktopVpnEngine *>(m_vpnEngine.delegate());
    return engine ? (engine->*path)() : QString();
}

void AppContext::onSessionChanged(bool signedIn)
{
    // The subscription, the locations, the automatic node, the node delays, checks under way and the chosen
    // location all belong to the account that was signed in. A running tunnel is left as it is.
    m_configProvider.reset();
    m_nodePings.clear();
    m_selectedLocation.setLocation(std::nullopt);
    m_autoNode.forgetLocation();
    m_connectionCheck.forgetSession();
    // The new account's configuration at once, also for screens already showing.
    if (signedIn)
        m_configProvider.reload();
}

QString AppContext::appVersion()
{
    return QStringLiteral(VARAZOZ_VERSION " (" VARAZOZ_BUILD_NUMBER ")");
}

void AppContext::attach(QQmlEngine *engine)
{
    engine->setProperty(kContextProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    // The static module "App" lives at qrc:/App/; its screens import it by name.
    engine->addImportPath(QStringLiteral("qrc:/"));
    m_localization.attach(engine);
}

AppContext *AppContext::fromEngine(QQmlEngine *engine)
{
    return qobject_cast<AppContext *>(engine->property(kContextProperty).value<QObject *>());
}

void AppContext::setWindow(QQuickWindow *window)
{
    m_window = window;
    if (!window)
        return;
    const auto onScreen = [window] {
        const QWindow::Visibility visibility = window->visibility();
        return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
    };
    m_autoNode.setShown(onScreen());
    connect(window, &QWindow::visibilityChanged, &m_autoNode, [this, onScreen] { m_autoNode.setShown(onScreen()); });
    if (m_frames.hiddenStart()) {
        connect(window, &QWindow::visibleChanged, &m_frames, [this](bool visible) {
            if (visible)
                m_frames.setHiddenStart(false);
        });
    }

    if (m_deferredStarted)
        return;
    if (m_options.startHidden) {
        startDeferred();
        return;
    }
    runAfterNextFrame(window, this, [this] { startDeferred(); });
    QTimer::singleShot(kFirstFrameGrace, this, [this] { startDeferred(); });
}

void AppContext::startDeferred()
{
    if (m_deferredStarted || !m_window)
        return;
    m_deferredStarted = true;
    // The tray follows the controller's status, turns closing the window into hiding it, and on quit ends
    // the core through the engine before the client ends.
    TrayService *trayService = m_options.trayService ? m_options.trayService : &m_trayService;
    m_tray = std::make_unique<DesktopTray>(trayService, m_window,
        DesktopTray::Hooks { .currentStatus = [this] { return m_vpnController.status(); },
            .connect = [this] { m_vpnController.requestConnect(); },
            .disconnect = [this] { m_vpnController.requestDisconnect(); },
            .stopCore = [this] { return m_vpnEngine.stop(); } });
    connect(&m_vpnController, &VpnController::statusChanged, m_tray.get(),
        [this] { m_tray->onStatusChanged(m_vpnController.status()); });
    connect(&m_localization, &Localization::localeChanged, m_tray.get(), &DesktopTray::retranslate);
    m_tray->start(m_options.trayIconPath.isEmpty() ? DesktopTray::trayIconPath() : m_options.trayIconPath);

    // The connection's events as notifications from the tray, in the interface language, with nothing secret
    // or the user's address in them.
    m_notifications = std::make_unique<TrayNotifications>(trayService, m_window,
        TrayNotifications::Hooks { .enabled = [this] { return m_settingsNotifier.notifications(); },
            .chosenLocation = [this]() -> std::optional<QString> {
                const std::optional<ServerLocation> &chosen = m_selectedLocation.location();
                return chosen ? std::optional(DisplayFormat::countryLabel(chosen->country())) : std::nullopt;
            },
            .outcomeText =
                [this](const Outcome &outcome) {
                    return m_knownSecrets.redactor().redact(
                        DisplayFormat::outcomeText(outcome, m_localization.language()));
                },
            .freeHourWarningMinutes = int((m_options.timing.freeHourWarning.count() + 59999) / 60000) },
        m_vpnController.status());
    connect(&m_vpnController, &VpnController::statusChanged, m_notifications.get(),
        [this] { m_notifications->onStatusChanged(m_vpnController.status()); });
    connect(&m_vpnController, &VpnController::freeHourEndsSoon, m_notifications.get(),
        &TrayNotifications::onFreeHourEndsSoon);

    if (m_options.watchSystemEvents) {
        m_systemEvents = std::make_unique<SystemEvents>();
        connect(m_systemEvents.get(), &SystemEvents::networkChanged, &m_vpnController, &VpnController::checkNow);
        connect(m_systemEvents.get(), &SystemEvents::resumed, &m_vpnController, &VpnController::checkNow);
    }
}

void AppContext::showWindow()
{
    if (m_tray)
        m_tray->showWindow();
    else if (m_window)
        bringWindowBack(m_window);
}

} // namespace varazoz
