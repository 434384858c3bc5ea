#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

namespace varazoz {

class ApiClient;
class ConfigProvider;

// The connection check behind the home screen's "Check connection" control: asks the backend which public
// address the request came from, times the request, and compares the address with the servers of the
// configuration's "vless" nodes. The verdict goes back to the control that asked, and only while that
// control is still in a window: a control that has left the screen gets nothing.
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

    ConnectionCheck(ApiClient *api, ConfigProvider *config, QObject *parent = nullptr);

    // Starts a check for `requester` (the control); the outcome arrives as `finished`.
    Q_INVOKABLE void check(QObject *requester);
    // The signed-in account changed: checks under way end without a verdict (theirs would be measured against
    // the other account's nodes).
    void forgetSession() { ++m_session; }

    // The "server" texts of the top-level "outbounds" that are objects of "type" exactly "vless". Empty for
    // a text that is not a JSON object or has no list of outbounds.
    static QSet<QString> nodeIps(const QString &configText);

    // Told by the owner whenever the connection status changes: whether the tunnel is up now.
    void setConnected(bool connected);
    // An exit address learnt through the tunnel by any other check (the connection's own checks): shown as
    // the last one while the tunnel is up.
    void noteExitIp(const QString &ip);
    QDateTime connectedSince() const { return m_connectedSince; }
    QString lastExitIp() const { return m_lastExitIp; }

Q_SIGNALS:
    // `exitIp` is empty for NoResponse; `pingMs` is the whole request's duration in whole milliseconds.
    void finished(QObject *requester, varazoz::ConnectionCheck::Verdict verdict, const QString &exitIp, int pingMs);
    void sessionChanged();

private:
    QCoro::Task<> run(QPointer<QObject> requester);

    QPointer<ApiClient> m_api;
    QPointer<ConfigProvider> m_config;
    QDateTime m_connectedSince;
    QString m_lastExitIp;
    // Counts the times the tunnel came up: an answer that arrives in a later one does not belong to it.
    quint64 m_session = 0;
};

} // namespace varazoz
