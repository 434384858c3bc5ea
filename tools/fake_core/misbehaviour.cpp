/*
 * Turns FAKE_CORE_* environment variables into a Misbehaviour value. fromEnvironment fills a local
 * copy that starts from the defaults, reading integers, flags, escaped byte strings, the line
 * ending, the delay table and the urltest schedule. It copies the result to *out only once every
 * variable has been understood. The first variable it cannot read makes it return false with a
 * message and leaves *out as it was.
 */
#include "misbehaviour.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace fakecore {

namespace {

// "\n", "\r", "\t", "\e", "\\" and "\xHH" in a variable's value, so that a test can ask for any bytes
// (CR line ends, escape codes, invalid UTF-8) through the environment.
QByteArray unescapeValue(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // A backslash at the very end is kept as it is: "a\" stays "a\".
        if (c != '\\' || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        const char n = in[++i];
        switch (n) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'e':
            out += '\x1b';
            break;
        case '\\':
            out += '\\';
            break;
        // "\x41" gives the byte 0x41. With fewer than two characters after the x, "\x" is kept and
        // the rest is copied plainly, so "\x4" stays "\x4".
        case 'x': {
            bool ok = false;
            const int value = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok && i + 2 < in.size()) {
                out += char(value);
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        }
        // Unknown escapes are kept whole: "\q" stays "\q".
        default:
            out += '\\';
            out += n;
        }
    }
    return out;
}

// A variable's text in UTF-8. qgetenv() gives Windows' ANSI code page there, which has no room for the node
// names (flags, Cyrillic) the delay tables carry.
QByteArray envText(const char *name)
{
    return qEnvironmentVariable(name).toUtf8();
}

bool envFlag(const char *name)
{
    // An unset variable or any other text, such as "on", counts as false; the comparison ignores
    // case.
    const QByteArray v = qgetenv(name).toLower();
    return v == "1" || v == "true" || v == "yes";
}

// An unset variable leaves *out at its default and succeeds. A set but empty or non-numeric value
// fails.
bool envInt(const char *name, int *out, QString *error)
{
    if (!qEnvironmentVariableIsSet(name))
        return true;
    bool ok = false;
    const int value = qgetenv(name).toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("%1 must be an integer").arg(QLatin1String(name));
        return false;
    }
    *out = value;
    return true;
}

// A JSON integer from 0 to 65535 is a delay in milliseconds. The strings "503" and "504" are
// tested before the numeric parse, so the number 503 means a 503 ms delay while the string "503"
// means unavailable. The string "250" gives a delay of 250, and -1, 70000 or a float give nothing.
std::optional<DelayAnswer> delayAnswerFrom(const json &value)
{
    if (value.is_number_integer() && value.get<long long>() >= 0 && value.get<long long>() <= 65535)
        return DelayAnswer { DelayAnswer::Kind::delay, value.get<int>() };
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text == "503" || text == "unavailable")
        return DelayAnswer { DelayAnswer::Kind::unavailable, 0 };
    if (text == "504" || text == "timeout")
        return DelayAnswer { DelayAnswer::Kind::timeout, 0 };
    bool ok = false;
    const int ms = QString::fromStdString(text).toInt(&ok);
    if (ok && ms >= 0 && ms <= 65535)
        return DelayAnswer { DelayAnswer::Kind::delay, ms };
    return std::nullopt;
}

} // namespace

bool Misbehaviour::fromEnvironment(Misbehaviour *out, QString *error)
{
    Misbehaviour m;
    // exitCode is set only when the variable exists, so an explicit 0 still selects the exit path.
    if (qEnvironmentVariableIsSet("FAKE_CORE_EXIT")) {
        int code = 0;
        if (!envInt("FAKE_CORE_EXIT", &code, error))
            return false;
        m.exitCode = code;
    }
    if (!envInt("FAKE_CORE_EXIT_DELAY_MS", &m.exitDelayMs, error) || !envInt("FAKE_CORE_CLOSE_MS", &m.closeMs, error)
        || !envInt("FAKE_CORE_SLOW_MS", &m.slowMs, error))
        return false;
    m.fatal = unescapeValue(envText("FAKE_CORE_FATAL"));
    m.extraStdout = unescapeValue(envText("FAKE_CORE_STDOUT"));
    m.extraStderr = unescapeValue(envText("FAKE_CORE_STDERR"));
    // Unset, empty or "lf" keep the default "\n"; the value's case is ignored.
    const QByteArray eol = qgetenv("FAKE_CORE_EOL").toLower();
    if (eol == "crlf")
        m.eol = "\r\n";
    else if (eol == "cr")
        m.eol = "\r";
    else if (!eol.isEmpty() && eol != "lf") {
        *error = QStringLiteral("FAKE_CORE_EOL must be lf, crlf or cr");
        return false;
    }
    m.ignoreTerminate = envFlag("FAKE_CORE_IGNORE_SIGTERM");
    m.outliveClient = envFlag("FAKE_CORE_OUTLIVE_CLIENT");
    m.noController = envFlag("FAKE_CORE_NO_CONTROLLER");
    m.refuseSwitch = envFlag("FAKE_CORE_REFUSE_SWITCH");
    m.listenOverride = qEnvironmentVariable("FAKE_CORE_LISTEN");
    m.portFile = qEnvironmentVariable("FAKE_CORE_PORT_FILE");
    m.requestLog = qEnvironmentVariable("FAKE_CORE_REQUEST_LOG");

    if (qEnvironmentVariableIsSet("FAKE_CORE_DELAYS")) {
        // With exceptions off, bad JSON parses to a discarded value, which is not an object and so
        // gets the same error.
        const json delays = json::parse(envText("FAKE_CORE_DELAYS").toStdString(), nullptr, false);
        if (!delays.is_object()) {
            *error = QStringLiteral("FAKE_CORE_DELAYS must be a JSON object");
            return false;
        }
        for (const auto &[name, value] : delays.items()) {
            const auto answer = delayAnswerFrom(value);
            if (!answer) {
                *error = QStringLiteral("FAKE_CORE_DELAYS: bad value for %1").arg(QString::fromStdString(name));
                return false;
            }
            // Any single bad entry rejects the whole table.
            m.delays.insert(QString::fromStdString(name), *answer);
        }
    }
    if (qEnvironmentVariableIsSet("FAKE_CORE_DEFAULT_DELAY")) {
        // The value is wrapped as a JSON string, so only the string forms apply: "120" gives a 120
        // ms delay and "timeout" a 504.
        const auto answer = delayAnswerFrom(json(envText("FAKE_CORE_DEFAULT_DELAY").toStdString()));
        if (!answer) {
            *error = QStringLiteral("FAKE_CORE_DEFAULT_DELAY must be milliseconds, 503 or 504");
            return false;
        }
        m.defaultDelay = *answer;
    }
    if (qEnvironmentVariableIsSet("FAKE_CORE_DELAY_ANSWER_MS")) {
        int ms = 0;
        if (!envInt("FAKE_CORE_DELAY_ANSWER_MS", &ms, error))
            return false;
        m.delayAnswerMs = ms;
    }

    // The default of 20 ms applies only without a schedule. A negative value with no schedule
    // leaves the schedule empty.
    int readyMs = 20;
    if (!envInt("FAKE_CORE_URLTEST_READY_MS", &readyMs, error))
        return false;
    if (qEnvironmentVariableIsSet("FAKE_CORE_URLTEST_SCHEDULE")) {
        const json schedule = json::parse(envText("FAKE_CORE_URLTEST_SCHEDULE").toStdString(), nullptr, false);
        bool ok = schedule.is_array();
        // When the value is not an array, the loop runs over an empty array and ok stays false.
        // [[0,""],[300,"b"]] gives two steps in that order.
        for (const json &step : ok ? schedule : json::array()) {
            if (!step.is_array() || step.size() != 2 || !step[0].is_number_integer() || !step[1].is_string()) {
                ok = false;
                break;
            }
            m.urlTestSchedule.append({ step[0].get<int>(), QString::fromStdString(step[1].get<std::string>()) });
        }
        if (!ok) {
            *error = QStringLiteral("FAKE_CORE_URLTEST_SCHEDULE must be a JSON array of [ms, \"tag\"] pairs");
            return false;
        }
    } else if (readyMs >= 0) {
        // An empty tag means "the group's first member".
        m.urlTestSchedule.append({ readyMs, qEnvironmentVariable("FAKE_CORE_URLTEST_NOW") });
        // Only this default step gets the marker; an empty tag inside FAKE_CORE_URLTEST_SCHEDULE
        // stays empty.
        if (m.urlTestSchedule.last().now.isEmpty())
            m.urlTestSchedule.last().now = QLatin1String(firstMember);
    }
    *out = m;
    return true;
}

} // namespace fakecore
