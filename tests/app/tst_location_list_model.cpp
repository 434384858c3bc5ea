// The location picker's rows: the grouping by country, the roles the rows show, a list that did not change
// keeping its rows, and delays that change only the rows whose delay changed, also when they come from the
// node measurement itself.
#include "location_list_model.h"
#include "node_pings.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace varazoz;

namespace {

const QList<ServerLocation> kLocations {
    ServerLocation(QStringLiteral("de-frankfurt"), QStringLiteral("Germany (Frankfurt)"), QStringLiteral("Frankfurt am Main"),
        QStringLiteral("🇩🇪")),
    ServerLocation(QStringLiteral("nl-amsterdam"), QStringLiteral("Netherlands"), QStringLiteral("Amsterdam"), QStringLiteral("🇳🇱")),
    ServerLocation(QStringLiteral("de-berlin"), QStringLiteral("Germany (Berlin)"), QString(), QStringLiteral("🇩🇪")),
    ServerLocation(QStringLiteral("kz-almaty"), QStringLiteral("Kazakhstan"), QString()),
    ServerLocation(QStringLiteral("de-munich"), QStringLiteral(" Germany  (Munich) "), QString()),
};
// kLocations as the rows list them.
const QStringList kRowTags { QStringLiteral("de-frankfurt"), QStringLiteral("de-berlin"), QStringLiteral("de-munich"),
    QStringLiteral("nl-amsterdam"), QStringLiteral("kz-almaty") };

QVariant roleValue(const LocationListModel &model, int row, LocationListModel::Role role)
{
    return model.data(model.index(row), role);
}

// The rows named in each dataChanged, and whether each concerned the delay alone.
QStringList changedTags(const LocationListModel &model, const QSignalSpy &spy)
{
    QStringList tags;
    for (const QList<QVariant> &signal : spy) {
        const auto from = signal.at(0).toModelIndex();
        const auto to = signal.at(1).toModelIndex();
        const auto roles = signal.at(2).value<QList<int>>();
        for (int row = from.row(); row <= to.row(); ++row)
            tags << roleValue(model, row, LocationListModel::TagRole).toString()
                    + (roles == QList<int> { LocationListModel::DelayRole } ? QString() : QStringLiteral("(other roles)"));
    }
    return tags;
}

} // namespace

class TestLocationListModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Grouped by the country without its qualifier (blanks around it do not count), groups in the order they
    // first appear; each row with its texts, its location and, before any measurement, no delay.
    void rowsAndRoles()
    {
        LocationListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy counts(&model, &LocationListModel::countChanged);
        model.setLocations(kLocations);

        QCOMPARE(model.rowCount(), int(kLocations.size()));
        QCOMPARE(counts.size(), 1);
        QCOMPARE(model.tags(), kRowTags);
        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.value(LocationListModel::TagRole), QByteArray("tag"));
        QCOMPARE(names.value(LocationListModel::CountryRole), QByteArray("country"));
        QCOMPARE(names.value(LocationListModel::CityRole), QByteArray("city"));
        QCOMPARE(names.value(LocationListModel::FlagRole), QByteArray("flag"));
        QCOMPARE(names.value(LocationListModel::LocationRole), QByteArray("location"));
        QCOMPARE(names.value(LocationListModel::DelayRole), QByteArray("delay"));

        // The title keeps the country as the backend wrote it.
        QCOMPARE(roleValue(model, 0, LocationListModel::CountryRole).toString(), QStringLiteral("Germany (Frankfurt)"));
        QCOMPARE(roleValue(model, 0, LocationListModel::CityRole).toString(), QStringLiteral("Frankfurt am Main"));
        QCOMPARE(roleValue(model, 0, LocationListModel::FlagRole).toString(), QStringLiteral("🇩🇪"));
        QCOMPARE(roleValue(model, 2, LocationListModel::CountryRole).toString(), QStringLiteral(" Germany  (Munich) "));
        QCOMPARE(roleValue(model, 4, LocationListModel::FlagRole).toString(), ServerLocation::kDefaultFlag);
        const QVariant location = roleValue(model, 1, LocationListModel::LocationRole);
        QCOMPARE(location.metaType(), QMetaType::fromType<ServerLocation>());
        QCOMPARE(location.value<ServerLocation>().tag(), QStringLiteral("de-berlin"));
        for (int row = 0; row < model.rowCount(); ++row)
            QVERIFY(!roleValue(model, row, LocationListModel::DelayRole).isValid());

        model.setLocations({});
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(counts.size(), 2);
    }

    // The configuration is published again and again with the same locations: the rows stay (no reset, the
    // list keeps its delegates and focus); any changed field, or another order, replaces them.
    void unchangedLocationsKeepTheRows()
    {
        LocationListModel model;
        model.setLocations(kLocations);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &LocationListModel::locationsChanged);
        model.setLocations(kLocations);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 0);

        QList<ServerLocation> renamed = kLocations;
        renamed[3] = ServerLocation(QStringLiteral("kz-almaty"), QStringLiteral("Kazakhstan"), QStringLiteral("Almaty"));
        model.setLocations(renamed);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(roleValue(model, 4, LocationListModel::CityRole).toString(), QStringLiteral("Almaty"));

        QList<ServerLocation> reordered = renamed;
        reordered.move(1, 0);
        model.setLocations(reordered);
        QCOMPARE(resets.size(), 2);
        QCOMPARE(model.tags().first(), QStringLiteral("nl-amsterdam"));
        QCOMPARE(changes.size(), 2);
    }

    // Each new map changes the rows whose delay appeared, went, or took another value, and no other row.
    void delayUpdatesChangeTheirRowsOnly_data()
    {
        QTest::addColumn<QVariantMap>("before");
        QTest::addColumn<QVariantMap>("after");
        QTest::addColumn<QStringList>("changed");

        const QVariantMap none;
        const QVariantMap two { { "de-berlin", 120 }, { "kz-almaty", -1 } };
        QTest::newRow("first answer") << none << QVariantMap { { "de-berlin", 120 } } << QStringList { "de-berlin" };
        QTest::newRow("next answer") << QVariantMap { { "de-berlin", 120 } } << two << QStringList { "kz-almaty" };
        QTest::newRow("same map again") << two << two << QStringList {};
        QTest::newRow("value changes") << two << QVariantMap { { "de-berlin", 121 }, { "kz-almaty", -1 } }
                                       << QStringList { "de-berlin" };
        QTest::newRow("failed becomes a delay") << two << QVariantMap { { "de-berlin", 120 }, { "kz-almaty", 0 } }
                                                << QStringList { "kz-almaty" };
        QTest::newRow("cleared for a new run") << two << none << QStringList { "de-berlin", "kz-almaty" };
        QTest::newRow("tag of no row") << none << QVariantMap { { "us-new-york", 50 } } << QStringList {};
    }
    void delayUpdatesChangeTheirRowsOnly()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QVariantMap, after);
        QFETCH(QStringList, changed);
        const auto toMap = [](const QVariantMap &map) {
            QMap<QString, int> delays;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                delays.insert(it.key(), it.value().toInt());
            return delays;
        };

        LocationListModel model;
        model.setLocations(kLocations);
        model.setDelays(toMap(before));
        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        model.setDelays(toMap(after));
        QCOMPARE(changedTags(model, spy), changed);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString tag = roleValue(model, row, LocationListModel::TagRole).toString();
            QCOMPARE(roleValue(model, row, LocationListModel::DelayRole), after.value(tag));
        }
    }

    // Following the measurement itself: a run clears the map and every answer fills in its own row (here
    // without a core, each node fails at once); rows come first, delays already known show at once.
    void followsTheMeasurement()
    {
        NodePings pings(nullptr);
        pings.requestPingAll({ QStringLiteral("de-berlin") });
        LocationListModel model;
        model.setPings(&pings);
        model.setLocations(kLocations);
        QCOMPARE(roleValue(model, 1, LocationListModel::DelayRole), QVariant(NodePings::kFailed));

        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        pings.requestPingAll({ QStringLiteral("kz-almaty"), QStringLiteral("de-frankfurt") });
        // Cleared (Berlin), then Almaty, then Frankfurt.
        QCOMPARE(changedTags(model, spy), QStringList({ "de-berlin", "kz-almaty", "de-frankfurt" }));
        QCOMPARE(roleValue(model, 0, LocationListModel::DelayRole), QVariant(NodePings::kFailed));
        QVERIFY(!roleValue(model, 1, LocationListModel::DelayRole).isValid());

        // Without a source the delays go.
        spy.clear();
        model.setPings(nullptr);
        QCOMPARE(changedTags(model, spy), QStringList({ "de-frankfurt", "kz-almaty" }));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestLocationListModel)
#include "tst_location_list_model.moc"
