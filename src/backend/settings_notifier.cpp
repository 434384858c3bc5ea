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
        failure = exceptionText(std::current_exception());
    }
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
    co_await m_service->setAutoConnect(value);
    if (self)
        publish(m_settings.copyWith({ .autoConnect = value }));
}

void SettingsNotifier::requestAutoConnect(bool value)
{
    startTask(
        this, setAutoConnect(value), [] { },
        [this](const std::exception_ptr &failure) { Q_EMIT writeFailed(exceptionText(failure)); });
}

} // namespace varazoz
