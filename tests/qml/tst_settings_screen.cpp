#include "client_fixture.h"

#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;

class TestSettingsScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void probe()
    {
        ClientFixture client;
        client.signIn();
        QVERIFY(client.start());
        const bool ok = client.waitForScreen(QStringLiteral("HomeScreen"));
        qWarning() << "screen" << client.currentScreenName() << client.stackDepth();
        QVERIFY(ok);
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
