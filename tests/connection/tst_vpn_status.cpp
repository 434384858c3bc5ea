/*
 * Checks `VpnStatus` values (stage names, `copyWith` and the default) and how a
 * `PlatformVpnDelegate` publishes its reports. A local delegate does nothing on start and stop and
 * hands test-supplied statuses straight to `report()`. The tests then watch `statusReported`
 * through queued connections. `status()` changes at once, listeners hear of a change only on a
 * later event-loop turn, and after `dispose()` nothing more reaches them.
 */
#include "platform_vpn_delegate.h"
#include "test_main.h"
#include "vpn_status.h"

#include <QSignalSpy>
#include <QTest>

using namespace varazoz;

namespace {

// A delegate that publishes whatever the test hands it.
class ScriptedDelegate : public PlatformVpnDelegate
{
public:
    QCoro::Task<> start(TunnelConfig) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    // `dispose` only calls `markDisposed`, which the last test relies on to make a later publish
    // reach no listener.
    void dispose() override { markDisposed(); }
    void publish(VpnStatus status) { report(std::move(status)); }
};

} // namespace

class TestVpnStatus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a stage with the qualified `VpnStage.` name that `stageName` is expected to
    // return.
    void stageText_data()
    {
        QTest::addColumn<VpnStage>("stage");
        QTest::addColumn<QString>("text");
        QTest::newRow("disconnected") << VpnStage::disconnected << "VpnStage.disconnected";
        QTest::newRow("connecting") << VpnStage::connecting << "VpnStage.connecting";
        QTest::newRow("connected") << VpnStage::connected << "VpnStage.connected";
        QTest::newRow("reconnecting") << VpnStage::reconnecting << "VpnStage.reconnecting";
        QTest::newRow("error") << VpnStage::error << "VpnStage.error";
    }
    void stageText()
    {
        QFETCH(VpnStage, stage);
        QFETCH(QString, text);
        QCOMPARE(stageName(stage), text);
    }

    // `copyWith` drops the error unless a new one is given and keeps the location unless a new one
    // is given: `error` with `coreExited` in "Авто" becomes `connecting` in "Авто" with no error.
    void copyWithClearsErrorAndKeepsLocation()
    {
        const VpnStatus failed(VpnStage::error, Outcome(Outcome::Code::coreExited, { "1" }), QStringLiteral("Авто"));
        const VpnStatus next = failed.copyWith(VpnStage::connecting);
        QCOMPARE(next.stage(), VpnStage::connecting);
        QVERIFY(!next.error().has_value());
        QCOMPARE(next.location(), std::optional<QString>(QStringLiteral("Авто")));

        const Outcome again(Outcome::Code::coreError, { QStringLiteral("FATAL again") });
        const VpnStatus withError = next.copyWith(VpnStage::error, { .error = again });
        QCOMPARE(withError.error(), std::optional(again));
        QCOMPARE(withError.locationText(), QStringLiteral("Авто"));

        const VpnStatus moved = withError.copyWith(VpnStage::connected, { .location = QStringLiteral("de") });
        QCOMPARE(moved.locationText(), QStringLiteral("de"));
        QVERIFY(!moved.hasError());
    }

    void defaultStatusIsDisconnectedWithoutTexts()
    {
        QCOMPARE(kDefaultVpnStatus.stage(), VpnStage::disconnected);
        QVERIFY(!kDefaultVpnStatus.error() && !kDefaultVpnStatus.location());
        ScriptedDelegate delegate;
        // A fresh delegate holds the default status before any report.
        QCOMPARE(delegate.status().stage(), VpnStage::disconnected);
    }

    // Reports arrive after the step that made them, in order, every one of them (also equal ones), and
    // only those published after the listener subscribed.
    void reportsAreQueuedOrderedAndNeverReplayed()
    {
        ScriptedDelegate delegate;
        QList<VpnStage> early;
        connect(&delegate, &PlatformVpnDelegate::statusReported, this,
            [&early](const VpnStatus &s) { early << s.stage(); }, Qt::QueuedConnection);

        // Two equal reports in a row are published to show that neither is merged away.
        delegate.publish(VpnStatus(VpnStage::connecting));
        delegate.publish(VpnStatus(VpnStage::connecting));
        QVERIFY(early.isEmpty()); // not inside the step that produced them
        QCOMPARE(delegate.status().stage(), VpnStage::connecting);

        QList<VpnStage> late;
        connect(&delegate, &PlatformVpnDelegate::statusReported, this,
            [&late](const VpnStatus &s) { late << s.stage(); }, Qt::QueuedConnection);
        delegate.publish(VpnStatus(VpnStage::connected));
        // `QTRY_COMPARE` spins the event loop, so the queued deliveries arrive here: `early` gets
        // both `connecting` reports plus `connected`, while `late` subscribed after the first two
        // and gets only `connected`.
        QTRY_COMPARE(early.size(), 3);
        QCOMPARE(early, (QList<VpnStage> { VpnStage::connecting, VpnStage::connecting, VpnStage::connected }));
        QTRY_COMPARE(late, QList<VpnStage> { VpnStage::connected });

        delegate.dispose();
        delegate.publish(VpnStatus(VpnStage::error));
        // Waiting 20 ms gives any queued delivery time to arrive, so a count still at 3 shows the
        // publish after `dispose()` reached nobody.
        QTest::qWait(20);
        QCOMPARE(early.size(), 3);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestVpnStatus)
#include "tst_vpn_status.moc"
