// The settings screen's actions without the screen: the version comparison and the download link, which links
// reach the system, the transient-message queue, and the update check and profile refresh against the
// stand-in backend.
#include "app_context.h"
#include "fake_backend_process.h"
#include "json_cells.h"
#include "memory_secure_store.h"
#include "messages.h"
#include "settings_actions.h"
#include "test_main.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

// Records what would be handed to the system, for every scheme a link could carry.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    const QStringList schemes { QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("file"),
        QStringLiteral("ftp"), QStringLiteral("mailto"), QStringLiteral("javascript"), QStringLiteral("varazoz") };
    LinkRecorder()
    {
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~LinkRecorder() override
    {
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// Every text the message area shows, in order, with the time it was on screen.
struct MessageLog
{
    struct Shown
    {
        QString text;
        qint64 ms = -1; // -1 while still on screen
    };
    QList<Shown> shown;
    QElapsedTimer clock;

    explicit MessageLog(Messages *messages)
    {
        clock.start();
        QObject::connect(messages, &Messages::currentChanged, messages, [this, messages] {
            if (!shown.isEmpty() && shown.last().ms < 0)
                shown.last().ms = clock.restart();
            if (messages->showing()) {
                clock.restart();
                shown << Shown { messages->current() };
            }
        });
    }
    QStringList texts() const
    {
        QStringList list;
        for (const Shown &entry : shown)
            list << entry.text;
        return list;
    }
};

} // namespace

class TestSettingsActions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeBackendProcess m_backend;
    Timing m_timing = Timing {}.scaled(10);

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-tests"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QVERIFY2(m_backend.start(), qPrintable(m_backend.errorString()));
    }
    void init() { QVERIFY(m_backend.reset()); }

    // Numbers, not text, are compared, piece by piece of the latest version; letters are dropped.
    void isNewer_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.2.10 > 1.2.9") << "1.2.10" << "1.2.9" << true;
        QTest::newRow("1.3 > 1.2.9") << "1.3" << "1.2.9" << true;
        QTest::newRow("1.2 not > 1.2.5") << "1.2" << "1.2.5" << false;
        QTest::newRow("1.2.0.1 > 1.2") << "1.2.0.1" << "1.2" << true;
        QTest::newRow("1.4-beta > 1.3.9") << "1.4-beta" << "1.3.9" << true;
        QTest::newRow("equal") << "1.2.0" << "1.2.0" << false;
        QTest::newRow("older") << "1.1.9" << "1.2.0" << false;
        QTest::newRow("2.0 > 1.99.99") << "2.0" << "1.99.99" << true;
        QTest::newRow("1.2.0 equals 1.2") << "1.2.0" << "1.2" << false;
        QTest::newRow("no digits reads as 0") << "beta" << "0.0.1" << false;
        QTest::newRow("no digits against 0") << "beta" << "0" << false;
        QTest::newRow("v prefix dropped") << "v1.3" << "1.2.9" << true;
        QTest::newRow("empty piece is 0") << "1..3" << "1.0.2" << true;
        QTest::newRow("too large for 64 bits is 0") << "1.99999999999999999999" << "1.1" << false;
        QTest::newRow("empty latest") << "" << "1.0" << false;
        QTest::newRow("empty installed") << "0.0.1" << "" << true;
    }
    void isNewer()
    {
        QFETCH(QString, latest);
        QFETCH(QString, installed);
        QFETCH(bool, newer);
        QCOMPARE(SettingsActions::isNewer(latest, installed), newer);
    }

    void downloadLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        QTest::newRow("folder gets the archive") << "https://example.test/releases/" << "2.0.1"
                                                 << "https://example.test/releases/VaraZOZ-2.0.1-Windows.zip";
        QTest::newRow("version as reported") << "https://example.test/r/" << "1.4-beta"
                                             << "https://example.test/r/VaraZOZ-1.4-beta-Windows.zip";
        QTest::newRow("file link unchanged") << "https://example.test/get.zip" << "2.0.1" << "https://example.test/get.zip";
        QTest::newRow("query unchanged") << "https://example.test/get?v=2/" << "2.0.1"
                                         << "https://example.test/get?v=2/VaraZOZ-2.0.1-Windows.zip";
        QTest::newRow("empty stays empty") << "" << "2.0.1" << "";
    }
    void downloadLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, link);
        QCOMPARE(SettingsActions::downloadLink(url, version), link);
    }

    // Only a web address goes to the system; an empty or malformed link, or any other scheme, opens nothing.
    void openLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.test/releases/VaraZOZ-2.0.1-Windows.zip" << true;
        QTest::newRow("http to loopback (the stand-ins)") << "http://127.0.0.1:8080/download" << true;
        QTest::newRow("http to IPv6 loopback") << "http://[::1]:8080/download" << true;
        QTest::newRow("http to a host") << "http://example.test/releases/VaraZOZ-2.0.1-Windows.zip" << false;
        QTest::newRow("http to a LAN address") << "http://192.168.1.10/a.zip" << false;
        QTest::newRow("upper-case scheme") << "HTTPS://example.test/a.zip" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://example.test/a.zip" << false;
        QTest::newRow("mailto") << "mailto:someone@example.test" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("own scheme") << "varazoz://activate?code=AB12CD" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("not a link") << "not a link at all" << false;
        QTest::newRow("broken") << "https://exa mple.test/%zz" << false;
    }
    void openLink()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        LinkRecorder recorder;
        SettingsActions actions(SettingsActions::Dependencies {});
        QCOMPARE(actions.openLink(link), opened);
        QCOMPARE(recorder.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(recorder.opened.first(), QUrl(link));
    }

    // One message at a time, in the order posted, each for its own duration; a dismissed one gives way at once.
    void messagesQueue()
    {
        Messages messages(std::chrono::milliseconds(120));
        MessageLog log(&messages);
        messages.show(QStringLiteral("first"), std::chrono::milliseconds(60));
        messages.show(QStringLiteral("second"));
        messages.show(QStringLiteral("third"));
        QCOMPARE(messages.current(), QStringLiteral("first"));
        QCOMPARE(messages.queued(), QStringList({ QStringLiteral("second"), QStringLiteral("third") }));

        QTRY_COMPARE(messages.current(), QStringLiteral("second"));
        messages.dismiss();
        QCOMPARE(messages.current(), QStringLiteral("third"));
        QTRY_VERIFY(!messages.showing());
        QCOMPARE(messages.current(), QString());
        QCOMPARE(log.texts(), QStringList({ QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") }));
        QVERIFY2(log.shown[0].ms >= 55, qPrintable(QString::number(log.shown[0].ms)));
        QVERIFY2(log.shown[1].ms < 60, qPrintable(QString::number(log.shown[1].ms)));
        QVERIFY2(log.shown[2].ms >= 115, qPrintable(QString::number(log.shown[2].ms)));

        // An empty queue shows the next message at once.
        messages.show(QStringLiteral("later"));
        QCOMPARE(messages.current(), QStringLiteral("later"));
    }

    // The progress message for its second, then the outcome: a failure as a message, otherwise the answer for
    // the screen.
    void updateCheck_data()
    {
        QTest::addColumn<JsonCell>("rule");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("link");

        const QStringList checkingOnly { QStringLiteral("checking") };
        const QStringList failed { QStringLiteral("checking"), QStringLiteral("failed") };
        QTest::newRow("equal: up to date")
            << JsonCell { ordered_json { { "status", 200 }, { "body", { { "version", "1.3.0" }, { "url", "https://example.test/r/" } } } } }
            << "1.3.0" << checkingOnly << true << false << "1.3.0" << "https://example.test/r/VaraZOZ-1.3.0-Windows.zip";
        QTest::newRow("newer, folder link")
            << JsonCell { ordered_json { { "status", 200 }, { "body", { { "version", "2.0.1" }, { "url", "https://example.test/releases/" } } } } }
            << "1.3.0" << checkingOnly << true << true << "2.0.1" << "https://example.test/releases/VaraZOZ-2.0.1-Windows.zip";
        QTest::newRow("newer, no link")
            << JsonCell { ordered_json { { "status", 200 }, { "body", { { "version", "1.3.1" } } } } } << "1.3.0" << checkingOnly << true
            << true << "1.3.1" << "";
        QTest::newRow("number as version")
            << JsonCell { ordered_json { { "status", 200 }, { "body", { { "version", 2 }, { "url", "https://example.test/a.zip" } } } } }
            << "1.9" << checkingOnly << true << true << "2" << "https://example.test/a.zip";
        QTest::newRow("no version") << JsonCell { ordered_json { { "status", 200 }, { "body", { { "url", "https://example.test/" } } } } }
                                    << "1.3.0" << failed << false << false << "" << "";
        QTest::newRow("server error") << JsonCell { ordered_json { { "status", 500 } } } << "1.3.0" << failed << false << false << ""
                                      << "";
        QTest::newRow("dropped") << JsonCell { ordered_json { { "drop", true } } } << "1.3.0" << failed << false << false << "" << "";
    }
    void updateCheck()
    {
        QFETCH(JsonCell, rule);
        QFETCH(QString, installed);
        QFETCH(QStringList, messages);
        QFETCH(bool, answered);
        QFETCH(bool, newer);
        QFETCH(QString, latest);
        QFETCH(QString, link);

        QVERIFY(m_backend.script({ { "/app/version", rule.value } }));
        ApiClient api(ApiClient::Options { m_backend.baseUrl(), m_backend.baseUrl(), m_timing });
        Messages area(m_timing.transientMessage);
        MessageLog log(&area);
        SettingsActions actions(SettingsActions::Dependencies {
            .api = &api, .messages = &area, .timing = m_timing, .installedVersion = installed });
        std::optional<std::optional<SettingsActions::UpdateOffer>> answer;
        auto check = [](SettingsActions *a, std::optional<std::optional<SettingsActions::UpdateOffer>> &into)
            -> QCoro::Task<> { into = co_await a->checkForUpdates(QStringLiteral("checking"), QStringLiteral("failed")); };
        auto running = check(&actions, answer);
        QCOMPARE(area.current(), QStringLiteral("checking"));
        QTRY_VERIFY(!area.showing() && m_backend.requests(QStringLiteral("/app/version")).size() >= 1);
        QCOMPARE(log.texts(), messages);
        // The progress message stays for its own duration, also when the answer came earlier.
        QVERIFY2(log.shown[0].ms >= m_timing.updateCheckMessage.count() - 5, qPrintable(QString::number(log.shown[0].ms)));
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(answer->has_value(), answered);
        if (answered) {
            QCOMPARE((*answer)->newer, newer);
            QCOMPARE((*answer)->latest, latest);
            QCOMPARE((*answer)->installed, installed);
            QCOMPARE((*answer)->link, link);
        }
    }

    // The refresh reports through the message area: the profile fetched, or any failure as one fixed text.
    void refreshProfile()
    {
        auto store = std::make_shared<MemorySecureStore>();
        AppContext::Options options;
        options.timing = m_timing;
        options.endpoints = Endpoints::defaults();
        options.endpoints.apiPrimary = m_backend.baseUrl();
        options.endpoints.apiFallback = m_backend.baseUrl();
        options.secureStore = store;
        options.watchSystemEvents = false;
        options.engineExecutableDir = m_dir.filePath(QStringLiteral("app"));
        options.engineTempDir = m_dir.filePath(QStringLiteral("tmp"));
        AppContext context(std::move(options));
        MessageLog log(context.messages());
        SettingsActions *actions = context.settingsActions();

        // Signed out: "Не авторизован" underneath, "Update failed" on screen.
        actions->refreshProfile(QStringLiteral("updated"), QStringLiteral("failed"));
        QTRY_COMPARE(log.texts(), QStringList { QStringLiteral("failed") });

        // Signed in, as the sign-in screen does it: through the storage service.
        QCoro::waitFor(context.secureStorage()->writeToken(m_backend.token()));
        actions->refreshProfile(QStringLiteral("updated"), QStringLiteral("failed"));
        QTRY_COMPARE(log.texts(), QStringList({ QStringLiteral("failed"), QStringLiteral("updated") }));
        QCOMPARE(m_backend.requests(QStringLiteral("/app/config")).size(), 1);
        QVERIFY(context.config()->hasResult());

        // A refused token (a server error would fall back to the stored profile).
        QVERIFY(m_backend.script({ { "/app/config", { { "status", 401 } } } }));
        actions->refreshProfile(QStringLiteral("updated"), QStringLiteral("failed"));
        QTRY_COMPARE(log.texts().size(), 3);
        QCOMPARE(log.texts().last(), QStringLiteral("failed"));
        // The earlier profile stays in use.
        QVERIFY(context.config()->hasResult());
    }
};

VARAZOZ_TEST_MAIN(TestSettingsActions)
#include "tst_settings_actions.moc"
