// The engine facade: what it forwards to its delegate and how it re-publishes the delegate's reports.

#include "core_fixture.h"
#include "desktop_vpn_engine.h"
#include "test_main.h"
#include "vpn_engine.h"
#include "wine.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QTest>

#include <stdexcept>

using namespace varazoz;
using namespace varazoz::test;
using namespace std::chrono_literals;

namespace {

// A delegate that records what it is asked to do, publishes what the test hands it, and whose stop takes a
// little while (so that the order of a reload's steps shows).
class ScriptedDelegate : public PlatformVpnDelegate
{
public:
    QCoro::Task<> start(TunnelConfig config) override
    {
        calls << QStringLiteral("start ") + config.text
                + (config.location ? QStringLiteral(" in ") + *config.location : QString());
        if (failStart)
            throw std::runtime_error("start failed");
        co_return;
    }
    QCoro::Task<> stop() override
    {
        calls << QStringLiteral("stop begins");
        co_await QCoro::sleepFor(30ms);
        calls << QStringLiteral("stop ends");
        report(kDefaultVpnStatus);
    }
    void dispose() override
    {
        calls << QStringLiteral("dispose");
        markDisposed();
    }
    void publish(VpnStatus status) { report(std::move(status)); }

    QStringList calls;
    bool failStart = false;
};

} // namespace

class TestVpnEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every report, once, in order, with its texts, equal ones included; a late listener gets later ones only.
    void republishesEveryReportOnceInOrder()
    {
        auto owned = std::make_unique<ScriptedDelegate>();
        ScriptedDelegate *delegate = owned.get();
        VpnEngine engine(std::move(owned));
        StatusRecorder recorder(&engine);

        delegate->publish(VpnStatus(VpnStage::connecting));
        delegate->publish(VpnStatus(VpnStage::connecting));
        delegate->publish(VpnStatus(VpnStage::connected, std::nullopt, QStringLiteral("Авто")));
        const Outcome boom(Outcome::Code::coreError, { QStringLiteral("FATAL boom") });
        delegate->publish(VpnStatus(VpnStage::error, boom, QStringLiteral("Авто")));
        QVERIFY(recorder.reports.isEmpty()); // delivered after the step that produced them
        QTRY_COMPARE(recorder.reports.size(), 4);
        StatusRecorder late(&engine);
        delegate->publish(VpnStatus(VpnStage::disconnected));
        QTRY_COMPARE(recorder.reports.size(), 5);
        QTest::qWait(20);

        QCOMPARE(recorder.stages(),
            (QList<VpnStage> { VpnStage::connecting, VpnStage::connecting, VpnStage::connected, VpnStage::error,
                VpnStage::disconnected }));
        QCOMPARE(recorder.reports.at(2).locationText(), QStringLiteral("Авто"));
        QCOMPARE(recorder.reports.at(3).error(), std::optional(boom));
        QCOMPARE(late.stages(), QList<VpnStage> { VpnStage::disconnected });
    }

    void forwardsOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<QStringList>("calls");
        // The configuration reaches the delegate with the chosen location.
        const QString cfg = QStringLiteral("{\"a\":1} in de-1");
        QTest::newRow("start") << "start" << false << QStringList { "start " + cfg };
        QTest::newRow("start, kill switch on: no effect") << "start" << true << QStringList { "start " + cfg };
        QTest::newRow("stop") << "stop" << false << QStringList { "stop begins", "stop ends" };
        QTest::newRow("reload: stop finishes before the start")
            << "reload" << true << QStringList { "stop begins", "stop ends", "start " + cfg };
        QTest::newRow("dispose") << "dispose" << false << QStringList { "dispose" };
    }
    void forwardsOperations()
    {
        QFETCH(QString, operation);
        QFETCH(bool, killSwitch);
        QFETCH(QStringList, calls);
        auto owned = std::make_unique<ScriptedDelegate>();
        ScriptedDelegate *delegate = owned.get();
        VpnEngine engine(std::move(owned));
        const TunnelConfig cfg(QStringLiteral("{\"a\":1}"), QStringLiteral("de-1"));
        if (operation == QLatin1String("start"))
            runToEnd(engine.start(cfg, killSwitch));
        else if (operation == QLatin1String("stop"))
            runToEnd(engine.stop());
        else if (operation == QLatin1String("reload"))
            runToEnd(engine.reloadConfig(cfg, killSwitch));
        else
            engine.dispose();
        QCOMPARE(delegate->calls, calls);
    }

    // A reload is overtaken by what is issued while its stop runs: a stop (a disconnect) leaves the tunnel
    // down, a start or a newer reload decides what runs; the overtaken reload starts nothing afterwards.
    void reloadOvertakenDuringItsStop_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("stop") << "stop" << QStringList { "stop begins", "stop begins", "stop ends", "stop ends" };
        QTest::newRow("start") << "start" << QStringList { "stop begins", "start second", "stop ends" };
        QTest::newRow("reload") << "reload"
                                << QStringList { "stop begins", "stop begins", "stop ends", "stop ends",
                                       "start second" };
    }
    void reloadOvertakenDuringItsStop()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, calls);
        auto owned = std::make_unique<ScriptedDelegate>();
        ScriptedDelegate *delegate = owned.get();
        VpnEngine engine(std::move(owned));

        QCoro::Task<> reload = engine.reloadConfig(QStringLiteral("first"), false);
        QCOMPARE(delegate->calls, QStringList { "stop begins" });
        if (meanwhile == QLatin1String("stop"))
            runToEnd(engine.stop());
        else if (meanwhile == QLatin1String("start"))
            runToEnd(engine.start(QStringLiteral("second"), false));
        else
            runToEnd(engine.reloadConfig(QStringLiteral("second"), false));
        runToEnd(std::move(reload));
        QTest::qWait(60);
        QCOMPARE(delegate->calls, calls);
    }

    // The facade adds no handling: a failing start reaches its caller.
    void delegateFailureReachesTheCaller()
    {
        auto owned = std::make_unique<ScriptedDelegate>();
        owned->failStart = true;
        VpnEngine engine(std::move(owned));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runToEnd(engine.start(QStringLiteral("{}"), false)));
    }

    void nothingIsRepublishedAfterDispose()
    {
        auto owned = std::make_unique<ScriptedDelegate>();
        ScriptedDelegate *delegate = owned.get();
        VpnEngine engine(std::move(owned));
        StatusRecorder recorder(&engine);
        delegate->publish(VpnStatus(VpnStage::connecting)); // queued, not yet delivered
        engine.dispose();
        QTest::qWait(30);
        QVERIFY(recorder.reports.isEmpty());
    }

    void platformDelegateIsTheDesktopEngine()
    {
        VpnEngine engine;
        auto *desktop = qobject_cast<DesktopVpnEngine *>(engine.delegate());
        QVERIFY(desktop);
        QCOMPARE(desktop->status().stage(), VpnStage::disconnected);
        QVERIFY(!desktop->status().hasError() && !desktop->status().location());
    }

    // On a stopped engine a reload simply starts it: the stop finds nothing and reports `disconnected` first.
    void reloadOnAStoppedEngineStartsIt()
    {
        CoreFixture fx;
        fx.installFakeCore();
        ScopedEnv env({ "FAKE_CORE_NO_CONTROLLER=1" });
        Timing timing = Timing {}.scaled(10);
        timing.engineSettle = coreSettle(300ms);
        VpnEngine engine(std::make_unique<DesktopVpnEngine>(fx.options(timing)));
        StatusRecorder recorder(&engine);
        runToEnd(engine.reloadConfig(minimalConfig(), true));
        QTRY_COMPARE(
            recorder.stages(), (QList<VpnStage> { VpnStage::disconnected, VpnStage::connecting, VpnStage::connected }));
        // The core's own record of its start.
        QTRY_VERIFY(!fx.corePids().isEmpty());
        const qint64 core = fx.corePids().constFirst();
        engine.dispose();
        QTRY_VERIFY(processGone(core));
        QVERIFY(!QFile::exists(fx.configPath()));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestVpnEngine)
#include "tst_vpn_engine.moc"
