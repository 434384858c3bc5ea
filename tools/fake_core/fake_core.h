#pragma once

#include "http_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace fakecore {

// What one node's delay test does. A plain delay answers 200 after `ms` (the answer time can be fixed
// separately, see Misbehaviour::delayAnswerMs); the two failures answer 503 or 504.
struct DelayAnswer
{
    enum class Kind { delay, unavailable, timeout };
    Kind kind = Kind::delay;
    int ms = 0;
};

// When the automatic groups' current member changes: after `afterMs` from start, `now` becomes `now`
// (empty: no choice yet; otherwise used for every urltest group that has it as a member, the group's
// first member for the others).
// A step's `now` that stands for "each group's first member" (what the real core falls back to).
inline constexpr char firstMember[] = "\x01first-member";

struct UrlTestStep
{
    int afterMs = 0;
    QString now;
};

// The misbehaviour a test asks for, read from FAKE_CORE_* environment variables (see README.md).
struct Misbehaviour
{
    std::optional<int> exitCode; // exit with this code instead of serving
    int exitDelayMs = 0;
    QByteArray fatal; // a FATAL message printed before exiting with 1
    QByteArray extraStdout;
    QByteArray extraStderr;
    QByteArray eol = "\n";
    bool ignoreTerminate = false;
    bool outliveClient = false; // clear the parent-death signal, as exec does for a core with file capabilities
    int closeMs = 0;
    bool noController = false;
    QString listenOverride;
    QString portFile;
    QHash<QString, DelayAnswer> delays;
    DelayAnswer defaultDelay { DelayAnswer::Kind::delay, 50 };
    std::optional<int> delayAnswerMs;
    int slowMs = 0;
    bool refuseSwitch = false;
    QList<UrlTestStep> urlTestSchedule;
    QString requestLog;

    // Reads the environment; false with `error` set when a variable cannot be understood.
    static bool fromEnvironment(Misbehaviour *out, QString *error);
};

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

// The stand-in core: configuration, log output the way the real core prints it, and the controller API.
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
    void handle(const HttpRequest &request, HttpServer::Reply reply);
    void route(const HttpRequest &request, HttpServer::Reply reply);
    void handleDelay(const HttpRequest &request, Outbound *outbound, HttpServer::Reply reply);
    void handleSwitch(const HttpRequest &request, Outbound *outbound, HttpServer::Reply reply);
    void recordRequest(const HttpRequest &request, const char *auth);
    const char *authOutcome(const HttpRequest &request) const;

    Outbound *find(const QString &tag);
    QString entryNow(const Outbound &outbound) const;
    QString realTag(const Outbound &outbound) const;
    QString resolveNode(const QString &tag, int depth = 0) const;
    bool udpOf(const Outbound &outbound, int depth = 0) const;
    QByteArray entryJson(const Outbound &outbound, bool spaced) const;
    QByteArray historyJson(const QString &tag) const;
    QByteArray proxiesJson() const;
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
    HttpServer *m_server = nullptr;
};

} // namespace fakecore
