/*
 * Checks how Subscription and ServerLocation read the backend's JSON answers and write the cached
 * form back. Most checks are data-driven: each _data slot lists JSON texts with the expected field
 * values, and the matching slot parses the row and compares. Rows cover key fallbacks, null versus
 * absent keys, number and date formats, and inputs that must throw MalformedAnswerException. The
 * cached form is checked by writing it, reading it back and comparing every field.
 */
#include "backend_exception.h"
#include "qt_compat.h"
#include "subscription.h"
#include "test_main.h"

#include <QTest>

using namespace varazoz;
using nlohmann::ordered_json;

namespace {
// ordered_json::parse throws on text that is not JSON, so every row passed through this helper
// must be valid JSON; only the subscription itself may be malformed.
ordered_json json(const char *text)
{
    return ordered_json::parse(text);
}
// Hours, minutes, seconds and milliseconds default to zero, so utc(2025, 1, 1) is midnight UTC.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return compat::utcDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}
} // namespace

class TestSubscription : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void activeFlag_data()
    {
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<bool>("active");
        // Active holds when "active" is the JSON boolean true or "status" is exactly "active". The
        // second row shows that the status still wins over "active": false. Text, numbers and
        // other letter case never count.
        QTest::newRow("active true") << R"({"active":true})" << true;
        QTest::newRow("active false, status active") << R"({"active":false,"status":"active"})" << true;
        QTest::newRow("status active only") << R"({"status":"active"})" << true;
        QTest::newRow("status in other case") << R"({"status":"Active"})" << false;
        QTest::newRow("active as text true") << R"({"active":"true"})" << false;
        QTest::newRow("active as 1") << R"({"active":1})" << false;
        QTest::newRow("nothing") << R"({})" << false;
    }
    void activeFlag()
    {
        QFETCH(QString, subscription);
        QFETCH(bool, active);
        QCOMPARE(Subscription::fromJson(json(qPrintable(subscription))).active(), active);
    }

    void expiry_data()
    {
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<QDateTime>("expected"); // invalid: none
        const QDateTime instant = QDateTime::fromSecsSinceEpoch(1735689600); // 2025-01-01T00:00:00Z
        // Both the seconds and the milliseconds forms must land on the same instant.
        QTest::newRow("seconds") << R"({"expires_at":1735689600})" << instant;
        QTest::newRow("milliseconds") << R"({"expires_at":1735689600000})" << instant;
        // These two rows pin the boundary: a number up to 2000000000 is read as seconds, and one
        // above it as milliseconds.
        QTest::newRow("2000000000 is seconds") << R"({"expires_at":2000000000})"
                                               << QDateTime::fromSecsSinceEpoch(2000000000);
        QTest::newRow("2000000001 is milliseconds") << R"({"expires_at":2000000001})"
                                                    << QDateTime::fromMSecsSinceEpoch(2000000001);
        QTest::newRow("negative seconds") << R"({"expires_at":-86400})" << QDateTime::fromSecsSinceEpoch(-86400);
        // A null "expires_at" counts as absent, so the reader falls through to "expire", and after
        // it to "expiry".
        QTest::newRow("expire used when expires_at is null")
            << R"({"expires_at":null,"expire":"2025-01-01T00:00:00Z"})" << instant;
        // QDateTime compares instants, so 03:00 at +03:00 equals the UTC midnight in instant.
        QTest::newRow("expiry as the last choice") << R"({"expiry":"2025-01-01T03:00:00+03:00"})" << instant;
        // The first key present decides even when its value cannot be read; the valid number under
        // "expire" is never tried.
        QTest::newRow("first present key wins") << R"({"expires_at":"garbage","expire":1735689600})" << QDateTime();
        QTest::newRow("ISO with milliseconds and Z")
            << R"({"expires_at":"2025-01-01T00:00:00.250Z"})" << instant.addMSecs(250);
        QTest::newRow("ISO offset without colon") << R"({"expires_at":"2024-12-31T19:00:00-0500"})" << instant;
        // A text without a zone is local wall-clock time, not UTC.
        QTest::newRow("ISO without zone is local")
            << R"({"expires_at":"2025-01-01T00:00:00"})" << QDateTime(QDate(2025, 1, 1), QTime(0, 0));
        QTest::newRow("ISO date only is local midnight")
            << R"({"expires_at":"2025-03-04"})" << QDateTime(QDate(2025, 3, 4), QTime(0, 0));
        QTest::newRow("ISO with a blank separator")
            << R"({"expires_at":"2025-01-01 00:00Z"})" << instant;
        QTest::newRow("not a date") << R"({"expires_at":"soon"})" << QDateTime();
        QTest::newRow("impossible date") << R"({"expires_at":"2025-02-30"})" << QDateTime();
        // From here on, values that are no date give no expiry rather than a failed read.
        QTest::newRow("fractional number") << R"({"expires_at":1735689600.5})" << QDateTime();
        QTest::newRow("boolean") << R"({"expires_at":true})" << QDateTime();
        QTest::newRow("integer beyond any date") << R"({"expires_at":18446744073709551615})" << QDateTime();
        QTest::newRow("huge negative seconds") << R"({"expires_at":-9223372036854775808})" << QDateTime();
        // Numbers that the JSON reader takes but no 64-bit integer holds.
        QTest::newRow("number beyond 64 bits") << R"({"expires_at":1e300})" << QDateTime();
        QTest::newRow("integer one beyond 64 bits") << R"({"expires_at":18446744073709551616})" << QDateTime();
        QTest::newRow("no key") << R"({"active":true})" << QDateTime();
    }
    void expiry()
    {
        QFETCH(QString, subscription);
        QFETCH(QDateTime, expected);
        // Parsing without exceptions turns an unreadable row into a discarded value that fails
        // with a message. This also shows that 1e300 and the integer one beyond 64 bits are valid
        // JSON.
        const ordered_json parsed = ordered_json::parse(subscription.toStdString(), nullptr, false);
        QVERIFY2(!parsed.is_discarded(), "every row must reach the subscription");
        const Subscription s = Subscription::fromJson(parsed);
        QCOMPARE(s.expiresAt().has_value(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(*s.expiresAt(), expected);
        } else {
            QVERIFY(!s.isExpired());
            QVERIFY(!s.daysLeft().has_value());
        }
    }

    void numbersAreLocalTime()
    {
        const Subscription s = Subscription::fromJson(json(R"({"expires_at":1735689600})"));
        // A numeric expiry is turned into local time, while the expiry rows above only compare
        // instants.
        QCOMPARE(s.expiresAt()->timeSpec(), Qt::LocalTime);
    }

    void planAndTraffic_data()
    {
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QVariant>("used");
        QTest::addColumn<QVariant>("total");
        // "plan" is preferred to "tariff", and a null plan falls through to the tariff. A number
        // becomes its text, and nothing gives an empty string.
        QTest::newRow("plan") << R"({"plan":"Pro","tariff":"Old"})" << "Pro" << QVariant() << QVariant();
        QTest::newRow("tariff when plan is absent") << R"({"tariff":"Basic"})" << "Basic" << QVariant() << QVariant();
        QTest::newRow("tariff when plan is null") << R"({"plan":null,"tariff":"Basic"})" << "Basic" << QVariant()
                                                  << QVariant();
        QTest::newRow("numeric plan") << R"({"plan":30})" << "30" << QVariant() << QVariant();
        QTest::newRow("no plan") << R"({})" << "" << QVariant() << QVariant();
        // The large total must come back exact as a qint64.
        QTest::newRow("traffic") << R"({"used_traffic":1024,"total_traffic":9007199254740993})" << ""
                                 << QVariant(qint64(1024)) << QVariant(qint64(9007199254740993LL));
        // Absent or null traffic gives an invalid QVariant, not zero.
        QTest::newRow("null traffic") << R"({"used_traffic":null})" << "" << QVariant() << QVariant();
    }
    void planAndTraffic()
    {
        QFETCH(QString, subscription);
        QFETCH(QString, plan);
        QFETCH(QVariant, used);
        QFETCH(QVariant, total);
        const Subscription s = Subscription::fromJson(json(qPrintable(subscription)));
        QCOMPARE(s.plan(), plan);
        QCOMPARE(s.usedTrafficValue(), used);
        QCOMPARE(s.totalTrafficValue(), total);
    }

    // A traffic value that is not a JSON integer makes the whole read fail, as does a non-object.
    void malformedSubscriptionsFail_data()
    {
        QTest::addColumn<QString>("subscription");
        QTest::newRow("fractional traffic") << R"({"active":true,"used_traffic":1.5})";
        QTest::newRow("traffic as text") << R"({"total_traffic":"100"})";
        // Even an integral float is rejected, because the traffic must be a JSON integer.
        QTest::newRow("integral float") << R"({"total_traffic":100.0})";
        // This value does not fit a signed 64-bit integer, so the read fails rather than wrapping.
        QTest::newRow("beyond 63 bits") << R"({"used_traffic":18446744073709551615})";
        QTest::newRow("array") << R"([{"active":true}])";
        QTest::newRow("text") << R"("active")";
        QTest::newRow("null") << "null";
    }
    void malformedSubscriptionsFail()
    {
        QFETCH(QString, subscription);
        QVERIFY_THROWS_EXCEPTION(MalformedAnswerException, Subscription::fromJson(json(qPrintable(subscription))));
    }

    void expiredAndDaysLeft_data()
    {
        QTest::addColumn<qint64>("offsetHours");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<qint64>("days");
        // The rows fit days counted as whole days rounded toward zero. For example, +36 h is 1.5
        // days and gives 1, ±12 h gives 0, and −36 h gives −1. The subscription is expired as soon
        // as its end is before now.
        QTest::newRow("36 hours ahead") << qint64(36) << false << qint64(1);
        QTest::newRow("12 hours ahead") << qint64(12) << false << qint64(0);
        QTest::newRow("12 hours past") << qint64(-12) << true << qint64(0);
        QTest::newRow("36 hours past") << qint64(-36) << true << qint64(-1);
        QTest::newRow("30 days ahead") << qint64(720) << false << qint64(30);
    }
    void expiredAndDaysLeft()
    {
        QFETCH(qint64, offsetHours);
        QFETCH(bool, expired);
        QFETCH(qint64, days);
        // The same `now` is passed to both calls, so the results do not depend on the clock moving
        // between them.
        const QDateTime now = QDateTime::currentDateTime();
        // Arguments are active, expiry, plan, used traffic and total traffic, in the order the
        // round-trip test reads them back.
        const Subscription s(true, now.addSecs(offsetHours * 3600), QString(), std::nullopt, std::nullopt);
        QCOMPARE(s.isExpired(now), expired);
        QCOMPARE(s.daysLeft(now), std::optional<qint64>(days));
    }

    void cachedFormRoundTrips_data()
    {
        QTest::addColumn<QDateTime>("expiresAt");
        QTest::addColumn<QString>("written");
        // The end is written in UTC with a trailing Z and three millisecond digits. An offset time
        // is converted first: 13:00 at +03:00 becomes 10:00Z.
        QTest::newRow("UTC") << utc(2025, 1, 1, 10, 0, 0, 5) << "2025-01-01T10:00:00.005Z";
        QTest::newRow("offset is written as UTC")
            << compat::offsetDateTime(QDate(2025, 1, 1), QTime(13, 0), 3 * 3600) << "2025-01-01T10:00:00.000Z";
        // A local time is written without a zone, so reading it back yields local time with the
        // same wall clock.
        QTest::newRow("local keeps its wall clock")
            << QDateTime(QDate(2025, 6, 1), QTime(8, 30, 0, 120)) << "2025-06-01T08:30:00.120";
        QTest::newRow("no end") << QDateTime() << "";
    }
    void cachedFormRoundTrips()
    {
        QFETCH(QDateTime, expiresAt);
        QFETCH(QString, written);
        const Subscription original(false,
            expiresAt.isValid() ? std::optional(expiresAt) : std::nullopt, QStringLiteral("Pro"), qint64(5), std::nullopt);
        const ordered_json cached = original.toJson();
        QStringList keys;
        // ordered_json keeps insertion order, so this checks the exact key order of the written
        // form. Keys with null values, such as the absent total, are still written.
        for (const auto &item : cached.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, QStringList({ "active", "expires_at", "plan", "used_traffic", "total_traffic" }));
        if (written.isEmpty())
            QVERIFY(cached["expires_at"].is_null());
        else
            QCOMPARE(QString::fromStdString(cached["expires_at"].get<std::string>()), written);

        // Going through dump() and parse() reads the cached form back from text.
        const Subscription back = Subscription::fromJson(ordered_json::parse(cached.dump()));
        QCOMPARE(back.active(), false);
        QCOMPARE(back.expiresAt().has_value(), expiresAt.isValid());
        if (expiresAt.isValid())
            QCOMPARE(*back.expiresAt(), expiresAt);
        QCOMPARE(back.plan(), QStringLiteral("Pro"));
        QCOMPARE(back.usedTraffic(), std::optional<qint64>(5));
        QCOMPARE(back.totalTraffic(), std::optional<qint64>());
    }

    void locations_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("fields"); // tag, country, city, flag
        // Absent or null fields become empty, and a number becomes its text ("7.5"). The flag
        // defaults to the globe only when absent or null; an empty string stays empty.
        QTest::newRow("full") << R"({"tag":"de-1","country":"Germany","city":"Berlin","flag":"🇩🇪"})"
                              << QStringList { "de-1", "Germany", "Berlin", "🇩🇪" };
        QTest::newRow("no flag") << R"({"tag":"x","country":"Y"})" << QStringList { "x", "Y", "", "🌐" };
        QTest::newRow("nulls") << R"({"tag":null,"country":null,"city":null,"flag":null})"
                               << QStringList { "", "", "", "🌐" };
        QTest::newRow("numeric tag") << R"({"tag":42,"city":7.5})" << QStringList { "42", "", "7.5", "🌐" };
        QTest::newRow("empty flag stays empty") << R"({"flag":""})" << QStringList { "", "", "", "" };
    }
    void locations()
    {
        QFETCH(QString, location);
        QFETCH(QStringList, fields);
        const ServerLocation l = ServerLocation::fromJson(json(location.toUtf8().constData()));
        QCOMPARE(QStringList({ l.tag(), l.country(), l.city(), l.flag() }), fields);
    }

    void locationMustBeAnObject()
    {
        // A location that is not an object throws. The placeholder repeats its tag as the country,
        // leaves the city empty and takes the default flag.
        QVERIFY_THROWS_EXCEPTION(MalformedAnswerException, ServerLocation::fromJson(json(R"("de-1")")));
        const ServerLocation placeholder = ServerLocation::placeholder(QStringLiteral("auto-node"));
        QCOMPARE(QStringList({ placeholder.tag(), placeholder.country(), placeholder.city(), placeholder.flag() }),
            QStringList({ "auto-node", "auto-node", "", "🌐" }));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestSubscription)
#include "tst_subscription.moc"
