/*
 * Keeps the on/off state of one start-at-login entry, read from the platform side when constructed
 * and again by refresh(), which emits enabledChanged only when the state differs. setEnabled
 * writes through the platform and then reads the state back.
 */
#include "start_at_login.h"

#include "logging.h"
#include "platform/start_at_login.h"

#include <QCoreApplication>
#include <QDir>

namespace varazoz {

StartAtLogin::StartAtLogin(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // An empty entry name falls back to the platform's default.
    if (m_options.entry.empty())
        m_options.entry = platform::kStartAtLoginEntry;
    m_enabled = platform::startAtLoginEnabled(m_options.entry);
}

void StartAtLogin::refresh()
{
    const bool enabled = platform::startAtLoginEnabled(m_options.entry);
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

bool StartAtLogin::setEnabled(bool enabled)
{
    const QString executable = m_options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                  : m_options.executablePath;
    if (!platform::setStartAtLogin(enabled, QDir::toNativeSeparators(executable).toStdString(), m_options.entry))
        qCWarning(lcApp) << "the start at login could not be" << (enabled ? "switched on" : "switched off");
    refresh();
    // Judged by the state read back, so a write reported as failed still returns true if the entry
    // ends up as asked.
    return m_enabled == enabled;
}

} // namespace varazoz
