/*
 * Runs the home screen's connection check and holds the tunnel session it is measured against. The
 * owner calls setConnected and noteExitIp, which update the connected time and the last exit
 * address and emit sessionChanged. check awaits the backend's answer, then drops it if this object
 * is gone or m_session has moved on, which happens when the tunnel toggles or forgetSession is
 * called. Otherwise it records the address and classifies it against the node addresses of the
 * loaded configuration.
 */
#include "connection_check.h"

#include "api_client.h"
#include "config_provider.h"

#include <QElapsedTimer>

namespace varazoz {

ConnectionCheck::ConnectionCheck(ApiClient *api, ConfigProvider *config, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_config(config)
{ }

void ConnectionCheck::setConnected(bool connected)
{
    // A valid connectedSince means the tunnel is up, so a repeated status (up while up, down while
    // down) changes nothing and leaves the session counter alone.
    if (connected == m_connectedSince.isValid())
        return;
    // Bumping the counter makes any check started before this point end with no outcome.
    ++m_session;
    m_connectedSince = connected ? QDateTime::currentDateTimeUtc() : QDateTime();
    m_lastExitIp.clear();
    Q_EMIT sessionChanged();
}

void ConnectionCheck::noteExitIp(const QString &ip)
{
    if (!m_connectedSince.isValid() || ip.isEmpty() || ip == m_lastExitIp)
        return;
    m_lastExitIp = ip;
    Q_EMIT sessionChanged();
}

QCoro::Task<std::optional<ConnectionCheck::Outcome>> ConnectionCheck::check()
{
    // The coroutine can resume after this object is destroyed; the guarded pointer and the copied
    // counter say afterwards whether members may be touched.
    QPointer<ConnectionCheck> self(this);
    const quint64 session = m_session;
    std::optional<QString> ip;
    QElapsedTimer stopwatch;
    stopwatch.start();
    if (m_api)
        ip = co_await m_api->fetchExitIp();
    // Taken before any later step, so the ping covers only the request, including one that got no
    // answer.
    const int pingMs = int(stopwatch.elapsed());
    if (!self || m_session != session)
        co_return std::nullopt;

    if (ip && m_connectedSince.isValid() && session == m_session && *ip != m_lastExitIp) {
        m_lastExitIp = *ip;
        Q_EMIT sessionChanged();
    }

    // Read when the configuration was loaded: the configuration is not parsed again for a check.
    QSet<QString> nodes;
    if (m_config && m_config->lastResult())
        nodes = m_config->lastResult()->nodeAddresses();

    // An answer found among the node addresses gives Protected, any other answer gives Outside,
    // and no answer gives NoResponse with an empty address.
    Verdict verdict = Verdict::Outside;
    if (!ip)
        verdict = Verdict::NoResponse;
    else if (nodes.contains(*ip))
        verdict = Verdict::Protected;
    co_return Outcome { verdict, ip.value_or(QString()), pingMs };
}

} // namespace varazoz
