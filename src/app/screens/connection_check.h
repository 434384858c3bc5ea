#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace varazoz {

class ApiClient;
class ConfigProvider;

// The connection check behind the home screen's "Check connection" control: asks the backend which public
// address the request came from, times the request, and compares the address with the servers of the
// configuration's "vless" nodes. The control's helper, ConnectionCheckTask, runs it and shows the verdict
// only while the control is still on screen.
//
// It also keeps what the home screen tells about the tunnel while it is up: since when it is up, and the exit
// address of the last check that got an answer during this time (both cleared when it goes down).
class ConnectionCheck : public QObject
{
    Q_OBJECT
    // Invalid while the tunnel is not up.
    Q_PROPERTY(QDateTime connectedSince READ connectedSince NOTIFY sessionChanged)
    // Empty until a check (the user's or the connection's own) gets an answer while the tunnel is up.
    Q_PROPERTY(QString lastExitIp READ lastExitIp NOTIFY sessionChanged)
public:
    enum class Verdict { NoResponse, Protected, Outside };
    Q_ENUM(Verdict)

    struct Outcome
    {
        Verdict verdict = Verdict::NoResponse;
        QString exitIp; // empty for NoResponse
        int pingMs = 0; // the whole request's duration in whole milliseconds
    };

    ConnectionCheck(ApiClient *api, ConfigProvider *config, QObject *parent = nullptr);

    // One check. Nothing when the tunnel went down or came up again meanwhile, or the account changed: the
    // answer would be measured against another session. Never fails.
    QCoro::Task<std::optional<Outcome>> check();
    // The signed-in account changed: checks under way end without a verdict (theirs would be measured against
    // the other account's nodes).
    void forgetSession() { ++m_session; }

    // Told by the owner whenever the connection status changes: whether the tunnel is up now.
    void setConnected(bool connected);
    // An exit address learnt through the tunnel by any other check (the connection's own checks): shown as
    // the last one while the tunnel is up.
    void noteExitIp(const QString &ip);
    QDateTime connectedSince() const { return m_connectedSince; }
    QString lastExitIp() const { return m_lastExitIp; }

Q_SIGNALS:
    void sessionChanged();

private:
    QPointer<ApiClient> m_api;
    QPointer<ConfigProvider> m_config;
    QDateTime m_connectedSince;
    QString m_lastExitIp;
    // Counts the times the tunnel came up: an answer that arrives in a later one does not belong to it.
    quint64 m_session = 0;
};

} // namespace varazoz
