// The home screen: its pieces on given values (the connect control in every stage and language, the status
// line and location row, the subscription banner's forms), and the whole screen on the real client with
// the stand-in backend and core (connected on the automatic choice, the error line, the connection check).
#include "client_fixture.h"
#include "connection_check.h"
#include "display_format.h"
#include "subscription.h"
#include "test_main.h"
#include "wine.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QSignalSpy>

#include <cmath>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

bool closeColour(QColor a, QColor b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

const QColor kBrandBlue(0x2E, 0x6B, 0xFF);
const QColor kTeal(0x00, 0xC2, 0xA8);
const QColor kAmber(0xFF, 0xB0, 0x20);
const QColor kWarningRed(0xFF, 0x4D, 0x5E);

const ServerLocation kFrankfurt(QStringLiteral("de-frankfurt"), QStringLiteral("Germany (Frankfurt)"),
    QStringLiteral("Frankfurt am Main"), QStringLiteral("🇩🇪"));
const ServerLocation kAmsterdam(
    QStringLiteral("nl-amsterdam"), QStringLiteral("Netherlands"), QStringLiteral("Amsterdam"), QStringLiteral("🇳🇱"));

} // namespace

class TestHomeScreen : public QObject
{
    Q_OBJECT

    // One client whose window hosts the pieces under test.
    std::unique_ptr<ClientFixture> m_host;

    void setLanguage(const QString &language) { m_host->context()->localization()->setLocale(language); }

    // The signed-in client on its home screen.
    static Timing quietTiming()
    {
        Timing timing = Timing {}.scaled(10);
        timing.healthInterval = std::chrono::hours(1); // no health probe spoils a scripted /ip
        // A disconnect with the stand-in core takes about 1.7 s here, longer than the shrunken stop waits: keep
        // the real ones, so that the engine ends the core by terminating it, as it does in the client.
        timing.stopAfterTerminate = std::chrono::seconds(3);
        timing.stopAfterKill = std::chrono::seconds(2);
        return timing;
    }

    static bool connect(ClientFixture &client)
    {
        client.click(client.find(QStringLiteral("connectButton")));
        return QTest::qWaitFor(
            [&] { return client.context()->vpnController()->stage() == VpnStage::connected; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_host = std::make_unique<ClientFixture>();
        QVERIFY(m_host->start());
    }
    void cleanupTestCase() { m_host.reset(); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }
    void cleanup()
    {
        m_host->removePieces();
        setLanguage({});
    }

    // The connect control in every stage: colour (after its 300 ms change), content and label, in the three
    // languages.
    void connectControl_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<VpnStage>("stage");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("content"); // the power symbol's form, or "ring"

        const struct
        {
            VpnStage stage;
            QColor colour;
            QString content;
            QStringList labels; // en, ru, zh
        } stages[] = {
            { VpnStage::disconnected, kBrandBlue, QStringLiteral("power"),
                { QStringLiteral("Connect"), QStringLiteral("Подключить"), QStringLiteral("连接") } },
            { VpnStage::connecting, kAmber, QStringLiteral("ring"),
                { QStringLiteral("Connecting…"), QStringLiteral("Подключение…"), QStringLiteral("连接中…") } },
            { VpnStage::connected, kTeal, QStringLiteral("powerSolid"),
                { QStringLiteral("Connected"), QStringLiteral("Подключено"), QStringLiteral("已连接") } },
            { VpnStage::reconnecting, kAmber, QStringLiteral("ring"),
                { QStringLiteral("Reconnecting…"), QStringLiteral("Переподключение…"),
                    QStringLiteral("重新连接中…") } },
            { VpnStage::error, kWarningRed, QStringLiteral("power"),
                { QStringLiteral("Error"), QStringLiteral("Ошибка"), QStringLiteral("错误") } },
        };
        const QStringList languages { QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("zh") };
        for (const auto &row : stages) {
            for (int i = 0; i < languages.size(); ++i) {
                QTest::addRow("%s %s", qPrintable(stageName(row.stage)), qPrintable(languages[i]))
                    << languages[i] << row.stage << row.labels[i] << row.colour << row.content;
            }
        }
    }
    void connectControl()
    {
        QFETCH(QString, language);
        QFETCH(VpnStage, stage);
        QFETCH(QString, label);
        QFETCH(QColor, colour);
        QFETCH(QString, content);

        setLanguage(language);
        QQuickItem *button = m_host->addPiece("ConnectButton { x: 110; y: 110 }");
        QVERIFY(button);
        button->setProperty("stage", QVariant::fromValue(stage));
        QCOMPARE(text(button->findChild<QQuickItem *>(QStringLiteral("connectLabel"))), label);
        QCOMPARE(accessibleName(button), label);
        QTRY_COMPARE(button->property("stageColor").value<QColor>(), colour);

        auto *ring = button->findChild<QQuickItem *>(QStringLiteral("connectProgress"));
        auto *power = button->findChild<QQuickItem *>(QStringLiteral("powerIcon"));
        QCOMPARE(ring->isVisible(), content == QLatin1String("ring"));
        QCOMPARE(ring->property("running").toBool(), content == QLatin1String("ring"));
        QCOMPARE(power->isVisible(), content != QLatin1String("ring"));
        if (content != QLatin1String("ring"))
            QCOMPARE(power->property("name").toString(), content);

        // What is on screen: inside the circle, left of its centre, the stage colour (slightly shaded).
        const QPoint probe = button->mapToScene(QPointF(button->width() * 0.22, button->height() * 0.5)).toPoint();
        QColor seen;
        QTRY_VERIFY2(closeColour(seen = m_host->window()->grabWindow().pixelColor(probe), colour, 40),
            qPrintable(seen.name() + QStringLiteral(" vs ") + colour.name()));

        // The glow: just outside the circle the stage colour shows through at about a fifth, and it has faded
        // into the background 42 px out.
        {
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            const QImage shot = m_host->window()->grabWindow();
            const QColor rim = shot.pixelColor((centre + QPointF(-116, 0)).toPoint());
            const QColor beyond = shot.pixelColor((centre + QPointF(-152, 0)).toPoint());
            const QColor behind = shot.pixelColor((centre + QPointF(-200, -200)).toPoint());
            const auto mix = [](const QColor &a, const QColor &b, double t) {
                return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                    float(a.greenF() + (b.greenF() - a.greenF()) * t), float(a.blueF() + (b.blueF() - a.blueF()) * t));
            };
            QVERIFY2(closeColour(rim, mix(behind, colour, 0.21), 24),
                qPrintable(QStringLiteral("rim %1, background %2").arg(rim.name(), behind.name())));
            QVERIFY2(closeColour(beyond, behind, 8),
                qPrintable(QStringLiteral("42 px out %1, background %2").arg(beyond.name(), behind.name())));
        }

        // The label stays inside the circle in every language, and reads at 3:1 at least against the fill
        // right beside it (large text).
        if (runningUnderWine())
            QSKIP(kWineFonts);
        auto *labelItem = button->findChild<QQuickItem *>(QStringLiteral("connectLabel"));
        const qreal inkWidth = labelItem->property("contentWidth").toReal();
        const qreal inkLeft = (labelItem->width() - inkWidth) / 2;
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        for (const QPointF corner : { QPointF(inkLeft, 0), QPointF(inkLeft + inkWidth, 0),
                 QPointF(inkLeft, labelItem->height()), QPointF(inkLeft + inkWidth, labelItem->height()) }) {
            const QPointF offset = labelItem->mapToScene(corner) - centre;
            QVERIFY2(
                std::hypot(offset.x(), offset.y()) <= 110, qPrintable(label + QStringLiteral(" leaves the circle")));
        }
        const QPoint beside = labelItem->mapToScene(QPointF(inkLeft - 4, labelItem->height() / 2)).toPoint();
        const QColor fill = m_host->window()->grabWindow().pixelColor(beside);
        const QColor ink = labelItem->property("color").value<QColor>();
        QVERIFY2(contrast(ink, fill) >= 3.0,
            qPrintable(
                QStringLiteral("%1 on %2: %3:1").arg(ink.name(), fill.name()).arg(contrast(ink, fill), 0, 'f', 2)));

        // A screen reader hears what a press does.
        if (language == QLatin1String("en")) {
            const QString does = stage == VpnStage::connected ? QStringLiteral("Press to disconnect")
                : stage == VpnStage::connecting || stage == VpnStage::reconnecting
                ? QStringLiteral("Press to cancel the connection")
                : QStringLiteral("Press to connect");
            QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description), does);
        }
    }

    // A press anywhere on the control, in any stage, asks for the toggle (it is never disabled).
    void connectControlIsNeverDisabled()
    {
        QQuickItem *button
            = m_host->addPiece("ConnectButton { x: 110; y: 110; property int presses: 0; onClicked: presses++ }");
        for (VpnStage stage : { VpnStage::disconnected, VpnStage::connecting, VpnStage::connected,
                 VpnStage::reconnecting, VpnStage::error }) {
            button->setProperty("stage", QVariant::fromValue(stage));
            QVERIFY(button->isEnabled());
        }
        m_host->click(button);
        QCOMPARE(button->property("presses").toInt(), 1);
    }

    // The status line and the location row: the chosen location wins over the automatic node; the
    // automatic node shows only while connected.
    void statusAndLocation_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<VpnStage>("stage");
        QTest::addColumn<QVariant>("chosen");
        QTest::addColumn<QVariant>("autoNode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("line"); // "" when there is no location line
        QTest::addColumn<QString>("row");

        const QVariant none;
        const QVariant frankfurt = QVariant::fromValue(kFrankfurt);
        const QVariant amsterdam = QVariant::fromValue(kAmsterdam);
        const QVariant placeholder = QVariant::fromValue(ServerLocation::placeholder(QStringLiteral("x-node")));
        QTest::newRow("disconnected, automatic")
            << "en" << VpnStage::disconnected << none << none << "You are not protected"
            << ""
            << "Auto (best node)";
        QTest::newRow("connected, before the first answer")
            << "en" << VpnStage::connected << none << none << "Connection protected"
            << ""
            << "Auto (best node)";
        QTest::newRow("connected on the automatic node")
            << "en" << VpnStage::connected << none << frankfurt << "Connection protected"
            << "🇩🇪 Germany · Frankfurt"
            << "Auto (best node) · 🇩🇪 Germany · Frankfurt";
        QTest::newRow("connected, chosen wins over the automatic node")
            << "en" << VpnStage::connected << amsterdam << frankfurt << "Connection protected"
            << "🇳🇱 Netherlands"
            << "🇳🇱 Netherlands";
        QTest::newRow("chosen while disconnected")
            << "en" << VpnStage::disconnected << amsterdam << none << "You are not protected"
            << ""
            << "🇳🇱 Netherlands";
        QTest::newRow("reconnecting hides the automatic node")
            << "en" << VpnStage::reconnecting << none << frankfurt << "You are not protected"
            << ""
            << "Auto (best node)";
        QTest::newRow("node outside the list")
            << "en" << VpnStage::connected << none << placeholder << "Connection protected"
            << "🌐 x-node"
            << "Auto (best node) · 🌐 x-node";
        QTest::newRow("Russian") << "ru" << VpnStage::connected << none << frankfurt << "Соединение защищено"
                                 << "🇩🇪 Germany · Frankfurt"
                                 << "Авто (лучшая нода) · 🇩🇪 Germany · Frankfurt";
        QTest::newRow("Chinese") << "zh" << VpnStage::error << none << none << "您未受保护"
                                 << ""
                                 << "自动（最佳节点）";
    }
    void statusAndLocation()
    {
        QFETCH(QString, language);
        QFETCH(VpnStage, stage);
        QFETCH(QVariant, chosen);
        QFETCH(QVariant, autoNode);
        QFETCH(QString, status);
        QFETCH(QString, line);
        QFETCH(QString, row);

        setLanguage(language);
        QQuickItem *statusLine = m_host->addPiece("StatusLine { width: 400 }");
        QQuickItem *tile = m_host->addPiece("LocationTile { width: 400; y: 200 }");
        for (QQuickItem *item : { statusLine, tile }) {
            item->setProperty("stage", QVariant::fromValue(stage));
            item->setProperty("chosen", chosen);
            item->setProperty("autoNode", autoNode);
        }
        auto *statusText = statusLine->findChild<QQuickItem *>(QStringLiteral("statusText"));
        auto *locationLine = statusLine->findChild<QQuickItem *>(QStringLiteral("statusLocation"));
        QCOMPARE(text(statusText), status);
        QCOMPARE(statusText->property("color").value<QColor>() == kTeal, stage == VpnStage::connected);
        QCOMPARE(locationLine->isVisible(), !line.isEmpty());
        if (!line.isEmpty())
            QCOMPARE(text(locationLine), line);
        QCOMPARE(text(tile->findChild<QQuickItem *>(QStringLiteral("locationSubtitle"))), row);
        QVERIFY(accessibleName(tile).endsWith(row));
    }

    // The banner's forms: loading, failed (with the failure's text), and the loaded subscription (expired or
    // active, with the end date in the active language and the days left).
    void banner_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("active");
        QTest::addColumn<qint64>("endsInSeconds"); // 0: no end
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle"); // "%date" stands for the formatted end date
        QTest::addColumn<QString>("icon"); // "" for the progress ring
        QTest::addColumn<QString>("renew"); // "filled", "text" or ""

        QTest::newRow("loading") << "en"
                                 << "loading"
                                 << "" << false << 0ll << ""
                                 << "Checking subscription…"
                                 << ""
                                 << ""
                                 << "";
        QTest::newRow("failed") << "ru"
                                << "failed"
                                << "Нет связи с сервером" << false << 0ll << ""
                                << "Не удалось получить подписку"
                                << "Нет связи с сервером"
                                << "error"
                                << "";
        QTest::newRow("inactive, end still ahead") << "en"
                                                   << "loaded"
                                                   << "" << false << 5 * 86400ll << "Premium"
                                                   << "Subscription expired"
                                                   << "Renew access in the bot"
                                                   << "lockClock"
                                                   << "filled";
        QTest::newRow("active, end passed") << "en"
                                            << "loaded"
                                            << "" << true << -3600ll << "Premium"
                                            << "Subscription expired"
                                            << "Renew access in the bot"
                                            << "lockClock"
                                            << "filled";
        QTest::newRow("inactive, no end") << "zh"
                                          << "loaded"
                                          << "" << false << 0ll << ""
                                          << "订阅已过期"
                                          << ""
                                          << "lockClock"
                                          << "filled";
        QTest::newRow("active, no end, plan") << "en"
                                              << "loaded"
                                              << "" << true << 0ll << "Premium"
                                              << "Premium"
                                              << ""
                                              << "shieldCheck"
                                              << "text";
        QTest::newRow("active, no end, no plan") << "ru"
                                                 << "loaded"
                                                 << "" << true << 0ll << ""
                                                 << "Подписка активна"
                                                 << ""
                                                 << "shieldCheck"
                                                 << "text";
        QTest::newRow("36 hours left") << "en"
                                       << "loaded"
                                       << "" << true << 36 * 3600ll << ""
                                       << "Subscription active"
                                       << "Valid until %date · 1 days left"
                                       << "shieldCheck"
                                       << "text";
        QTest::newRow("ends within the day") << "ru"
                                             << "loaded"
                                             << "" << true << 2 * 3600ll << "Premium"
                                             << "Premium"
                                             << "Действует до %date · осталось 0 дн."
                                             << "shieldCheck"
                                             << "text";
        QTest::newRow("ten days left") << "zh"
                                       << "loaded"
                                       << "" << true << 10 * 86400ll + 3600 << "Premium"
                                       << "Premium"
                                       << "有效期至 %date · 剩余 10 天"
                                       << "shieldCheck"
                                       << "text";
    }
    void banner()
    {
        QFETCH(QString, language);
        QFETCH(QString, form);
        QFETCH(QString, failure);
        QFETCH(bool, active);
        QFETCH(qint64, endsInSeconds);
        QFETCH(QString, plan);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, icon);
        QFETCH(QString, renew);

        setLanguage(language);
        QQuickItem *banner = m_host->addPiece("SubscriptionBanner { width: 400 }");
        std::optional<QDateTime> end;
        if (endsInSeconds != 0)
            end = QDateTime::currentDateTime().addSecs(endsInSeconds);
        banner->setProperty("failure", failure);
        banner->setProperty("subscription",
            form == QLatin1String("loaded") ? QVariant::fromValue(Subscription(active, end, plan, {}, {}))
                                            : QVariant());
        banner->setProperty("form", form);

        subtitle.replace(QStringLiteral("%date"), end ? DisplayFormat::shortDate(*end, language) : QString());
        QCOMPARE(text(banner->findChild<QQuickItem *>(QStringLiteral("bannerTitle"))), title);
        auto *subtitleItem = banner->findChild<QQuickItem *>(QStringLiteral("bannerSubtitle"));
        QCOMPARE(text(subtitleItem), subtitle);
        QCOMPARE(subtitleItem->isVisible(), !subtitle.isEmpty());
        auto *iconItem = banner->findChild<QQuickItem *>(QStringLiteral("bannerIcon"));
        auto *ring = banner->findChild<QQuickItem *>(QStringLiteral("bannerProgress"));
        QCOMPARE(ring->isVisible(), icon.isEmpty());
        QCOMPARE(iconItem->isVisible(), !icon.isEmpty());
        if (!icon.isEmpty()) {
            QCOMPARE(iconItem->property("name").toString(), icon);
            const QColor expected = icon == QLatin1String("shieldCheck") ? kTeal : kWarningRed;
            QCOMPARE(iconItem->property("color").value<QColor>(), expected);
        }
        QCOMPARE(banner->findChild<QQuickItem *>(QStringLiteral("renewButton"))->isVisible(),
            renew == QLatin1String("filled"));
        QCOMPARE(banner->findChild<QQuickItem *>(QStringLiteral("renewTextButton"))->isVisible(),
            renew == QLatin1String("text"));
    }

    // An end that passes while the screen is open turns the banner to the expired form by itself.
    void bannerExpiresWhileShown()
    {
        QQuickItem *banner = m_host->addPiece("SubscriptionBanner { width: 400 }");
        const QDateTime end = QDateTime::currentDateTime().addMSecs(1200);
        banner->setProperty("subscription", QVariant::fromValue(Subscription(true, end, QString(), {}, {})));
        banner->setProperty("form", QStringLiteral("loaded"));
        auto *title = banner->findChild<QQuickItem *>(QStringLiteral("bannerTitle"));
        QCOMPARE(text(title), QStringLiteral("Subscription active"));
        QVERIFY(text(banner->findChild<QQuickItem *>(QStringLiteral("bannerSubtitle"))).endsWith(u"· 0 days left"));
        QTRY_COMPARE_WITH_TIMEOUT(text(title), QStringLiteral("Subscription expired"), 4000);
        QCOMPARE(text(banner->findChild<QQuickItem *>(QStringLiteral("bannerSubtitle"))),
            QStringLiteral("Renew access in the bot"));
    }

    // The whole screen on the real client: the subscription from the backend, the connect control starting
    // a connection, and the error line in `error` only.
    void homeWithTheBackend()
    {
        LinkRecorder links;
        ClientFixture client;
        QVERIFY(client.startSignedIn());
        auto *title = client.find(QStringLiteral("bannerTitle"));
        QTRY_COMPARE(text(title), QStringLiteral("Premium"));
        // The demo subscription ends 30 days after the stand-in started.
        QVERIFY2(text(client.find(QStringLiteral("bannerSubtitle"))).endsWith(u" · 29 days left"),
            qPrintable(text(client.find(QStringLiteral("bannerSubtitle")))));
        client.click(client.find(QStringLiteral("renewTextButton")));
        QTRY_COMPARE(links.opened, QList<QUrl> { kTestBotUrl });

        auto *errorLine = client.find(QStringLiteral("errorLine"));
        QVERIFY(!errorLine->isVisible());
        QVERIFY(!client.find(QStringLiteral("checkLoader"))->property("active").toBool());
        // No core is installed here: the attempt ends in `error` with the engine's own text under the control.
        client.click(client.find(QStringLiteral("connectButton")));
        QTRY_COMPARE(client.context()->vpnController()->stage(), VpnStage::error);
        QTRY_VERIFY(errorLine->isVisible());
        // The engine's outcome reads in the interface language, its value kept, and again in the new one when
        // the language changes while it shows.
        const QString platform = corePlatformWord();
        QCOMPARE(client.context()->vpnController()->error(), Outcome(Outcome::Code::coreNotFound, { platform }));
        QCOMPARE(text(errorLine),
            QStringLiteral("sing-box binary not found (assets/bin/%1/). See NEEDED_FROM_OWNER.md").arg(platform));
        QCOMPARE(text(client.find(QStringLiteral("connectLabel"))), QStringLiteral("Error"));
        client.context()->localization()->setLocale(QStringLiteral("ru"));
        QCOMPARE(text(errorLine),
            QStringLiteral("sing-box бинарь не найден (assets/bin/%1/). См. NEEDED_FROM_OWNER.md").arg(platform));
        QCOMPARE(text(client.find(QStringLiteral("connectLabel"))), QStringLiteral("Ошибка"));
        client.context()->localization()->setLocale(QStringLiteral("zh"));
        QCOMPARE(text(errorLine),
            QStringLiteral("未找到 sing-box 程序（assets/bin/%1/）。参见 NEEDED_FROM_OWNER.md").arg(platform));
        QCOMPARE(accessibleName(errorLine), text(errorLine));
    }

    void bannerShowsAFailedLoad()
    {
        ClientFixture client({ .language = QStringLiteral("zh") });
        QVERIFY(client.backend.start());
        QVERIFY(client.backend.script({ { "/app/config", { { "status", 500 } } } }));
        QVERIFY(client.startSignedIn());
        QTRY_COMPARE(text(client.find(QStringLiteral("bannerTitle"))), QStringLiteral("无法加载订阅"));
        QCOMPARE(text(client.find(QStringLiteral("bannerSubtitle"))), QStringLiteral("无法连接服务器"));
    }

    // The services' outcomes read in the interface language, Russian in the client's own Russian words, and
    // the error under the control is announced to a screen reader when it appears.
    void serviceMessagesInTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expired");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Subscription expired");
        QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("订阅已过期");
        QTest::newRow("ru") << QStringLiteral("ru") << QStringLiteral("Подписка истекла");
    }
    void serviceMessagesInTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, expired);
        ClientFixture client({ .language = language });
        QVERIFY(client.backend.start());
        QVERIFY(client.backend.script({ { "/app/config", { { "status", 402 } } } }));
        QVERIFY(client.startSignedIn());
        QTRY_COMPARE(text(client.find(QStringLiteral("bannerSubtitle"))), expired);

        AlertRecorder alerts;
        QQuickItem *errorLine = client.find(QStringLiteral("errorLine"));
        client.click(client.find(QStringLiteral("connectButton")));
        QTRY_COMPARE(client.context()->vpnController()->stage(), VpnStage::error);
        QCOMPARE(client.context()->vpnController()->error(), Outcome(Outcome::Code::subscriptionExpired));
        QTRY_COMPARE(text(errorLine), expired);
        QCOMPARE(accessibleName(errorLine), expired);
        QTRY_VERIFY(alerts.contains(errorLine));
        QVERIFY(!alerts.contains(client.find(QStringLiteral("statusText"))));
    }

    // Connected on the automatic choice: protected, through the automatic group's node; the connection check
    // gives its three verdicts in their colours.
    void connectedAndTheConnectionCheck()
    {
        ClientFixture client({ .withCore = true, .timing = quietTiming() });
        QVERIFY(client.startSignedIn());
        QVERIFY(connect(client));
        QCOMPARE(text(client.find(QStringLiteral("statusText"))), QStringLiteral("Connection protected"));
        QTRY_COMPARE(text(client.find(QStringLiteral("statusLocation"))), QStringLiteral("🇩🇪 Germany · Frankfurt"));
        QCOMPARE(text(client.find(QStringLiteral("locationSubtitle"))),
            QStringLiteral("Auto (best node) · 🇩🇪 Germany · Frankfurt"));
        QCOMPARE(text(client.find(QStringLiteral("connectLabel"))), QStringLiteral("Connected"));
        QVERIFY(!client.find(QStringLiteral("errorLine"))->isVisible());
        // The exit address the connection's own check learnt shows at once, before any check by the user.
        QTRY_COMPARE(
            text(client.find(QStringLiteral("statusSession"))), QStringLiteral("Exit IP 127.0.0.11 · Up for 0 min"));

        struct Case
        {
            ordered_json script;
            QString title;
            QColor colour;
            QRegularExpression body;
        };
        const Case cases[] = {
            { ordered_json::object(), QStringLiteral("✅ Protected"), kTeal,
                QRegularExpression(
                    QStringLiteral("^Traffic goes through the VPN.\nExit IP \\(node\\): 127\\.0\\.0\\.11\n"
                                   "Ping: \\d+ ms$")) },
            { { { "/ip", { { "body", { { "ip", "203.0.113.9" } } }, { "content_type", "text/plain" } } } },
                QStringLiteral("⚠️ Traffic outside VPN"), kWarningRed,
                QRegularExpression(
                    QStringLiteral("^External IP: 203\\.0\\.113\\.9\nThis is not a VaraZOZ node — your "
                                   "connection is not protected\\. Turn off other VPNs and reconnect\\.$")) },
            { { { "/ip", { { "status", 500 } } } }, QStringLiteral("⚠️ No response"), kWarningRed,
                QRegularExpression(QStringLiteral("^The server is unreachable through the tunnel\\. Traffic may not be "
                                                  "going through the VPN — reconnect\\.$")) },
        };
        // The dialog takes the keyboard focus: the first verdict is closed with Escape, the second with Enter,
        // the third with "OK".
        int closedBy = 0;
        for (const Case &c : cases) {
            QVERIFY(
                client.backend.script(c.script.empty() ? ordered_json { { "/ip", ordered_json::array() } } : c.script));
            auto *check = client.find(QStringLiteral("checkConnectionButton"));
            QVERIFY(check);
            client.click(check);
            auto *dialog = client.find<QObject>(QStringLiteral("verdictDialog"));
            QVERIFY(dialog);
            QTRY_VERIFY(dialog->property("opened").toBool());
            auto *title = client.find<QQuickItem>(QStringLiteral("verdictTitle"));
            QCOMPARE(text(title), c.title);
            QCOMPARE(title->property("color").value<QColor>(), c.colour);
            const QString body = text(client.find<QQuickItem>(QStringLiteral("verdictBody")));
            QVERIFY2(c.body.match(body).hasMatch(), qPrintable(body));
            QVERIFY(check->isEnabled());
            switch (closedBy++) {
            case 0:
                QTest::keyClick(client.window(), Qt::Key_Escape);
                break;
            case 1:
                QTest::keyClick(client.window(), Qt::Key_Return);
                break;
            default:
                client.click(client.find<QQuickItem>(QStringLiteral("verdictOk")));
            }
            QTRY_VERIFY(!dialog->property("visible").toBool());
            QCOMPARE(client.currentScreenName(), QStringLiteral("HomeScreen"));
        }

        // The exit address of the last check that got an answer (the third got none) stays under the status.
        QTRY_COMPARE(
            text(client.find(QStringLiteral("statusSession"))), QStringLiteral("Exit IP 203.0.113.9 · Up for 0 min"));
    }

    // While a check runs the control is disabled with a ring and further presses start nothing; when the
    // connection drops meanwhile, the control goes and no verdict is shown.
    void checkInProgressAndRemoved()
    {
        Timing timing = quietTiming();
        timing.exitIpReceiveTimeout = std::chrono::seconds(3);
        ClientFixture client({ .withCore = true, .timing = timing });
        QVERIFY(client.startSignedIn());
        QVERIFY(connect(client));
        // The backend never answers: the check ends by its receive time-out, long after the control has gone.
        QVERIFY(client.backend.script({ { "/ip", { { "no_answer", true } } } }));
        const int before = client.backend.requests(QStringLiteral("/ip")).size();
        QElapsedTimer sinceCheck;
        QPointer<QQuickItem> check = client.find(QStringLiteral("checkConnectionButton"));
        client.click(check);
        sinceCheck.start();
        QTRY_VERIFY(!check->isEnabled());
        QVERIFY(check->property("busy").toBool());
        QTest::mouseClick(client.window(), Qt::LeftButton, Qt::NoModifier,
            check->mapToScene(QPointF(check->width() / 2, check->height() / 2)).toPoint());

        client.context()->vpnController()->requestDisconnect();
        QTRY_COMPARE(client.context()->vpnController()->stage(), VpnStage::disconnected);
        QTRY_VERIFY(check.isNull());
        QVERIFY2(sinceCheck.elapsed() < 2500, "the control went before the check could end");
        QTest::qWait(int(3500 - sinceCheck.elapsed())); // the check ends meanwhile
        QVERIFY(!client.find<QObject>(QStringLiteral("verdictDialog")));
        QCOMPARE(client.backend.requests(QStringLiteral("/ip")).size(), before + 1);
    }

    // The tunnel's checks keep failing, the repair restarts the core with a fresh configuration that the core
    // refuses, and from then on the backend answers directly: the screen shows the core's own line and never
    // says the connection is protected.
    void aRepairWhoseRestartFailsIsNotProtected()
    {
        ClientFixture client({ .withCore = true, .timing = Timing {}.scaled(10) });
        QVERIFY(client.backend.start());
        ordered_json refused = client.backend.demoAnswer(QStringLiteral("/app/config"));
        for (ordered_json &outbound : refused["config"]["outbounds"]) {
            if (outbound.value("type", "") == "selector")
                outbound["outbounds"].push_back("no-such-node");
        }
        QVERIFY(client.startSignedIn());
        // The connect's configuration, then only the refused one; the first five checks fail.
        QVERIFY(client.backend.script(
            { { "/app/config", ordered_json::array({ { { "times", 1 } }, { { "body", refused } } }) },
                { "/ip", ordered_json::array({ { { "status", 503 }, { "times", 5 } } }) } }));
        VpnController *vpn = client.context()->vpnController();
        client.click(client.find(QStringLiteral("connectButton")));
        QTRY_VERIFY_WITH_TIMEOUT(vpn->stage() == VpnStage::error, 30000);
        // Longer than the check delay and two health intervals: a check would have passed by now.
        QTest::qWait(
            int((3 * client.context()->timing().verifyDelay + 2 * client.context()->timing().healthInterval).count()));

        QCOMPARE(vpn->stage(), VpnStage::error);
        QCOMPARE(text(client.find(QStringLiteral("statusText"))), QStringLiteral("You are not protected"));
        QObject *errorLine = client.find(QStringLiteral("errorLine"));
        QVERIFY(errorLine->property("visible").toBool());
        QVERIFY2(text(errorLine).contains(QLatin1String("no-such-node")), qPrintable(text(errorLine)));
        QCOMPARE(text(client.find(QStringLiteral("connectLabel"))), QStringLiteral("Error"));
    }

    // A status error carried with `disconnected` (the end of the free hour) is not shown on this screen.
    void errorLineOnlyInTheErrorStage()
    {
        ClientFixture client({ .withCore = true, .timing = quietTiming() });
        QVERIFY(client.backend.start());
        ordered_json onboard = client.backend.demoAnswer(QStringLiteral("/app/onboard"));
        onboard["seconds_left"] = 0;
        QVERIFY(client.backend.script({ { "/app/onboard", { { "body", onboard } } } }));
        QVERIFY(client.startSignedIn());
        VpnController *vpn = client.context()->vpnController();
        vpn->requestConnectOnboard();
        QTRY_VERIFY_WITH_TIMEOUT(
            vpn->stage() == VpnStage::disconnected && vpn->error() == Outcome(Outcome::Code::freeHourOver), 10000);
        QVERIFY(!client.find(QStringLiteral("errorLine"))->isVisible());
        QCOMPARE(text(client.find(QStringLiteral("connectLabel"))), QStringLiteral("Connect"));
    }

    // Accessible names in the active language; keyboard focus walks the controls.
    void accessibleAndKeyboard()
    {
        ClientFixture client({ .language = QStringLiteral("zh") });
        QVERIFY(client.startSignedIn());
        QCOMPARE(accessibleName(client.find(QStringLiteral("settingsButton"))), QStringLiteral("设置"));
        QCOMPARE(accessibleName(client.find(QStringLiteral("connectButton"))), QStringLiteral("连接"));
        QCOMPARE(accessibleName(client.find(QStringLiteral("statusText"))), QStringLiteral("您未受保护"));
        QCOMPARE(accessibleName(client.find(QStringLiteral("locationTile"))), QStringLiteral("位置: 自动（最佳节点）"));
        QTRY_VERIFY(
            accessibleName(client.find(QStringLiteral("subscriptionBanner"))).startsWith(u"Premium. 有效期至 "));
        QCOMPARE(QAccessible::queryAccessibleInterface(client.find(QStringLiteral("connectButton")))
                     ->text(QAccessible::Description),
            QStringLiteral("按下以连接"));

        QQuickItem *connect = client.find(QStringLiteral("connectButton"));
        QList<QQuickItem *> seen;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(client.window(), Qt::Key_Tab);
            seen << client.window()->activeFocusItem();
        }
        QVERIFY(seen.contains(connect));
        // The banner is a stop of its own, so that a screen reader reads the subscription on the way.
        QVERIFY(seen.contains(client.find(QStringLiteral("subscriptionBanner"))));
        QVERIFY(seen.contains(client.find(QStringLiteral("settingsButton"))));
        QVERIFY(seen.contains(client.find(QStringLiteral("locationTile"))));
        // Space on the focused connect control toggles.
        connect->forceActiveFocus();
        QTest::keyClick(client.window(), Qt::Key_Space);
        QTRY_VERIFY(client.context()->vpnController()->wantConnected());
    }

    // At the minimum window size, connected after a check, in every language: every piece of the screen is
    // inside the window, none overlaps another, and the location row keeps the whole country (it wraps rather
    // than cutting it).
    void compactWindowConnected_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
        QTest::newRow("zh") << QStringLiteral("zh");
    }
    void compactWindowConnected()
    {
        if (runningUnderWine())
            QSKIP(kWineFonts);
        QFETCH(QString, language);
        ClientFixture client({ .language = language, .withCore = true, .timing = quietTiming() });
        QVERIFY(client.startSignedIn());
        client.window()->resize(360, 640);
        QVERIFY(connect(client));
        QTRY_VERIFY(!text(client.find(QStringLiteral("statusLocation"))).isEmpty());
        client.click(client.find(QStringLiteral("checkConnectionButton")));
        auto *dialog = client.find<QObject>(QStringLiteral("verdictDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(client.window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_VERIFY(text(client.find(QStringLiteral("statusSession"))).contains(u"127.0.0.11"));
        QTRY_VERIFY(text(client.find(QStringLiteral("locationSubtitle"))).contains(u"Germany · Frankfurt"));

        QCOMPARE(client.window()->size(), QSize(360, 640));
        const QRectF window(QPointF(0, 0), client.window()->size());
        const QStringList names { QStringLiteral("settingsButton"), QStringLiteral("subscriptionBanner"),
            QStringLiteral("connectButton"), QStringLiteral("statusText"), QStringLiteral("statusLocation"),
            QStringLiteral("statusSession"), QStringLiteral("checkConnectionButton"), QStringLiteral("locationTile") };
        QList<QRectF> rects;
        for (const QString &name : names) {
            QQuickItem *item = client.find(name);
            QVERIFY2(item && item->isVisible(), qPrintable(name));
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(window.contains(rect), qPrintable(name));
            for (int i = 0; i < rects.size(); ++i) {
                QVERIFY2(!rects[i].intersects(rect), qPrintable(names[i] + QStringLiteral(" overlaps ") + name));
            }
            rects << rect;
        }
        for (const char *label : { "locationSubtitle", "statusLocation", "statusSession", "statusText" }) {
            QQuickItem *item = client.find(QString::fromLatin1(label));
            QVERIFY2(!item->property("truncated").toBool(),
                qPrintable(QString::fromLatin1(label) + QStringLiteral(": ") + text(item)));
        }
    }

    // While connected, the line under the status: the exit address of the last check and the time the tunnel
    // has been up, in whole minutes; the text changes at the minute's turn and not before.
    void uptimeToTheMinute()
    {
        QQuickItem *line = m_host->addPiece("StatusLine { width: 360; stage: VpnStage.VpnStage.connected }");
        QVERIFY(line);
        QQuickItem *session = line->findChild<QQuickItem *>(QStringLiteral("statusSession"));
        const auto since = [&](qint64 secondsAgo) {
            line->setProperty("connectedSince", QDateTime::currentDateTime().addMSecs(-secondsAgo * 1000 - 300));
        };
        struct Case
        {
            qint64 secondsUp;
            QString language;
            QString ip;
            QString expected;
        };
        const Case cases[] = {
            { 0, QStringLiteral("en"), QString(), QStringLiteral("Up for 0 min") },
            { 3725, QStringLiteral("en"), QStringLiteral("10.1.2.3"),
                QStringLiteral("Exit IP 10.1.2.3 · Up for 1 h 02 min") },
            { 125, QStringLiteral("ru"), QStringLiteral("10.1.2.3"),
                QStringLiteral("IP выхода 10.1.2.3 · В сети 2 мин") },
            { 7200, QStringLiteral("zh"), QString(), QStringLiteral("已连接 2 小时 00 分钟") },
        };
        for (const Case &c : cases) {
            setLanguage(c.language);
            line->setProperty("exitIp", c.ip);
            since(c.secondsUp);
            QCOMPARE(text(session), c.expected);
        }
        setLanguage(QStringLiteral("en"));
        line->setProperty("exitIp", QString());

        // Half a second before the minute's turn: unchanged until it, then one minute more.
        line->setProperty("connectedSince", QDateTime::currentDateTime().addMSecs(-59500));
        QCOMPARE(text(session), QStringLiteral("Up for 0 min"));
        QSignalSpy changes(session, SIGNAL(textChanged(QString)));
        QTRY_COMPARE_WITH_TIMEOUT(text(session), QStringLiteral("Up for 1 min"), 3000);
        QCOMPARE(changes.size(), 1);

        // Not connected: no line and no timer running.
        line->setProperty("stage", QVariant::fromValue(VpnStage::disconnected));
        QVERIFY(!session->isVisible());
        int timers = 0;
        for (QObject *timer : line->findChildren<QObject *>()) {
            if (timer->inherits("QQmlTimer")) {
                ++timers;
                QVERIFY(!timer->property("running").toBool());
            }
        }
        QCOMPARE(timers, 1);
    }

    // Buttons show their texts as written, on the screens and in dialogs: nothing upper-cases them.
    void buttonTextsAsWritten()
    {
        QQuickItem *piece
            = m_host->addPiece("import QtQuick.Controls\n"
                               "Item { Button { objectName: \"plain\"; text: \"Later\"; flat: true }\n"
                               "  Dialog { objectName: \"dialog\"; parent: Overlay.overlay; visible: true\n"
                               "    footer: DialogButtonBox { Button { text: \"Download\" } } } }");
        QVERIFY(piece);
        auto *dialog = piece->findChild<QObject *>(QStringLiteral("dialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QList<QQuickItem *> all;
        collect(m_host->window()->contentItem(), all);
        int buttons = 0;
        for (QQuickItem *item : all) {
            if (!item->inherits("QQuickAbstractButton") || !item->isVisible())
                continue;
            ++buttons;
            QVERIFY2(item->property("font").value<QFont>().capitalization() != QFont::AllUppercase,
                qPrintable(item->objectName() + QStringLiteral(" ") + text(item)));
        }
        QVERIFY(buttons >= 2); // the two above at least
    }

    // The logo badge: the packaged image inside its rounded square, or the drawn stand-in in brand blue when
    // the image cannot be read; a soft brand-blue shadow below it either way.
    void logoBadge_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("packaged image") << QStringLiteral("qrc:/App/assets/logo.png") << true;
        QTest::newRow("unreadable image") << QStringLiteral("qrc:/App/assets/missing.png") << false;
    }
    void logoBadge()
    {
        QFETCH(QString, source);
        QFETCH(bool, loaded);
        QQuickItem *logo = m_host->addPiece(
            QStringLiteral("KiteLogo { x: 100; y: 100; size: 96; source: \"%1\" }").arg(source).toUtf8());
        QVERIFY(logo);
        QCOMPARE(logo->property("imageLoaded").toBool(), loaded);
        const auto at = [&](double fx, double fy) { return logo->mapToScene(QPointF(96 * fx, 96 * fy)).toPoint(); };
        // Inside the square, left of the middle (clear of the stand-in's symbol): the image's own colour there,
        // or brand blue.
        QColor expected = kBrandBlue;
        if (loaded) {
            const QImage packaged(QStringLiteral(":/App/assets/logo.png"));
            QVERIFY(!packaged.isNull());
            expected = packaged.pixelColor(int(packaged.width() * 0.12), packaged.height() / 2);
        }
        QColor seen;
        QTRY_VERIFY2(closeColour(seen = m_host->window()->grabWindow().pixelColor(at(0.12, 0.5)), expected, 24),
            qPrintable(seen.name() + QStringLiteral(" vs ") + expected.name()));
        // The shadow shows below the square and has faded out 0.4 x size further down.
        const QImage shot = m_host->window()->grabWindow();
        const QColor below = shot.pixelColor(at(0.5, 1.06));
        const QColor gone = shot.pixelColor(at(0.5, 1.5));
        QVERIFY2(below.blue() - gone.blue() >= 20, qPrintable(below.name() + QStringLiteral(" over ") + gone.name()));
        QVERIFY2(closeColour(gone, shot.pixelColor(at(-0.6, -0.6)), 6), qPrintable(gone.name()));
    }

    // Nothing animates while nothing changes: with the home screen settled, no frame is drawn.
    void idleHomeDrawsNoFrames()
    {
        ClientFixture client;
        QVERIFY(client.startSignedIn());
        QTRY_COMPARE(text(client.find(QStringLiteral("bannerTitle"))), QStringLiteral("Premium"));
        QTest::qWait(400); // the page transition and the banner's change have settled
        QSignalSpy frames(client.window(), &QQuickWindow::frameSwapped);
        QTest::qWait(1000);
        QCOMPARE(frames.size(), 0);
    }

    // A wait shows motion at a bounded frame rate: a renderer without vertical sync draws every frame an
    // animation asks for, as fast as it can, so a continuously animated indicator costs a whole core there.
    // The progress ring moves ten times a second and a change of stage costs a few frames, not one per
    // display refresh.
    void busyWaitsDrawFewFrames_data()
    {
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<QString>("stage"); // set after the piece settled; empty: none
        // A continuously animated indicator draws 60 frames a second or more; a loaded machine may delay the
        // ring's steps and a late frame of the piece's start, hence the margins.
        QTest::addColumn<int>("least");
        QTest::addColumn<int>("most");
        QTest::newRow("connecting") << QByteArray(
            "ConnectButton { x: 110; y: 110; stage: VpnStage.VpnStage.connecting }")
                                    << QString() << 1 << 14;
        QTest::newRow("connected: still")
            << QByteArray("ConnectButton { x: 110; y: 110; stage: VpnStage.VpnStage.connected }") << QString() << 0
            << 2;
        QTest::newRow("stage change") << QByteArray("ConnectButton { x: 110; y: 110 }") << QStringLiteral("connected")
                                      << 1 << 9;
        QTest::newRow("ring") << QByteArray("BusyRing { width: 28; height: 28 }") << QString() << 1 << 14;
        QTest::newRow("ring stopped") << QByteArray("BusyRing { width: 28; height: 28; running: false }") << QString()
                                      << 0 << 0;
        QTest::newRow("ring invisible") << QByteArray("BusyRing { width: 28; height: 28; visible: false }") << QString()
                                        << 0 << 0;
    }
    void busyWaitsDrawFewFrames()
    {
        QFETCH(QByteArray, piece);
        QFETCH(QString, stage);
        QFETCH(int, least);
        QFETCH(int, most);
        QQuickItem *item = m_host->addPiece(piece);
        QVERIFY(item);
        QTest::qWait(500); // the piece's first frames and colour change
        QSignalSpy frames(m_host->window(), &QQuickWindow::frameSwapped);
        if (stage == QLatin1String("connected"))
            item->setProperty("stage", QVariant::fromValue(VpnStage::connected));
        QTest::qWait(1000);
        QVERIFY2(frames.size() >= least && frames.size() <= most, qPrintable(QString::number(frames.size())));
    }

    // The ring stops while its window is hidden (closed to the tray) and goes on once it is shown again.
    void ringRestsInAHiddenWindow()
    {
        QQuickItem *ring = m_host->addPiece("BusyRing { width: 28; height: 28 }");
        QVERIFY(ring);
        QTRY_VERIFY(ring->property("step").toInt() > 0);
        m_host->window()->hide();
        const int step = ring->property("step").toInt();
        QTest::qWait(400);
        QCOMPARE(ring->property("step").toInt(), step);
        m_host->window()->show();
        QTRY_VERIFY(ring->property("step").toInt() != step);
    }
};

VARAZOZ_TEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
