#pragma once

#include "outcome.h"
#include "tray_service.h"
#include "vpn_status.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>
#include <optional>

namespace varazoz {

// The tray's notifications: it tells, as the system shows notifications, that the tunnel is up (and through
// which location), that it broke and is being repaired, that it could not be repaired or did not come up
// (with the error in words), that the free hour ends in a few minutes, and that it has ended.
//
// It follows the connection status the controller publishes and turns the stages into events, each told once:
// a connect that goes through repairs before it is up is one "connected"; a restart of a running tunnel (a
// new configuration, another location) is no event unless the tunnel breaks on the way; an outage is told
// once however many repair steps it takes, and its end once. Nothing is shown while the window is on screen
// and active (the user sees the window), or while the user's switch is off; the event still counts as told.
//
// The texts are in the interface language. They never carry a secret or an address: the location is its
// display name, and an error's words come through the outcomeText hook, which hides what must not be shown.
class TrayNotifications : public QObject
{
    Q_OBJECT
public:
    enum class Event { connected, repairing, lost, notRepaired, notConnected, freeHourEndsSoon, freeHourOver };
    Q_ENUM(Event)

    struct Hooks
    {
        // The user's switch; none: on.
        std::function<bool()> enabled;
        // The display name of the chosen location; nothing for the automatic choice.
        std::function<std::optional<QString>()> chosenLocation;
        // The words for an outcome in the interface language, with nothing secret in them.
        std::function<QString(const Outcome &)> outcomeText;
        // How many minutes before its end the free hour's warning comes.
        int freeHourWarningMinutes = 5;
    };

    // `tray` and `window` must outlive this object or be destroyed with it in the same teardown. `current` is
    // the status when the notifications start: it is taken as known, not told.
    TrayNotifications(TrayService *tray, QWindow *window, Hooks hooks, const VpnStatus &current = kDefaultVpnStatus,
        QObject *parent = nullptr);

    // The notification's title, the client's name.
    static QString title();
    // The notification's text for `event` in the interface language; `detail` is the location's name or the
    // error's words.
    QString textFor(Event event, const QString &detail = QString()) const;

public Q_SLOTS:
    void onStatusChanged(const varazoz::VpnStatus &status);
    void onFreeHourEndsSoon();

Q_SIGNALS:
    // An event was told (shown, or held back because the window is active or the switch is off).
    void told(varazoz::TrayNotifications::Event event, bool shown);

private:
    // Where the connection is, as far as the user has been told.
    enum class Phase { idle, connecting, up, outage };

    void tell(Event event, const QString &detail = QString());
    bool windowInFront() const;
    QString errorText(const VpnStatus &status) const;

    QPointer<TrayService> m_tray;
    QPointer<QWindow> m_window;
    Hooks m_hooks;
    Phase m_phase = Phase::idle;
    bool m_freeHourOver = false; // the last status carried the free hour's end
};

} // namespace varazoz
