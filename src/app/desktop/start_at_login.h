#pragma once

#include <QObject>
#include <QString>

#include <string>

namespace varazoz {

// The settings screen's start-at-login switch: whether the system starts the client, hidden in the tray,
// when the user logs in (platform/start_at_login.h). `enabled` is what the system's entry says, read again by
// refresh(), so an entry removed or switched off by hand reads as off.
class StartAtLogin : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
public:
    struct Options
    {
        // The program the entry starts; empty: the running executable.
        QString executablePath;
        // The entry's name; empty: the client's own.
        std::string entry;
    };

    explicit StartAtLogin(Options options = {}, QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }

    // Reads the entry again.
    Q_INVOKABLE void refresh();
    // Creates or removes the entry, then reads it again; true when it is now as asked.
    Q_INVOKABLE bool setEnabled(bool enabled);

Q_SIGNALS:
    void enabledChanged();

private:
    Options m_options;
    bool m_enabled = false;
};

} // namespace varazoz
