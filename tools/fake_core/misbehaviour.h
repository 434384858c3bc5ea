#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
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

} // namespace fakecore
