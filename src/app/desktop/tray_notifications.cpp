/*
 * Turns the stream of VpnStatus values into at most one tray notification per change the user
 * should hear about. A small phase machine (idle, connecting, up, outage) records what the user
 * has already been told. The constructor seeds the phase from the current status without telling
 * anything. onStatusChanged moves the phase and calls tell() only on the transitions that matter,
 * and tell() checks the switch, the window and the tray before showing textFor()'s text. The free
 * hour's end is tracked separately, by comparing each status's error with the previous status's
 * error.
 */
#include "tray_notifications.h"

#include "logging.h"

#include <QCoreApplication>
#include <QMetaEnum>

namespace varazoz {

namespace {

bool carriesFreeHourOver(const VpnStatus &status)
{
    return status.error() && status.error()->code() == Outcome::Code::freeHourOver;
}

QString translated(const char *text)
{
    // The context must match the one given to QT_TRANSLATE_NOOP in textFor, or the translation is
    // not found.
    return QCoreApplication::translate("TrayNotifications", text);
}

} // namespace

TrayNotifications::TrayNotifications(
    TrayService *tray, QWindow *window, Hooks hooks, const VpnStatus &current, QObject *parent)
    : QObject(parent)
    , m_tray(tray)
    , m_window(window)
    , m_hooks(std::move(hooks))
    , m_freeHourOver(carriesFreeHourOver(current))
{
    // Seeding keeps the first later status from being told again: if the client starts while
    // connected, a following connected status tells nothing.
    switch (current.stage()) {
    case VpnStage::connected:
        m_phase = Phase::up;
        break;
    case VpnStage::connecting:
        m_phase = Phase::connecting;
        break;
    case VpnStage::reconnecting:
        m_phase = Phase::outage;
        break;
    case VpnStage::disconnected:
    // An error present at start counts as already told, so the same error published again stays
    // silent.
    case VpnStage::error:
        m_phase = Phase::idle;
        break;
    }
}

QString TrayNotifications::title()
{
    return QStringLiteral("VaraZOZ");
}

QString TrayNotifications::textFor(Event event, const QString &detail) const
{
    switch (event) {
    case Event::connected:
        return translated(QT_TRANSLATE_NOOP("TrayNotifications", "VPN connected: %1")).arg(detail);
    case Event::repairing:
        return translated(QT_TRANSLATE_NOOP("TrayNotifications", "The connection was lost. Restoring it…"));
    case Event::lost:
        return translated(QT_TRANSLATE_NOOP("TrayNotifications", "The connection was lost: %1")).arg(detail);
    case Event::notRepaired:
        return translated(QT_TRANSLATE_NOOP("TrayNotifications", "Couldn't restore the connection: %1")).arg(detail);
    case Event::notConnected:
        return translated(QT_TRANSLATE_NOOP("TrayNotifications", "Couldn't connect: %1")).arg(detail);
    case Event::freeHourEndsSoon:
        return translated(QT_TRANSLATE_NOOP("TrayNotifications", "The free hour ends in %1 minutes"))
            .arg(m_hooks.freeHourWarningMinutes);
    case Event::freeHourOver:
        // Shown as given: the error's words that errorText produced.
        return detail;
    }
    return {};
}

void TrayNotifications::onStatusChanged(const VpnStatus &status)
{
    const bool freeHourOver = carriesFreeHourOver(status);
    // Only the change from not over to over counts, so later statuses carrying the same end do not
    // tell it again.
    const bool freeHourJustEnded = freeHourOver && !m_freeHourOver;
    m_freeHourOver = freeHourOver;

    switch (status.stage()) {
    case VpnStage::connecting:
        // A restart of a running tunnel is no event: only a break on the way is.
        if (m_phase == Phase::idle)
            m_phase = Phase::connecting;
        break;
    case VpnStage::connected:
        // Example: connecting, then reconnecting, then connected moves the phase from connecting
        // to connecting to up and tells one "connected"; a further connected status while up tells
        // nothing.
        if (m_phase != Phase::up) {
            m_phase = Phase::up;
            // A missing hook and an empty answer both fall back to the automatic-choice label.
            const std::optional<QString> chosen = m_hooks.chosenLocation ? m_hooks.chosenLocation() : std::nullopt;
            tell(Event::connected,
                chosen ? *chosen : translated(QT_TRANSLATE_NOOP("TrayNotifications", "Auto (best node)")));
        }
        break;
    case VpnStage::reconnecting:
        // Repairs during a connect that has not come up yet are part of that connect.
        if (m_phase == Phase::up) {
            m_phase = Phase::outage;
            tell(Event::repairing);
        } else if (m_phase == Phase::idle) {
            m_phase = Phase::connecting;
        }
        break;
    case VpnStage::error:
        // The failure text depends on what the user last knew: a connect that never came up, a
        // tunnel that was up, or an outage already told.
        switch (m_phase) {
        case Phase::idle: // the same failure published again
            break;
        case Phase::connecting:
            tell(Event::notConnected, errorText(status));
            break;
        case Phase::up:
            tell(Event::lost, errorText(status));
            break;
        case Phase::outage:
            tell(Event::notRepaired, errorText(status));
            break;
        }
        // Every error returns to idle, so a repeated error without a new connect is silent.
        m_phase = Phase::idle;
        break;
    case VpnStage::disconnected:
        m_phase = Phase::idle;
        // A disconnect is otherwise silent; only the first one that carries the free hour's end is
        // told.
        if (freeHourJustEnded)
            tell(Event::freeHourOver, errorText(status));
        break;
    }
}

void TrayNotifications::onFreeHourEndsSoon()
{
    tell(Event::freeHourEndsSoon);
}

QString TrayNotifications::errorText(const VpnStatus &status) const
{
    const Outcome outcome = status.errorOutcome();
    // Without the hook, the outcome's own toString() is shown.
    return m_hooks.outcomeText ? m_hooks.outcomeText(outcome) : outcome.toString();
}

bool TrayNotifications::windowInFront() const
{
    // The window is in front only when it is visible, active and not minimized; a destroyed window
    // never counts as in front.
    return m_window && m_window->isVisible() && m_window->isActive()
        && !(m_window->windowStates() & Qt::WindowMinimized);
}

void TrayNotifications::tell(Event event, const QString &detail)
{
    const bool enabled = !m_hooks.enabled || m_hooks.enabled();
    // A destroyed tray also holds the message back.
    const bool shown = enabled && !windowInFront() && m_tray;
    if (shown)
        m_tray->showMessage(title(), textFor(event, detail));
    qCDebug(lcApp).noquote() << "[notification]" << QMetaEnum::fromType<Event>().valueToKey(int(event))
                             << (shown            ? "shown"
                                        : enabled ? "held back: the window is in front"
                                                  : "switched off");
    // Emitted for held-back events too, so the event counts as told either way.
    Q_EMIT told(event, shown);
}

} // namespace varazoz
