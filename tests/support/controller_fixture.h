#pragma once

// The VPN controller wired as the client wires it, against the two stand-ins as real processes: the stand-in
// backend on a free loopback port (both base URLs) and the stand-in core where the desktop engine looks for it,
// its controller moved to a free loopback port that the controller API client is pointed at. The secure store
// is in memory and the preferences store lives in a throw-away folder; everything else is the real service.

#include "api_client.h"
#include "auth_service.h"
#include "clash_api_service.h"
#include "config_provider.h"
#include "config_service.h"
#include "core_config.h"
#include "core_fixture.h"
#include "desktop_vpn_engine.h"
#include "fake_backend_process.h"
#include "loopback_peers.h"
#include "memory_secure_store.h"
#include "secure_storage_service.h"
#include "selected_location.h"
#include "settings_service.h"
#include "vpn_controller.h"
#include "vpn_engine.h"
#include "wine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace varazoz::test {

using namespace std::chrono_literals;

// Durations shrunk for tests. Answers from the stand-ins get generous time-outs: on a loaded machine a
// loopback answer may take a while, and a check that fails for that reason would change the stage sequence.
inline Timing controllerTiming()
{
    Timing t = Timing {}.scaled(10);
    t.engineSettle = 60ms;
    t.verifyDelay = 60ms;
    t.repairStep = 40ms;
    t.repairMax = 300ms;
    t.healthInterval = 200ms;
    t.apiConnectTimeout = 3000ms;
    t.apiReceiveTimeout = 5000ms;
    t.exitIpConnectTimeout = 3000ms;
    t.exitIpReceiveTimeout = 3000ms;
    t.controllerConnectTimeout = 2000ms;
    t.controllerReceiveTimeout = 2000ms;
    t.engineSettle = coreSettle(t.engineSettle);
    return t;
}

// One published status and when it was published: on the wall clock (to compare with the stand-in backend's
// record) and on the steady clock.
struct Published
{
    VpnStatus status;
    qint64 epochMs = 0;
    std::chrono::steady_clock::time_point at;
};

// Every status the controller publishes, in order, as a listener of statusChanged sees it.
class PublishedLog : public QObject
{
public:
    explicit PublishedLog(VpnController *controller)
    {
        connect(controller, &VpnController::statusChanged, this, [this, controller] {
            entries << Published { controller->status(), QDateTime::currentMSecsSinceEpoch(),
                std::chrono::steady_clock::now() };
            const VpnStatus &status = entries.last().status;
            for (auto it = m_hooks.begin(); it != m_hooks.end();) {
                if (it->stage == status.stage() && --it->remaining == 0) {
                    // After the publishing step has finished, as a user's click would come.
                    QTimer::singleShot(0, this, it->action);
                    it = m_hooks.erase(it);
                } else {
                    ++it;
                }
            }
        });
    }

    QList<VpnStage> stages(qsizetype from = 0) const
    {
        QList<VpnStage> result;
        for (qsizetype i = from; i < entries.size(); ++i)
            result << entries.at(i).status.stage();
        return result;
    }
    qsizetype count(VpnStage stage) const { return stages().count(stage); }
    // Index of the n-th (1-based) publication of `stage`, or -1.
    qsizetype indexOf(VpnStage stage, int nth = 1) const
    {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).status.stage() == stage && --nth == 0)
                return i;
        }
        return -1;
    }
    const VpnStatus &last() const { return entries.last().status; }

    // Runs `action` once, right after the n-th publication of `stage` from now on.
    void onPublished(VpnStage stage, int nth, std::function<void()> action)
    {
        m_hooks.append({ stage, nth, std::move(action) });
    }

    QList<Published> entries;

private:
    struct Hook
    {
        VpnStage stage;
        int remaining;
        std::function<void()> action;
    };
    QList<Hook> m_hooks;
};

class ControllerFixture
{
public:
    struct Setup
    {
        Timing timing = controllerTiming();
        // FAKE_CORE_* switches for every core started in this fixture's lifetime ("NAME=value").
        QStringList coreEnv;
        bool signedIn = true;
        // The secure store; empty: one in memory (`store`).
        std::shared_ptr<SecureStore> secureStore;
        // The port the controller API client goes to; 0: the stand-in core's controller.
        quint16 controllerPort = 0;
    };

    explicit ControllerFixture(Setup setup)
        : m_setup(std::move(setup))
        , m_port(freeLoopbackPort())
        , m_env(coreEnvironment())
    {
        m_core.installFakeCore();
    }
    ControllerFixture()
        : ControllerFixture(Setup {})
    { }

    ~ControllerFixture()
    {
        if (controller)
            controller->dispose();
        if (engine) {
            // Take the core down and wait for it, so that no core outlives the fixture.
            const QList<qint64> pids = m_core.corePids();
            engine->dispose();
            if (!QTest::qWaitFor(
                    [&] { return std::all_of(pids.begin(), pids.end(), [](qint64 pid) { return processGone(pid); }); }))
                qWarning("a core outlived the test");
        }
        // Requests still under way (a health check, a refresh) end with a failure now, while the services
        // they run in still exist; the client itself never tears its services down under a running request.
        backend.stop();
        QTest::qWait(200);
    }

    ControllerFixture(const ControllerFixture &) = delete;
    ControllerFixture &operator=(const ControllerFixture &) = delete;

    // Starts the stand-in backend and builds the services; false with a reason in `error` on failure.
    bool start(QString *error = nullptr)
    {
        if (!backend.start()) {
            if (error)
                *error = backend.errorString();
            return false;
        }
        std::shared_ptr<SecureStore> secureStore = m_setup.secureStore ? m_setup.secureStore : store;
        if (m_setup.signedIn) {
            try {
                runToEnd(secureStore->write(QString::fromLatin1(SecureStorageService::kTokenKey), backend.token()));
            } catch (const std::exception &e) {
                if (error)
                    *error = QString::fromUtf8(e.what());
                return false;
            }
        }

        const Timing &timing = m_setup.timing;
        api = std::make_unique<ApiClient>(ApiClient::Options { backend.baseUrl(), backend.baseUrl(), timing });
        storage = std::make_unique<SecureStorageService>(secureStore);
        settings = std::make_unique<SettingsService>();
        auth = std::make_unique<AuthService>(api.get(), storage.get());
        configService = std::make_unique<ConfigService>(api.get(), storage.get());
        config = std::make_unique<ConfigProvider>(auth.get(), configService.get());
        engine = std::make_unique<VpnEngine>(std::make_unique<DesktopVpnEngine>(m_core.options(timing)));
        clashApi
            = std::make_unique<ClashApiService>(ClashApiService::Options { .controller = controllerAt(
                                                                                  m_setup.controllerPort ? m_setup.controllerPort : m_port),
                .timing = timing });
        selected = std::make_unique<SelectedLocation>();
        controller = std::make_unique<VpnController>(VpnController::Dependencies { .engine = engine.get(),
            .auth = auth.get(),
            .settings = settings.get(),
            .config = config.get(),
            .api = api.get(),
            .clashApi = clashApi.get(),
            .selectedLocation = selected.get(),
            .timing = timing });
        log = std::make_unique<PublishedLog>(controller.get());
        return true;
    }

    const Timing &timing() const { return m_setup.timing; }
    // The controller of this run's cores, served on `port` (the stand-in core listens where it is told).
    static CoreController controllerAt(quint16 port)
    {
        CoreController controller = CoreController::forThisRun();
        controller.port = port;
        return controller;
    }

    // The cores this fixture started, oldest first, and whether one of them still runs.
    QList<qint64> corePids() const { return m_core.corePids(); }
    bool coreRunning() const
    {
        const QList<qint64> pids = m_core.corePids();
        return std::any_of(pids.begin(), pids.end(), [](qint64 pid) { return !processGone(pid); });
    }

    // The stand-in core's record of controller requests: "<METHOD> <target> <ok|none|wrong> [<body>]".
    QStringList coreRequests() const
    {
        QFile file(m_core.path(QStringLiteral("core-requests.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        lines.removeAll(QString());
        return lines;
    }
    // Once the running core's controller listens (it starts listening a moment after the core started).
    bool controllerListening() const { return QFile::exists(portFile()); }
    void forgetControllerListening() const { QFile::remove(portFile()); }

    // The configuration the running core was started with, as the engine wrote it.
    nlohmann::ordered_json runningConfig() const
    {
        QFile file(m_core.configPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    }
    // The `default` of the running configuration's selector group.
    QString runningSelectorDefault() const
    {
        const nlohmann::ordered_json config = runningConfig();
        if (!config.is_object() || !config.contains("outbounds"))
            return {};
        for (const auto &outbound : config["outbounds"]) {
            if (outbound.value("type", "") == "selector")
                return QString::fromStdString(outbound.value("default", ""));
        }
        return {};
    }

    // Requests the stand-in backend received on `path` at or after `epochMs`.
    QList<RecordedRequest> requestsSince(const QString &path, qint64 epochMs)
    {
        QList<RecordedRequest> result;
        for (const RecordedRequest &request : backend.requests(path)) {
            if (request.timeMs >= epochMs)
                result << request;
        }
        return result;
    }

    // A location of the stand-in backend's demo list.
    static ServerLocation location(const QString &tag) { return ServerLocation(tag, tag, QString()); }

    FakeBackendProcess backend;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<SecureStorageService> storage;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<ConfigService> configService;
    std::unique_ptr<ConfigProvider> config;
    std::unique_ptr<VpnEngine> engine;
    std::unique_ptr<ClashApiService> clashApi;
    std::unique_ptr<SelectedLocation> selected;
    std::unique_ptr<VpnController> controller;
    std::unique_ptr<PublishedLog> log;

private:
    QString portFile() const { return m_core.path(QStringLiteral("core-port")); }

    QStringList coreEnvironment() const
    {
        QStringList env { QStringLiteral("FAKE_CORE_LISTEN=127.0.0.1:%1").arg(m_port),
            QStringLiteral("FAKE_CORE_PORT_FILE=") + portFile(),
            QStringLiteral("FAKE_CORE_REQUEST_LOG=") + m_core.path(QStringLiteral("core-requests.log")) };
        return env + m_setup.coreEnv;
    }

    Setup m_setup;
    CoreFixture m_core;
    quint16 m_port;
    ScopedEnv m_env;
};

} // namespace varazoz::test
