// The helpers a screen places on itself to run an operation (here the update check against the stand-in
// backend): the outcome reaches the helper that started it while it is shown, and never a helper that was
// destroyed, taken out of its window or made inactive by a leaving screen; the operation itself still ends
// (its failure message still shows), and `running` covers it from start to end either way.
#include "api_client.h"
#include "fake_backend_process.h"
#include "messages.h"
#include "screen_task.h"
#include "settings_actions.h"
#include "test_main.h"

#include <QPointer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

class TestScreenTasks : public QObject
{
    Q_OBJECT

    FakeBackendProcess m_backend;
    Timing m_timing = Timing {}.scaled(10);
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<Messages> m_messages;
    std::unique_ptr<SettingsActions> m_actions;
    std::unique_ptr<QQuickWindow> m_window;

    // A helper on the window's content, wired to the settings actions.
    UpdateCheckTask *placeTask()
    {
        auto *task = new UpdateCheckTask(m_window->contentItem());
        task->setActions(m_actions.get());
        return task;
    }

    int versionRequests() { return int(m_backend.requests(QStringLiteral("/app/version")).size()); }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_backend.start(), qPrintable(m_backend.errorString())); }
    void init()
    {
        QVERIFY(m_backend.reset());
        m_api = std::make_unique<ApiClient>(ApiClient::Options { m_backend.baseUrl(), m_backend.baseUrl(), m_timing });
        m_messages = std::make_unique<Messages>(m_timing.transientMessage);
        m_actions = std::make_unique<SettingsActions>(SettingsActions::Dependencies {
            .api = m_api.get(), .messages = m_messages.get(), .timing = m_timing, .installedVersion = QStringLiteral("1.0") });
        m_window = std::make_unique<QQuickWindow>();
    }
    void cleanup()
    {
        m_window.reset();
        m_actions.reset();
        m_messages.reset();
        m_api.reset();
    }

    // Shown from start to end: the answer arrives once, with the backend's values; `running` spans the check.
    void answerWhileShown()
    {
        QVERIFY(m_backend.script({ { "/app/version",
            { { "delay_ms", 100 }, { "body", { { "version", "1.2" }, { "url", "https://example.test/r/" } } } } } }));
        UpdateCheckTask *task = placeTask();
        QSignalSpy answers(task, &UpdateCheckTask::answered);
        QSignalSpy running(task, &ScreenTask::runningChanged);

        task->start(QStringLiteral("checking"), QStringLiteral("failed"));
        QVERIFY(task->running());
        QCOMPARE(m_messages->current(), QStringLiteral("checking"));
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers[0][0].toBool(), true);
        QCOMPARE(answers[0][1].toString(), QStringLiteral("1.2"));
        QCOMPARE(answers[0][2].toString(), QStringLiteral("1.0"));
        QCOMPARE(answers[0][3].toString(), QStringLiteral("https://example.test/r/VaraZOZ-1.2-Windows.zip"));
        QVERIFY(!task->running());
        QCOMPARE(running.size(), 2);
    }

    // The helper stops being shown while the backend is still answering: nothing reaches it, and it is no
    // longer running once the check has ended.
    void nothingOnceNotShown_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("taken out of the window") << "unparented";
        QTest::newRow("its screen is leaving") << "inactive";
    }
    void nothingOnceNotShown()
    {
        QFETCH(QString, how);
        QVERIFY(m_backend.script({ { "/app/version", { { "delay_ms", 150 }, { "body", { { "version", "2.0" } } } } } }));
        UpdateCheckTask *task = placeTask();
        QSignalSpy answers(task, &UpdateCheckTask::answered);

        task->start(QStringLiteral("checking"), QStringLiteral("failed"));
        if (how == QLatin1String("unparented"))
            task->setParentItem(nullptr); // still a QObject child of the content item: it lives on
        else
            task->setActive(false);
        QVERIFY(!task->shown());
        QTRY_VERIFY(!task->running());
        QCOMPARE(versionRequests(), 1);
        QCOMPARE(answers.size(), 0);

        // Shown again, the next check answers.
        task->setParentItem(m_window->contentItem());
        task->setActive(true);
        task->start(QStringLiteral("checking"), QStringLiteral("failed"));
        QTRY_COMPARE(answers.size(), 1);
    }

    // A helper destroyed before the answer: the check goes on to its end without it, and its failure still
    // shows as a message.
    void helperDestroyedMeanwhile()
    {
        QVERIFY(m_backend.script({ { "/app/version", { { "status", 503 }, { "delay_ms", 150 } } } }));
        QPointer<UpdateCheckTask> task = placeTask();
        QStringList shown;
        connect(m_messages.get(), &Messages::currentChanged, this, [&] { shown << m_messages->current(); });
        task->start(QStringLiteral("checking"), QStringLiteral("failed"));
        delete task;
        QTRY_VERIFY(shown.contains(QStringLiteral("failed")));
        QCOMPARE(versionRequests(), 1);
    }
};

VARAZOZ_TEST_MAIN(TestScreenTasks)
#include "tst_screen_tasks.moc"
