/*
 * Tests AnnouncementService against a FakeBackendProcess scripted per path. It covers which
 * /app/announcement answers are offered given the last-seen marker in QSettings, that no request
 * goes out without a token, that backend failures give nothing while malformed values fail, that
 * markSeen decides the next fetch and survives logout, and how the dialog's title and body come
 * from a record. initTestCase starts the backend and builds one ApiClient. init resets the
 * backend, clears the preferences and the in-memory secure store, stores the backend's token and
 * rebuilds the services, so each test starts signed in with no marker.
 */
#include "announcement_service.h"
#include "auth_service.h"
#include "backend_exception.h"
#include "backend_fixture.h"
#include "coro_test.h"
#include "fake_backend_process.h"
#include "json_cells.h"
#include "test_main.h"

#include <QSettings>
#include <QTest>

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

// The announcement service against the stand-in backend: which announcements count as unseen (the marker in
// the preferences store, the id rules), no request without a token, failures, and the dialog's texts.
class TestAnnouncementService : public QObject
{
    Q_OBJECT
private:
    // Handed to usePrivatePreferences in initTestCase; as a member, the directory lives as long as
    // the whole test case.
    QTemporaryDir m_preferences;
    FakeBackendProcess m_backend;
    // Shared with SecureStorageService so a test can edit its values map directly, then call
    // rebuildServices so the new values are read.
    std::shared_ptr<MemorySecureStore> m_store;
    std::unique_ptr<SecureStorageService> m_storage;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<AnnouncementService> m_service;

    // The services over the store as it is now (the storage service remembers what it has read).
    void rebuildServices()
    {
        // Destroyed in dependency order: the announcement service points at the auth service,
        // which points at the storage service, so neither is left pointing at a replaced object.
        m_service.reset();
        m_auth.reset();
        // A fresh storage service over the same store, so values inserted since the last build are
        // read again.
        m_storage = std::make_unique<SecureStorageService>(m_store);
        m_auth = std::make_unique<AuthService>(m_api.get(), m_storage.get());
        m_service = std::make_unique<AnnouncementService>(m_api.get(), m_auth.get());
    }

    // Scripts a 200 answer with the given body for the announcement path; the result tells whether
    // the backend accepted the script, and callers wrap it in QVERIFY.
    bool scriptAnnouncement(const ordered_json &body)
    {
        return m_backend.script({ { "/app/announcement", { { "status", 200 }, { "body", body } } } });
    }

private Q_SLOTS:
    void initTestCase()
    {
        usePrivatePreferences(m_preferences, QStringLiteral("tst_announcement_service"));
        QVERIFY2(m_backend.start(), qPrintable(m_backend.errorString()));
        m_store = std::make_shared<MemorySecureStore>();
        // Primary and fallback are both this backend. The client is built once and outlives every
        // rebuild of the services.
        m_api = std::make_unique<ApiClient>(
            ApiClient::Options { m_backend.baseUrl(), m_backend.baseUrl(), Timing {}, testDevice() });
        rebuildServices();
    }

    void init()
    {
        // Clears earlier scripts and recorded requests, so the request counts checked in each test
        // start from this test alone.
        QVERIFY(m_backend.reset());
        // Removes every preference, the last-seen marker among them, so a test sees no marker
        // unless it writes one.
        QSettings().clear();
        m_store->values().clear();
        // Signs in with the token the backend expects; fetchUnseen checks that it arrives as
        // "Bearer <token>".
        m_store->values().insert(QStringLiteral("varazoz_token"), m_backend.token());
        rebuildServices();
    }

    // What the backend answers and what the marker holds decide whether the announcement is offered.
    void fetchUnseen_data()
    {
        QTest::addColumn<ordered_json>("answer");
        QTest::addColumn<QVariant>("marker"); // invalid: absent
        QTest::addColumn<bool>("offered");

        const ordered_json text = "Scheduled maintenance tonight";
        QTest::newRow("first one, no marker") << ordered_json { { "id", 5 }, { "body", text } } << QVariant() << true;
        QTest::newRow("newer than the marker") << ordered_json { { "id", 6 } } << QVariant(5) << true;
        QTest::newRow("equal to the marker") << ordered_json { { "id", 5 } } << QVariant(5) << false;
        QTest::newRow("older than the marker") << ordered_json { { "id", 4 } } << QVariant(6) << false;
        // Only positive ids are offered: 0 and -3 are not, even with no marker to compare against.
        QTest::newRow("id 0") << ordered_json { { "id", 0 }, { "title", "x" } } << QVariant() << false;
        QTest::newRow("negative id") << ordered_json { { "id", -3 }, { "title", "x" } } << QVariant() << false;
        QTest::newRow("no id") << ordered_json { { "title", "x" }, { "body", text } } << QVariant() << false;
        QTest::newRow("null id") << ordered_json { { "id", nullptr }, { "title", "x" } } << QVariant() << false;
        // A fractional id is truncated before the comparison: 5.9 becomes 5, equal to the marker
        // 5, so it is not offered, while 6.2 becomes 6 > 5 and is offered.
        QTest::newRow("fraction truncated to the marker") << ordered_json { { "id", 5.9 } } << QVariant(5) << false;
        QTest::newRow("fraction truncated above the marker") << ordered_json { { "id", 6.2 } } << QVariant(5) << true;
        // A marker stored as the text "3" is read as the number 3, and id 4 is above it.
        QTest::newRow("marker stored as text") << ordered_json { { "id", 4 } } << QVariant(QStringLiteral("3")) << true;
        // A body that is not an object is simply not offered, not a failure.
        QTest::newRow("not an object") << ordered_json::array({ 5 }) << QVariant() << false;
    }
    void fetchUnseen()
    {
        QFETCH(ordered_json, answer);
        QFETCH(QVariant, marker);
        QFETCH(bool, offered);

        QVERIFY(scriptAnnouncement(answer));
        // An invalid QVariant means no marker, so nothing is written and the key stays absent.
        if (marker.isValid())
            QSettings().setValue(QLatin1String(AnnouncementService::kLastSeenKey), marker);

        const auto outcome = run(m_service->fetchUnseen());
        QVERIFY2(!outcome.failed(), qPrintable(failureText(outcome.failure)));
        // When offered, the record handed back must be the backend's body unchanged.
        QCOMPARE(outcome.value->has_value(), offered);
        if (offered)
            QVERIFY2(**outcome.value == answer, (*outcome.value)->dump().c_str());
        const auto sent = m_backend.requests(QStringLiteral("/app/announcement"));
        // Exactly one request per fetch, whether or not it is offered: the decision is made after
        // the answer arrives.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].header(QStringLiteral("Authorization")), std::optional(QStringLiteral("Bearer ") + m_backend.token()));
    }

    // Signed out (no token, or an empty one): nothing is asked.
    void noTokenNoRequest()
    {
        // Both signed-out forms: no token key at all, and a key that holds an empty string.
        for (const std::optional<QString> &token : { std::optional<QString>(), std::optional<QString>(QString()) }) {
            m_store->values().clear();
            if (token)
                m_store->values().insert(QStringLiteral("varazoz_token"), *token);
            rebuildServices(); // as at a start with this store
            const auto outcome = run(m_service->fetchUnseen());
            QVERIFY(!outcome.failed());
            QVERIFY(!outcome.value->has_value());
        }
        // Checked after both rounds: neither round reached the backend.
        QVERIFY(m_backend.requests(QStringLiteral("/app/announcement")).isEmpty());
    }

    // The backend unreachable, a failed status or a body that is not JSON: nothing, without a failure.
    void unavailableGivesNothing_data()
    {
        QTest::addColumn<ordered_json>("rule");
        // A 500 status gives nothing even though its body carries a usable id.
        QTest::newRow("500") << ordered_json { { "status", 500 }, { "body", { { "id", 9 } } } };
        QTest::newRow("401") << ordered_json { { "status", 401 } };
        QTest::newRow("not JSON") << ordered_json { { "status", 200 }, { "body", "<html>" }, { "content_type", "text/html" } };
        QTest::newRow("dropped") << ordered_json { { "drop", true } };
    }
    void unavailableGivesNothing()
    {
        QFETCH(ordered_json, rule);
        QVERIFY(m_backend.script({ { "/app/announcement", rule } }));
        const auto outcome = run(m_service->fetchUnseen());
        QVERIFY(!outcome.failed());
        QVERIFY(!outcome.value->has_value());
    }

    // A malformed id or marker is a failure of the check (which the watcher swallows), never an offer.
    void malformedValuesFail()
    {
        // An id sent as text is a MalformedAnswerException, unlike a missing or null id, which is
        // only not offered.
        QVERIFY(scriptAnnouncement({ { "id", "7" }, { "title", "x" } }));
        QVERIFY(run(m_service->fetchUnseen()).failureAs<MalformedAnswerException>());

        QVERIFY(scriptAnnouncement({ { "id", 7 } }));
        // A marker that cannot be read as a number fails with SettingsException; the data rows
        // show that digit text such as "3" is accepted.
        QSettings().setValue(QLatin1String(AnnouncementService::kLastSeenKey), QStringLiteral("seven"));
        QVERIFY(run(m_service->fetchUnseen()).failureAs<SettingsException>());
    }

    // markSeen overwrites the marker; what it wrote decides the next fetch, also after logout.
    void markSeenDecidesTheNextFetch()
    {
        // The marker starts at 9 and markSeen(5) lowers it to 5, so markSeen overwrites and does
        // not keep the larger value.
        QSettings().setValue(QLatin1String(AnnouncementService::kLastSeenKey), 9);
        QVERIFY(!run(m_service->markSeen(5)).failed());
        QCOMPARE(QSettings().value(QLatin1String(AnnouncementService::kLastSeenKey)).toLongLong(), 5);

        QVERIFY(scriptAnnouncement({ { "id", 5 } }));
        QVERIFY(!run(m_service->fetchUnseen()).value->has_value());
        // Id 6 is offered but fetchUnseen does not move the marker: it still reads 5 after logout
        // below.
        QVERIFY(scriptAnnouncement({ { "id", 6 } }));
        QVERIFY(run(m_service->fetchUnseen()).value->has_value());

        QVERIFY(!run(m_auth->logout()).failed());
        QCOMPARE(QSettings().value(QLatin1String(AnnouncementService::kLastSeenKey)).toLongLong(), 5);
    }

    void dialogTexts_data()
    {
        QTest::addColumn<ordered_json>("record");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        // The title is trimmed of the spaces and the newline; the body is returned as sent.
        QTest::newRow("trimmed") << ordered_json { { "id", 1 }, { "title", "  New locations \n" }, { "body", "Two more." } }
                                 << QStringLiteral("New locations") << QStringLiteral("Two more.");
        // A title that is only whitespace, empty, absent or null falls back to "VaraZOZ"; a
        // missing or null body becomes an empty QString.
        QTest::newRow("blank title") << ordered_json { { "id", 1 }, { "title", " \t " }, { "body", "x" } }
                                     << QStringLiteral("VaraZOZ") << QStringLiteral("x");
        QTest::newRow("empty title") << ordered_json { { "id", 1 }, { "title", "" } } << QStringLiteral("VaraZOZ") << QString();
        QTest::newRow("no title, no body") << ordered_json { { "id", 1 } } << QStringLiteral("VaraZOZ") << QString();
        QTest::newRow("null members") << ordered_json { { "id", 1 }, { "title", nullptr }, { "body", nullptr } }
                                      << QStringLiteral("VaraZOZ") << QString();
        // Numeric members are turned into their decimal text.
        QTest::newRow("numbers as text") << ordered_json { { "id", 1 }, { "title", 2025 }, { "body", 7 } }
                                         << QStringLiteral("2025") << QStringLiteral("7");
        QTest::newRow("body keeps its blanks") << ordered_json { { "id", 1 }, { "title", "T" }, { "body", " line 1\nline 2 " } }
                                               << QStringLiteral("T") << QStringLiteral(" line 1\nline 2 ");
    }
    void dialogTexts()
    {
        QFETCH(ordered_json, record);
        QFETCH(QString, title);
        QFETCH(QString, body);
        // Both helpers are static and read only the record, so no backend or service state is
        // involved.
        QCOMPARE(AnnouncementService::dialogTitle(record), title);
        QCOMPARE(AnnouncementService::dialogBody(record), body);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestAnnouncementService)
#include "tst_announcement_service.moc"
