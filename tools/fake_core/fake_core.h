#pragma once

#include "http_server.h"
#include "misbehaviour.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace fakecore {

// How a controller request is answered, now or later; calls after the client has gone do nothing.
using Reply = std::function<void(standin::Response)>;

// The rank of a log level, "trace" (0) to "panic" (6), "warning" taken as "warn"; -1 for an unknown level.
int levelRank(const QString &level);

struct Outbound
{
    QString tag;
    QString type; // as configured: "selector", "urltest", "vless", "direct", ...
    bool udp = true; // for plain outbounds
    QStringList members; // groups only
    QString selected; // selector: the current member
    QString now; // urltest: the current member, "" before the first test finished
    bool isGroup() const { return type == QLatin1String("selector") || type == QLatin1String("urltest"); }
};

struct History
{
    QDateTime time;
    int delay = 0;
};

// The stand-in core: configuration (configuration.cpp), log output the way the real core prints it and the
// groups' state (fake_core.cpp), and the controller API (controller_api.cpp). Its misbehaviour comes from the
// environment (misbehaviour.h).
class FakeCore : public QObject
{
    Q_OBJECT
public:
    FakeCore(Misbehaviour misbehaviour, bool colour, QObject *parent = nullptr);

    // Reads and checks the configuration. On failure, returns the FATAL message the real core prints.
    std::optional<QString> load(const QString &path);
    // Starts the service: start lines, controller, automatic-group schedule. FATAL message on failure.
    std::optional<QString> start();

    // The configured log: `level` is "info", "warn", ...; filtered by `log.level` and `log.disabled`.
    void log(const QString &level, const QString &message);
    // The std logger's FATAL line: always printed, whatever the configuration says.
    void printFatal(const QString &message);
    void writeRaw(int fd, const QByteArray &bytes);

    const Misbehaviour &misbehaviour() const { return m_mis; }

private:
    // The controller API: serves it on `address`; false with Go's words for the failure in `error`.
    bool listenController(const QHostAddress &address, quint16 port, QString *error);
    void handle(const standin::Request &request, Reply reply);
    void route(const standin::Request &request, Reply reply);
    void handleDelay(const standin::Request &request, Outbound *outbound, Reply reply);
    void handleSwitch(const standin::Request &request, Outbound *outbound, Reply reply);
    void recordRequest(const standin::Request &request, const char *auth);
    const char *authOutcome(const standin::Request &request) const;
    QByteArray entryJson(const Outbound &outbound, bool spaced) const;
    QByteArray historyJson(const QString &tag) const;
    QByteArray proxiesJson() const;

    // The outbounds and groups.
    Outbound *find(const QString &tag);
    QString entryNow(const Outbound &outbound) const;
    QString realTag(const Outbound &outbound) const;
    QString resolveNode(const QString &tag, int depth = 0) const;
    bool udpOf(const Outbound &outbound, int depth = 0) const;
    void applyUrlTestStep(const UrlTestStep &step);

    Misbehaviour m_mis;
    bool m_colour;
    QElapsedTimer m_clock;
    int m_logRank = 0; // lines of a rank below this are not printed
    bool m_logDisabled = false;
    QString m_controller;
    QString m_secret;
    QString m_defaultTag;
    QList<Outbound> m_outbounds;
    bool m_hasTun = false;
    QString m_tunTag;
    QHash<QString, History> m_history;
    standin::HttpServer *m_server = nullptr;
};

} // namespace fakecore
