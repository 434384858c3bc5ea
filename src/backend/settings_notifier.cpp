/*
 * Holds the current AppSettings for QML and C++ and keeps them in step with SettingsService. Each
 * change goes through a coroutine that first awaits the service's write and only then replaces
 * m_settings and emits settingsChanged, so the published record never shows a value that failed to
 * store. The request methods start those coroutines without awaiting them and turn their failures
 * into writeFailed. After every await the code checks a QPointer to itself, because the notifier
 * may be deleted while a load or write is pending.
 */
#include "settings_notifier.h"

#include "backend_exception.h"
#include "logging.h"
#include "start_task.h"

#include <QPointer>

namespace varazoz {

SettingsNotifier::SettingsNotifier(SettingsService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    // The returned task is not kept; the load runs on its own and signals its end through
    // loadFinished.
    load();
}

void SettingsNotifier::publish(AppSettings settings)
{
    m_settings = std::move(settings);
    Q_EMIT settingsChanged();
}

QCoro::Task<> SettingsNotifier::load()
{
    QPointer<SettingsNotifier> self(this);
    std::optional<AppSettings> loaded;
    QString failure;
    try {
        loaded = co_await m_service->load();
    } catch (...) {
        // Any exception type is caught and turned into text for the warning below.
        failure = failureText(std::current_exception());
    }
    // The notifier may have been deleted while the load was pending; then no member may be
    // touched.
    if (!self)
        co_return;
    if (loaded)
        publish(std::move(*loaded));
    else
        qCWarning(lcBackend).noquote() << "settings not loaded, keeping the defaults:" << failure;
    m_loaded = true;
    Q_EMIT loadFinished(loaded.has_value());
}

QCoro::Task<> SettingsNotifier::setAutoConnect(bool value)
{
    QPointer<SettingsNotifier> self(this);
    // A throw here leaves the coroutine before publish, so m_settings keeps its old value.
    co_await m_service->setAutoConnect(value);
    if (self)
        publish(m_settings.copyWith({ .autoConnect = value }));
}

void SettingsNotifier::startWrite(QCoro::Task<> write)
{
    startTask(
        this, std::move(write), [] { },
        [this](const std::exception_ptr &failure) { Q_EMIT writeFailed(failureText(failure)); });
}

void SettingsNotifier::requestAutoConnect(bool value)
{
    startWrite(setAutoConnect(value));
}

QCoro::Task<> SettingsNotifier::setExcludedApps(QSet<QString> apps)
{
    QPointer<SettingsNotifier> self(this);
    co_await m_service->setExcludedApps(apps);
    if (!self)
        co_return;
    publish(m_settings.copyWith({ .excludedApps = std::move(apps) }));
    Q_EMIT excludedAppsChanged();
}

void SettingsNotifier::requestExcludedApps(QSet<QString> apps)
{
    startWrite(setExcludedApps(std::move(apps)));
}

bool SettingsNotifier::addExcludedApp(const QString &path)
{
    if (m_settings.excludedApps().contains(path))
        return false;
    QSet<QString> apps = m_settings.excludedApps();
    apps.insert(path);
    requestExcludedApps(std::move(apps));
    // True means only that the write was started; excludedApps shows the path once the write
    // finishes and publishes.
    return true;
}

void SettingsNotifier::removeExcludedApp(const QString &path)
{
    if (!m_settings.excludedApps().contains(path))
        return;
    QSet<QString> apps = m_settings.excludedApps();
    apps.remove(path);
    requestExcludedApps(std::move(apps));
}

QCoro::Task<> SettingsNotifier::setNotifications(bool value)
{
    QPointer<SettingsNotifier> self(this);
    co_await m_service->setNotifications(value);
    if (self)
        publish(m_settings.copyWith({ .notifications = value }));
}

void SettingsNotifier::requestNotifications(bool value)
{
    startWrite(setNotifications(value));
}

} // namespace varazoz
