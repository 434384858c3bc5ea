#pragma once

#include "core_controller.h"
#include "endpoints.h"
#include "http_exchange.h"
#include "timing.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace varazoz {

// The client of the core's local controller API: which groups are the selector and the automatic group,
// switching the selector, one node's delay, the automatic group's current node.
//
// No operation fails and nothing is logged: every failure (refused or slow connection, a status outside
// 200-299, a body that is not the expected JSON, a missing group or member) gives none or false. Calls may
// overlap freely: a call goes over the connection an earlier call left open when it is idle, and over a
// connection of its own otherwise, so any number of them are in flight at once. Apart from that one idle
// connection the service holds no state between calls, and a call still under way may outlive the service.
class ClashApiService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDelayTestTimeoutMs = 3000; // the core's own limit for one delay test

    struct Options
    {
        // Where the core serves the API (plain HTTP on loopback) and its secret, sent as
        // "Authorization: Bearer <secret>": what the engine writes into the core's configuration.
        CoreController controller = CoreController::forThisRun();
        Timing timing {};
        // The address the core fetches through a node to measure its delay.
        QUrl delayTestUrl = Endpoints::defaults().delayTestUrl;
    };

    explicit ClashApiService(Options options, QObject *parent = nullptr);

    // The name of the first group (in answer order) whose type is "selector" / "urltest", any case.
    QCoro::Task<std::optional<QString>> selectorTag();
    QCoro::Task<std::optional<QString>> autoGroupTag();

    // Switches the group `selector` to its member `name`; true when the controller accepted it.
    QCoro::Task<bool> selectOutbound(QString selector, QString name);

    // The delay in milliseconds that the core measured for the outbound `name`, or none.
    QCoro::Task<std::optional<int>> nodeDelay(QString name);

    // The member that the first automatic group with a non-empty "now" uses right now, or none.
    QCoro::Task<std::optional<QString>> currentAutoNodeTag();

    // A name as one percent-encoded path segment: everything except ASCII letters, digits and -_.!~*'()
    // becomes %XX per UTF-8 byte (a space is %20, a slash %2F).
    static QByteArray encodePathSegment(const QString &name);

private:
    // The name of the first group whose type is `word` in any case.
    QCoro::Task<std::optional<QString>> groupTag(QString word);
    HttpRequest controllerRequest(QByteArray method, const QByteArray &path, milliseconds receiveTimeout);

    Options m_options;
    // The automatic node is asked for every 2 seconds while connected: one connection serves all of that.
    HttpConnectionKeeper m_connections;
};

} // namespace varazoz
