#include "connection_check.h"

#include "api_client.h"
#include "config_provider.h"
#include "json_helpers.h"

#include <QElapsedTimer>

#include <nlohmann/json.hpp>

namespace varazoz {

ConnectionCheck::ConnectionCheck(ApiClient *api, ConfigProvider *config, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_config(config)
{ }

QSet<QString> ConnectionCheck::nodeIps(const QString &configText)
{
    QSet<QString> ips;
    const nlohmann::ordered_json document = parseJson(configText);
    if (document.is_discarded() || !document.is_object())
        return ips;
    const auto outbounds = document.find("outbounds");
    if (outbounds == document.end() || !outbounds->is_array())
        return ips;
    for (const auto &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        const auto type = outbound.find("type");
        if (type == outbound.end() || !type->is_string() || type->get<std::string>() != "vless")
            continue;
        const auto server = outbound.find("server");
        if (server == outbound.end() || server->is_null())
            continue;
        // The text form of the value: a string as it is, anything else as its JSON text.
        ips.insert(QString::fromStdString(server->is_string() ? server->get<std::string>() : server->dump()));
    }
    return ips;
}

void ConnectionCheck::setConnected(bool connected)
{
    if (connected == m_connectedSince.isValid())
        return;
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
    QPointer<ConnectionCheck> self(this);
    const quint64 session = m_session;
    std::optional<QString> ip;
    QElapsedTimer stopwatch;
    stopwatch.start();
    if (m_api)
        ip = co_await m_api->fetchExitIp();
    const int pingMs = int(stopwatch.elapsed());
    if (!self || m_session != session)
        co_return std::nullopt;

    if (ip && m_connectedSince.isValid() && session == m_session && *ip != m_lastExitIp) {
        m_lastExitIp = *ip;
        Q_EMIT sessionChanged();
    }

    QSet<QString> nodes;
    if (m_config && m_config->lastResult())
        nodes = nodeIps(m_config->lastResult()->config());

    Verdict verdict = Verdict::Outside;
    if (!ip)
        verdict = Verdict::NoResponse;
    else if (nodes.contains(*ip))
        verdict = Verdict::Protected;
    co_return Outcome { verdict, ip.value_or(QString()), pingMs };
}

} // namespace varazoz
