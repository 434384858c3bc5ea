#pragma once

#include "demo_data.h"

#include <QString>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace varazoz::fake {

// How one request on a scripted path is answered instead of (or on top of) the demo answer.
struct ScriptRule
{
    std::optional<int> status;
    std::optional<QByteArray> body;
    std::optional<QByteArray> contentType; // set but empty: send no Content-Type
    standin::HeaderList headers;
    int delayMs = 0;
    int trickleMs = 0;
    bool noAnswer = false;
    bool drop = false;
    std::optional<int> times; // none: applies to every later request

    // The rule applied to the demo answer. A rule with a status or a body replaces the demo answer: status 200
    // when not given, an empty body when not given, "application/json" for a body unless "content_type" says
    // otherwise. A rule with neither keeps the demo answer and only adds its delay, headers, drop or silence.
    [[nodiscard]] Answer applyTo(Answer demo) const;
};

// Per path, the queue of rules still to apply. A rule with a count is used for that many requests, then the
// next one takes over; once a path's queue is empty it gets its demo answer again.
class ScriptBook
{
public:
    // Reads a script document: {"/path": rule or [rules], ...}. On error returns none and sets `error`.
    static std::optional<ScriptBook> parse(const nlohmann::ordered_json &document, QString *error);

    // Replaces the queues of every path that `other` names; other paths keep theirs.
    void merge(const ScriptBook &other);
    // The rule for the next request on `path`, counting it as used.
    std::optional<ScriptRule> take(const QString &path);

private:
    std::map<QString, std::deque<ScriptRule>> m_rules;
};

} // namespace varazoz::fake
