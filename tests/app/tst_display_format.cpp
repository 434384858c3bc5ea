#include "display_format.h"
#include "qt_compat.h"

#include <QTest>

using namespace varazoz;

class TestDisplayFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countryLabel_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("key"); // what locations are grouped by
        QTest::newRow("qualifier split off") << "Germany (Frankfurt)" << "Germany · Frankfurt" << "Germany";
        QTest::newRow("no qualifier") << "Netherlands" << "Netherlands" << "Netherlands";
        QTest::newRow("blank qualifier dropped") << "USA ( )" << "USA" << "USA";
        QTest::newRow("empty qualifier dropped") << "USA ()" << "USA" << "USA";
        QTest::newRow("parentheses not at the end stay") << "A (b) c" << "A (b) c" << "A (b) c";
        QTest::newRow("only the last part counts") << "Germany (Frankfurt) (2)" << "Germany (Frankfurt) · 2" << "Germany (Frankfurt)";
        QTest::newRow("blanks around everything") << "  USA ( New York )  " << "USA · New York" << "USA";
        QTest::newRow("trailing line break is white space") << "Finland (Helsinki)\n" << "Finland · Helsinki" << "Finland";
        QTest::newRow("only a qualifier") << "(Moscow)" << " · Moscow" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("unclosed parenthesis") << "Turkey (Istanbul" << "Turkey (Istanbul" << "Turkey (Istanbul";
    }
    void countryLabel()
    {
        QFETCH(QString, country);
        QFETCH(QString, expected);
        QFETCH(QString, key);
        QCOMPARE(DisplayFormat::countryLabel(country), expected);
        QCOMPARE(DisplayFormat::countryKey(country), key);
    }

    // The ICU skeleton "yMMMd": abbreviated month, day and year in each language's own order and words.
    void shortDate_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        const QDateTime march5(QDate(2026, 3, 5), QTime(23, 30));
        QTest::newRow("en") << march5 << "en" << "Mar 5, 2026";
        // ICU's Russian pattern puts a narrow no-break space before the year's abbreviation.
        QTest::newRow("ru") << march5 << "ru" << QStringLiteral("5 мар. 2026\u202Fг.");
        QTest::newRow("zh") << march5 << "zh" << "2026年3月5日";
        // The date the value carries in its own zone, not shifted into another one.
        QTest::newRow("late evening UTC stays on its day")
            << compat::utcDateTime(QDate(2025, 12, 31), QTime(23, 59)) << "en" << "Dec 31, 2025";
        QTest::newRow("offset kept") << compat::offsetDateTime(QDate(2025, 1, 1), QTime(1, 0), 3 * 3600) << "en"
                                     << "Jan 1, 2025";
        QTest::newRow("invalid") << QDateTime() << "en" << "";
    }
    void shortDate()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(DisplayFormat::shortDate(when, language), expected);
    }

    // Where the system has no ICU (Windows before 10 1903, Wine) the date reads as ICU would write it: every
    // month, in each interface language (with ICU present this compares against ICU itself).
    void withoutIcuReadsAsIcu_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : { "en", "ru", "zh" })
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void withoutIcuReadsAsIcu()
    {
        QFETCH(QString, language);
        for (int month = 1; month <= 12; ++month) {
            const QDate date(2026, month, month + 9);
            QCOMPARE(DisplayFormat::shortDateWithoutIcu(date, language),
                DisplayFormat::shortDate(compat::utcDateTime(date, QTime(12, 0)), language));
        }
    }
};

QTEST_GUILESS_MAIN(TestDisplayFormat)
#include "tst_display_format.moc"
