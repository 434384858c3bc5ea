/*
 * Registers the composition root's objects and the screens' helper types with QML while the domain
 * classes stay free of QML macros. Each singleton wrapper's `create` looks up the engine's
 * `AppContext` and returns one of its members through `owned`, so QML uses the root's object
 * instead of building one. The wrappers without `create` let QML instantiate their type by name.
 * The two namespace wrappers expose scoped enums. Every `create` relies on
 * `AppContext::fromEngine` for the engine that asks.
 */
#pragma once

// QML's view of the objects the composition root owns. Each wrapper registers a singleton whose create()
// hands out the root's own object with C++ ownership; the domain classes carry no QML macros.

#include "announcement_watcher.h"
#include "app_context.h"
#include "localization.h"
#include "location_list_model.h"
#include "screen_task.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace varazoz::qml {

// Marks `object` as C++-owned so the QML engine does not delete it when collecting garbage or
// shutting down. Without this, the engine would take ownership of a singleton returned from
// `create`. It returns the same pointer so `create` can stay one expression.
template<typename T>
T *owned(T *object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

struct AppContextForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::AppContext)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
public:
    // Exposes the root itself as `App`. QML calls `create` once per engine and reuses the result.
    static AppContext *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)); }
};

struct LocalizationForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::Localization)
    QML_NAMED_ELEMENT(Localization)
    QML_SINGLETON
public:
    static Localization *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->localization());
    }
};

struct VpnForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::VpnController)
    QML_NAMED_ELEMENT(Vpn)
    QML_SINGLETON
public:
    // The QML name is shorter than the class: VpnController is reached as `Vpn`, just as
    // AuthNotifier is `Auth` and NodePings is `Pings`.
    static VpnController *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->vpnController()); }
};

struct AuthForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::AuthNotifier)
    QML_NAMED_ELEMENT(Auth)
    QML_SINGLETON
public:
    static AuthNotifier *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->auth()); }
};

struct ConfigForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::ConfigProvider)
    QML_NAMED_ELEMENT(Config)
    QML_SINGLETON
public:
    static ConfigProvider *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->config()); }
};

struct SettingsForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::SettingsNotifier)
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
public:
    static SettingsNotifier *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->settings()); }
};

struct SelectedLocationForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::SelectedLocation)
    QML_NAMED_ELEMENT(SelectedLocation)
    QML_SINGLETON
public:
    static SelectedLocation *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->selectedLocation()); }
};

struct AutoNodeForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::AutoNodeNotifier)
    QML_NAMED_ELEMENT(AutoNode)
    QML_SINGLETON
public:
    static AutoNodeNotifier *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->autoNode()); }
};

struct PingsForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::NodePings)
    QML_NAMED_ELEMENT(Pings)
    QML_SINGLETON
public:
    static NodePings *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->nodePings()); }
};

struct StartAtLoginForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::StartAtLogin)
    QML_NAMED_ELEMENT(StartAtLogin)
    QML_SINGLETON
public:
    static StartAtLogin *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->startAtLogin());
    }
};

// The stages and sign-in phases by name in QML. Qt 6.4 registers the values of these scoped enums only
// under their enum's name: VpnStage.VpnStage.connected, AuthPhase.AuthPhase.loggedIn.
namespace VpnStageForeign {
// Q_NAMESPACE gives this namespace meta-object data, so QML_FOREIGN_NAMESPACE can point QML at the
// enums of VpnStageNs under the name below.
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(varazoz::VpnStageNs)
QML_NAMED_ELEMENT(VpnStage)
} // namespace VpnStageForeign

namespace AuthPhaseForeign {
// The same as VpnStage, for the enums of AuthPhaseNs.
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(varazoz::AuthPhaseNs)
QML_NAMED_ELEMENT(AuthPhase)
} // namespace AuthPhaseForeign

// The helpers of the screens.
struct StartupRouterForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::StartupRouter)
    QML_NAMED_ELEMENT(StartupRouter)
    QML_SINGLETON
public:
    static StartupRouter *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->startupRouter());
    }
};

struct ClipboardCodeForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::ClipboardCodeWatcher)
    QML_NAMED_ELEMENT(ClipboardCode)
    QML_SINGLETON
public:
    static ClipboardCodeWatcher *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->clipboardCode());
    }
};

struct BotLinkForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::BotLink)
    QML_NAMED_ELEMENT(BotLink)
    QML_SINGLETON
public:
    static BotLink *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->botLink()); }
};

struct ConnectionCheckForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::ConnectionCheck)
    QML_NAMED_ELEMENT(ConnectionCheck)
    QML_SINGLETON
public:
    static ConnectionCheck *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->connectionCheck());
    }
};

struct DisplayFormatForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::DisplayFormat)
    QML_NAMED_ELEMENT(Format)
    QML_SINGLETON
public:
    // Reached in QML as `Format`, not by its class name.
    static DisplayFormat *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->displayFormat());
    }
};

// The helpers the screens place on themselves to run an operation and hear its outcome.
struct ScreenTaskForeign
{
    // QML_ANONYMOUS makes the base type known to QML, so `running` and `active` work on the
    // derived helpers, but QML cannot create it by name.
    Q_GADGET
    QML_FOREIGN(varazoz::ScreenTask)
    QML_ANONYMOUS
};

struct StartupRouteTaskForeign
{
    // There is no QML_SINGLETON and no `create`, so each screen makes its own instance. The
    // ScreenTask(QQuickItem *) constructor, with its default parent, allows that.
    Q_GADGET
    QML_FOREIGN(varazoz::StartupRouteTask)
    QML_NAMED_ELEMENT(StartupRouteTask)
};

struct OnboardingFlagTaskForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::OnboardingFlagTask)
    QML_NAMED_ELEMENT(OnboardingFlagTask)
};

struct ConnectionCheckTaskForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::ConnectionCheckTask)
    QML_NAMED_ELEMENT(ConnectionCheckTask)
};

struct UpdateCheckTaskForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::UpdateCheckTask)
    QML_NAMED_ELEMENT(UpdateCheckTask)
};

// The rows of the location picker.
struct LocationListModelForeign
{
    // A plain creatable type: QML makes its own instances rather than receiving the root's.
    Q_GADGET
    QML_FOREIGN(varazoz::LocationListModel)
    QML_NAMED_ELEMENT(LocationListModel)
};

// The announcements over the home screen, the window's transient messages, the settings screen's actions and
// calls after the next frame.
struct AnnouncementWatcherForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::AnnouncementWatcher)
    QML_NAMED_ELEMENT(AnnouncementWatcher)
};

struct MessagesForeign
{
    // Unlike the watcher above, this is a singleton, so every screen shares the root's one
    // Messages object.
    Q_GADGET
    QML_FOREIGN(varazoz::Messages)
    QML_NAMED_ELEMENT(Messages)
    QML_SINGLETON
public:
    static Messages *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->messages()); }
};

struct SettingsActionsForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::SettingsActions)
    QML_NAMED_ELEMENT(SettingsActions)
    QML_SINGLETON
public:
    static SettingsActions *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->settingsActions());
    }
};

struct ExcludedAppChooserForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::ExcludedAppChooser)
    QML_NAMED_ELEMENT(ExcludedAppChooser)
    QML_SINGLETON
public:
    static ExcludedAppChooser *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->excludedAppChooser());
    }
};

struct ProblemReportForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::ProblemReport)
    QML_NAMED_ELEMENT(ProblemReport)
    QML_SINGLETON
public:
    static ProblemReport *create(QQmlEngine *engine, QJSEngine *)
    {
        return owned(AppContext::fromEngine(engine)->problemReport());
    }
};

struct FramesForeign
{
    Q_GADGET
    QML_FOREIGN(varazoz::Frames)
    QML_NAMED_ELEMENT(Frames)
    QML_SINGLETON
public:
    // Like every singleton here, `create` returns the root's object, so QML never builds a second
    // one.
    static Frames *create(QQmlEngine *engine, QJSEngine *) { return owned(AppContext::fromEngine(engine)->frames()); }
};

} // namespace varazoz::qml
