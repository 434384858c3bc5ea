#pragma once

#include "outcome.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace varazoz {

// Display forms the screens share: a location's country label, the subscription's end date, and the words
// for an outcome.
class DisplayFormat : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // "Germany (Frankfurt)" -> "Germany · Frankfurt": a trailing parenthesised qualifier is split off and
    // joined with a middle dot; an empty qualifier leaves the base alone; parentheses that are not at the
    // end stay where they are.
    Q_INVOKABLE static QString countryLabel(const QString &country);
    // The country without its trailing parenthesised qualifier, trimmed: "Germany (Frankfurt)" -> "Germany".
    // Locations whose keys are the same text (case and inner blanks included) belong to one country.
    static QString countryKey(const QString &country);

    // The date of `when` (in the time zone it carries) with the Unicode skeleton "yMMMd" in `language`'s
    // own order and words: "Mar 5, 2026", "5 мар. 2026 г.", "2026年3月5日". Empty for an invalid date.
    Q_INVOKABLE static QString shortDate(const QDateTime &when, const QString &language);
    // The same form where the system has no ICU (a Windows older than 10 1903, or Wine): the patterns ICU
    // gives for the interface languages, written with Qt's own month names.
    static QString shortDateWithoutIcu(const QDate &date, const QString &language);

    // The words for `outcome` in the interface language `language` (the translators installed are that
    // language's; a binding that passes it is evaluated again when it changes). The core's own error line and
    // a failure's own words are shown as they came.
    Q_INVOKABLE static QString outcomeText(const varazoz::Outcome &outcome, const QString &language);
};

} // namespace varazoz
