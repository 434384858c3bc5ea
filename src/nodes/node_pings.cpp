/*
 * Runs one delay measurement per tag through the API service, all at once, and folds each answer
 * into a fresh copy of the published map. A generation counter tells current answers from stale
 * ones: each run and each clear() bump it, and each measurement remembers the number it started
 * under.
 */
#include "node_pings.h"

#include "clash_api_service.h"
#include "start_task.h"

#include <vector>

namespace varazoz {

NodePings::NodePings(ClashApiService *api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{ }

QCoro::Task<> NodePings::pingAll(QStringList tags)
{
    // The number is taken before the empty map is published. A measure() still running from an
    // older run then sees a mismatch after its await and writes nothing.
    const int run = ++m_generation;
    publish({});

    // Tasks start running at once: every request is in flight before the first answer is awaited.
    std::vector<QCoro::Task<>> measurements;
    measurements.reserve(std::size_t(tags.size()));
    for (const QString &tag : std::as_const(tags))
        measurements.push_back(measure(run, tag));
    for (auto &measurement : measurements)
        co_await measurement;
}

QCoro::Task<> NodePings::measure(int run, QString tag)
{
    const QPointer<NodePings> self(this);
    // Without a service nothing is awaited: the optional stays empty, and the tag is published as
    // kFailed at once.
    std::optional<int> delay;
    if (m_api)
        delay = co_await m_api->nodeDelay(tag);
    if (!self || m_generation != run)
        co_return; // gone, or a newer run has started
    // The map is copied and then replaced, never edited in place, so each answer goes through
    // publish() and emits its own delaysChanged.
    QMap<QString, int> delays = m_delays;
    delays.insert(tag, delay.value_or(kFailed));
    publish(std::move(delays));
}

void NodePings::clear()
{
    ++m_generation;
    publish({});
}

void NodePings::requestPingAll(const QStringList &tags)
{
    startTask(this, pingAll(tags)); // completion shows in the published map
}

void NodePings::publish(QMap<QString, int> delays)
{
    m_delays = std::move(delays);
    Q_EMIT delaysChanged();
}

QVariantMap NodePings::delays() const
{
    QVariantMap map;
    for (auto it = m_delays.cbegin(); it != m_delays.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

std::optional<int> NodePings::delay(const QString &tag) const
{
    const auto it = m_delays.constFind(tag);
    if (it == m_delays.cend())
        return std::nullopt;
    return *it;
}

QVariant NodePings::delayOf(const QString &tag) const
{
    const std::optional<int> value = delay(tag);
    return value ? QVariant(*value) : QVariant();
}

} // namespace varazoz
