/*
 * Reads and writes the user's settings through QSettings, with a new QSettings object for each
 * operation. The readers check stored types strictly and throw SettingsException for anything they
 * do not accept. The writers end in commit, which syncs and throws when the store reports an
 * error. None of the coroutines suspends: all work happens before co_return, and a throw reaches
 * whoever awaits the task.
 */
#include "settings_service.h"

#include "backend_exception.h"

#include <QSettings>

namespace varazoz {

namespace {

SettingsException wrongType(const char *key)
{
    return SettingsException(QStringLiteral("the preferences store holds a value of the wrong type under \"%1\"")
                                 .arg(QLatin1String(key)));
}

// A truth value: stored as a bool, or, in text-based formats (INI, registry strings), as "true" or "false".
bool readBool(const QSettings &settings, const char *key, bool fallback)
{
    // An absent key gives an invalid QVariant, which selects the fallback.
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    // Any other type, such as an integer, or any other text, such as "1" or "yes", is refused
    // rather than guessed.
    throw wrongType(key);
}

// A list of texts. The INI format gives back a list of one entry as a plain text.
QSet<QString> readTextSet(const QSettings &settings, const char *key)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return {};
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        return QSet<QString>(list.cbegin(), list.cend());
    }
    if (value.typeId() == QMetaType::QString)
        return { value.toString() };
    // Some formats give back a list of variants; each item must be a text, or the whole value is
    // refused.
    if (value.typeId() == QMetaType::QVariantList) {
        QSet<QString> set;
        for (const QVariant &item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                throw wrongType(key);
            set.insert(item.toString());
        }
        return set;
    }
    throw wrongType(key);
}

// Writes the changes made through `settings` to disk; a store that cannot be written fails.
void commit(QSettings &settings)
{
    settings.sync();
    // sync() returns nothing, so the status after it is what detects a write that did not reach
    // disk.
    if (settings.status() != QSettings::NoError)
        throw SettingsException(QStringLiteral("the preferences store could not be written"));
}

} // namespace

QCoro::Task<AppSettings> SettingsService::load()
{
    const QSettings settings;
    // If any one reader throws, the whole load fails; the defaults are off, off, the empty set and
    // on.
    co_return AppSettings(readBool(settings, kAutoConnectKey, false), readBool(settings, kKillSwitchKey, false),
        readTextSet(settings, kExcludedAppsKey), readBool(settings, kNotificationsKey, true));
}

void SettingsService::writeBool(const char *key, bool value)
{
    QSettings settings;
    settings.setValue(QLatin1String(key), value);
    commit(settings);
}

QCoro::Task<> SettingsService::setAutoConnect(bool value)
{
    writeBool(kAutoConnectKey, value);
    co_return;
}

QCoro::Task<> SettingsService::setNotifications(bool value)
{
    writeBool(kNotificationsKey, value);
    co_return;
}

QCoro::Task<> SettingsService::setExcludedApps(QSet<QString> apps)
{
    QSettings settings;
    // An empty set removes the key rather than storing an empty list; readTextSet reads the absent
    // key back as an empty set.
    if (apps.isEmpty()) {
        settings.remove(QLatin1String(kExcludedAppsKey));
    } else {
        QStringList list(apps.cbegin(), apps.cend());
        // Sorting gives equal sets the same stored order.
        list.sort();
        settings.setValue(QLatin1String(kExcludedAppsKey), list);
    }
    commit(settings);
    co_return;
}

} // namespace varazoz
