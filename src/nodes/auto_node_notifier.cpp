/*
 * Publishes which node the automatic group currently uses, asking the API service on a timer only
 * while connected, shown and with no explicit location chosen; in the other states except hidden
 * it publishes none. Every change of those inputs restarts polling under a new session number, so
 * a poll that answers after a restart, a dispose or the object's destruction is discarded. A
 * polled tag is matched against the known locations, with a placeholder as fallback, and
 * locationChanged fires only when the published value differs.
 */
#include "auto_node_notifier.h"

#include "clash_api_service.h"

namespace varazoz {

// A tag missing from the list yields a placeholder; fromList, which may be null, tells the caller
// which case applied.
ServerLocation resolveLocation(const QString &tag, const QList<ServerLocation> &locations, bool *fromList)
{
    for (const ServerLocation &location : locations) {
        if (location.tag() == tag) {
            if (fromList)
                *fromList = true;
            return location;
        }
    }
    if (fromList)
        *fromList = false;
    return ServerLocation::placeholder(tag);
}

AutoNodeNotifier::AutoNodeNotifier(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    m_timer.setInterval(m_deps.timing.autoNodePoll);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    restartPolling();
}

AutoNodeNotifier::~AutoNodeNotifier()
{
    dispose();
}

void AutoNodeNotifier::setConnected(bool connected)
{
    // An unchanged value returns early, so it does not restart polling and discard a poll under
    // way.
    if (m_disposed || connected == m_deps.connected)
        return;
    m_deps.connected = connected;
    restartPolling();
}

void AutoNodeNotifier::setSelectedLocation(std::optional<ServerLocation> location)
{
    if (m_disposed)
        return;
    m_deps.selectedLocation = std::move(location);
    restartPolling();
}

void AutoNodeNotifier::setShown(bool shown)
{
    if (m_disposed || shown == m_deps.shown)
        return;
    m_deps.shown = shown;
    if (shown)
        restartPolling();
    else
        m_timer.stop(); // a poll under way still publishes its answer: it is as new as any
}

void AutoNodeNotifier::forgetLocation()
{
    if (m_disposed)
        return;
    publish(std::nullopt, false);
    restartPolling();
}

void AutoNodeNotifier::dispose()
{
    m_disposed = true;
    ++m_session;
    m_timer.stop();
}

void AutoNodeNotifier::restartPolling()
{
    m_timer.stop();
    // The new session makes any poll still waiting drop its answer.
    ++m_session;
    if (m_deps.connected && !m_deps.selectedLocation) {
        // Hidden, the last published value stays until the next showing polls again.
        if (m_deps.shown) {
            poll();
            m_timer.start();
        }
    } else {
        publish(std::nullopt, false);
    }
}

QCoro::Task<> AutoNodeNotifier::poll()
{
    const QPointer<AutoNodeNotifier> self(this);
    const quint64 session = m_session;
    std::optional<QString> tag;
    if (m_deps.api)
        tag = co_await m_deps.api->currentAutoNodeTag();
    if (!self || m_disposed || m_session != session)
        co_return;
    if (!tag) {
        publish(std::nullopt, false);
    } else {
        const QList<ServerLocation> locations = m_deps.locations ? m_deps.locations() : QList<ServerLocation>();
        bool fromList = false;
        ServerLocation location = resolveLocation(*tag, locations, &fromList);
        publish(std::move(location), fromList);
    }
}

void AutoNodeNotifier::publish(std::optional<ServerLocation> location, bool fromList)
{
    // Two placeholders never count as equal, so a tag resolved outside the list emits
    // locationChanged on every poll.
    const bool unchanged = (!location && !m_location)
        || (location && m_location && fromList && m_locationFromList && sameValues(*location, *m_location));
    m_location = std::move(location);
    m_locationFromList = fromList;
    if (!unchanged)
        Q_EMIT locationChanged();
}

} // namespace varazoz
