/*
 * Tests the preparation of the core's configuration file: prepareCoreConfig on bytes and on text,
 * and the two text steps migrateSingboxConfig and applySelectedLocation. Table-driven slots write
 * JSON with ' for " through q() and compare the output with an expected text, where @API@ is
 * expanded by withApi into the controller object of CoreController::forThisRun(), and a null
 * expected means the input must come back byte for byte. Other slots check the run's controller
 * secret, excluded applications against a FakeCore that serves its controller over HTTP, and
 * captured inputs that first pass through the reader that hands the client its configuration.
 * capturedFiles relies on the rows of one source being adjacent, caching the reader's result in
 * m_source and m_config.
 */
#include "backend_fixture.h"
#include "config_service.h"
#include "core_config.h"
#include "coro_test.h"
#include "fake_core_process.h"
#include "http_exchange.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <optional>

using namespace varazoz;
using namespace varazoz::test;

using OptionalText = std::optional<QString>;

namespace {

// JSON in this file is written with ' for " (moc's scanner trips over raw string literals).
QByteArray q(const char *text)
{
    // Every single quote becomes a double quote, so a literal ' cannot appear in the JSON of this
    // file; an escaped quote inside a text is written \\' and comes out as \". Example:
    // q("{'a':'b'}") gives {"a":"b"}.
    return QByteArray(text).replace('\'', '"');
}

// Copies with the explicit size, so embedded NUL bytes and invalid UTF-8 reach prepareCoreConfig
// exactly as written rather than being cut or converted.
std::string bytes(const QByteArray &text)
{
    return { text.constData(), size_t(text.size()) };
}

// "@API@" in an expected text stands for the controller API object the client writes.
QByteArray withApi(QByteArray expected)
{
    return expected.replace(
        "@API@", "{\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"" + CoreController::forThisRun().secret.toUtf8() + "\"}");
}

// The preparation of every start on bytes, without a location.
QByteArray prepared(const QByteArray &input, const std::optional<std::string_view> &location = std::nullopt)
{
    // Uses the run's one controller so that the output matches the texts built by withApi; with no
    // location given, no selector is touched.
    return QByteArray::fromStdString(prepareCoreConfig(bytes(input), location, CoreController::forThisRun()));
}

// The inputs, locations and file contents under tests/data/core_config: the bytes that the client wrote to the
// core's configuration file for each input before its preparation was one pass, written down then.
const QString kCaptured = QStringLiteral(VARAZOZ_CORE_CONFIG_DATA);

// A missing capture stops the whole run with qFatal instead of failing one row, since every
// comparison of that data would be meaningless.
QByteArray readCaptured(const QString &name)
{
    QFile file(QDir(kCaptured).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Sources ending in .txt are served as plain text, all others as JSON.
PeerAnswer answerFor(const QString &source, const QByteArray &body)
{
    return source.endsWith(QLatin1String(".txt")) ? PeerAnswer::text(body) : PeerAnswer::json(body);
}

// The configuration text the client holds for a captured input: a backend answer read by ConfigService, a
// free-hour answer read by ApiClient, or a text as the cache hands it back.
std::optional<QString> configFor(const QString &source)
{
    // Sources under texts/ bypass the network reader and are returned as decoded UTF-8, as a
    // stored text would be.
    const QByteArray body = readCaptured(source);
    if (source.startsWith(QLatin1String("texts/")))
        return QString::fromUtf8(body);
    // A fresh fixture per call, so the scripted peer and storage of one input do not carry over to
    // the next.
    BackendFixture f;
    // Onboarding sources answer /app/onboard and are read through fetchOnboardConfig; a failed
    // fetch leaves the outer value absent, and an answer without a configuration leaves the inner
    // one empty, both giving nullopt.
    if (source.startsWith(QLatin1String("onboard/"))) {
        f.peer.script(QStringLiteral("/app/onboard"), { answerFor(source, body) });
        const auto outcome = run(f.api->fetchOnboardConfig(QStringLiteral("app-1-2")));
        if (!outcome.value || !*outcome.value)
            return std::nullopt;
        return (*outcome.value)->config;
    }
    // Every other source answers /app/config and is read by ConfigService with a token; nullopt
    // here means the service refused the answer, which capturedFiles reports as a failure.
    f.peer.script(QStringLiteral("/app/config"), { answerFor(source, body) });
    ConfigService service(f.api.get(), &f.storage);
    const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
    if (!outcome.value)
        return std::nullopt;
    return outcome.value->config();
}

} // namespace

// m_preferences keeps a private preferences folder alive for the test's lifetime; m_source and
// m_config cache the reader's result for the captured input currently being checked.
class TestCoreConfig : public QObject
{
    Q_OBJECT
    QTemporaryDir m_preferences;
    // Empty at the start, so the first captured row always triggers a read, as no source name is
    // empty.
    QString m_source;
    // nullopt both before the first read and after the reader refused an input; capturedFiles
    // tells the two apart through m_source.
    std::optional<QString> m_config;

private Q_SLOTS:
    // Runs before every other slot, so anything the tests store goes to a temporary folder named
    // for this test.
    void initTestCase() { usePrivatePreferences(m_preferences, QStringLiteral("tst_core_config")); }

    // Checks the form of the run's secret, that it is drawn once per process, and the fixed
    // address that every expected text in this file is built on.
    void secretIsHexDrawnOnce()
    {
        const CoreController &controller = CoreController::forThisRun();
        const QString secret = controller.secret;
        // Exactly 32 lowercase hexadecimal digits; the secret is printed when the match fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(secret).hasMatch(), qPrintable(secret));
        // A second call returning the same secret proves it is drawn once per run; withApi and
        // every captured expectation depend on that.
        QCOMPARE(CoreController::forThisRun().secret, secret);
        QCOMPARE(controller.address(), QStringLiteral("127.0.0.1:9090"));
    }

    // The adaptation for the desktop core, without a location. Every row runs on the byte form, where
    // "unchanged" means byte for byte.
    void migrate_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected"); // null: the input unchanged

        // Default-constructed, so isNull() is true; QByteArray("") in the empty-text row is empty
        // but not null, so that row's input is still compared with itself.
        const QByteArray same;
        // The first rows all come back unchanged: text that does not parse, a top level that is
        // not an object, content after the object, invalid UTF-8, and a number out of the reader's
        // range.
        QTest::newRow("not JSON") << QByteArray("{\"log\": {\"level\": \"info\"},") << same;
        QTest::newRow("empty text") << QByteArray("") << same;
        QTest::newRow("array at the top") << QByteArray(q(" [ {'log': {}} ] ")) << same;
        QTest::newRow("text at the top") << QByteArray(q("'{}'")) << same;
        QTest::newRow("null at the top") << QByteArray("null") << same;
        QTest::newRow("text after the object") << QByteArray(q("{'log': {}} {}")) << same;
        QTest::newRow("invalid UTF-8 inside a text") << QByteArray("{\"tag\": \"\xff\xfe\"}") << same;
        QTest::newRow("number too large for the reader") << QByteArray(q("{'n': 1e999}")) << same;
        // Copying and writing such a document would recurse once per level, far past the stack's end.
        QTest::newRow("nested 100000 deep")
            << QByteArray("{\"route\":") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}" << same;

        // A missing experimental member is appended after all others and holds only clash_api; the
        // blank inside the braces disappears, as output is always compact.
        QTest::newRow("empty object gains the controller at its end")
            << QByteArray("{ }") << QByteArray(q("{'experimental':{'clash_api':@API@}}"));
        // Whitespace goes, members keep their input order, and 1.5 is written back as 1.5.
        QTest::newRow("pretty input comes out compact, other members untouched")
            << QByteArray("{\n  \"outbounds\" : [ { \"type\" : \"direct\", \"tag\" : \"d\" } ],\n  \"n\" : 1.5 }")
            << QByteArray(q("{'outbounds':[{'type':'direct','tag':'d'}],'n':1.5,'experimental':{'clash_api':@API@}}"));
        // Inside experimental, cache_file is removed, clash_api is replaced whole in its position
        // before v2ray_api, and its default_mode member does not survive.
        QTest::newRow("clash_api replaced as a whole in its place, cache_file dropped")
            << QByteArray(q("{'experimental':{'cache_file':{'enabled':true},'clash_api':{'external_controller':'0.0.0."
                            "0:9090','secret':'old','default_mode':'rule'},'v2ray_api':{}},'route':{}}"))
            << QByteArray(q("{'experimental':{'clash_api':@API@,'v2ray_api':{}},'route':{}}"));
        // A non-object experimental is replaced in its own position; the empty log object also
        // shows the two log members added in the order disabled, then level.
        QTest::newRow("experimental that is not an object is replaced in place")
            << QByteArray(q("{'experimental':5,'log':{}}"))
            << QByteArray(q("{'experimental':{'clash_api':@API@},'log':{'disabled':false,'level':'warn'}}"));

        // Missing log members are appended after the existing ones, disabled before level.
        QTest::newRow("log: missing members go last, in order")
            << QByteArray(q("{'log':{'output':'box.log'}}"))
            << QByteArray(q(
                   "{'log':{'output':'box.log','disabled':false,'level':'warn'},'experimental':{'clash_api':@API@}}"));
        // Present members are overwritten where they stand, info becoming warn and true becoming
        // false, while timestamp is left alone.
        QTest::newRow("log: present members keep their place")
            << QByteArray(q("{'log':{'level':'info','disabled':true,'timestamp':true}}"))
            << QByteArray(
                   q("{'log':{'level':'warn','disabled':false,'timestamp':true},'experimental':{'clash_api':@API@}}"));
        // A log that is text is left as it is, while the controller is still added.
        QTest::newRow("log that is not an object stays")
            << QByteArray(q("{'log':'info'}")) << QByteArray(q("{'log':'info','experimental':{'clash_api':@API@}}"));

        // Server objects lose address_strategy and have strategy set to ipv4_only, added when
        // absent; the text server local is left; fakeip loses inet6_range; dns gains its own
        // strategy at its end.
        QTest::newRow("dns: IPv4 only everywhere")
            << QByteArray(q("{'dns':{'servers':[{'tag':'g','address':'tls://"
                            "8.8.8.8','address_strategy':'prefer_ipv6','strategy':'prefer_ipv6'},'local',{'tag':'l'}],'"
                            "fakeip':{'enabled':true,'inet4_range':'198.18.0.0/15','inet6_range':'fc00::/18'}}}"))
            << QByteArray(q(
                   "{'dns':{'servers':[{'tag':'g','address':'tls://"
                   "8.8.8.8','strategy':'ipv4_only'},'local',{'tag':'l','strategy':'ipv4_only'}],'fakeip':{'enabled':"
                   "true,'inet4_range':'198.18.0.0/15'},'strategy':'ipv4_only'},'experimental':{'clash_api':@API@}}"));
        // A servers member that is not a list and a fakeip that is not an object are left, while
        // the dns strategy is still overwritten in place.
        QTest::newRow("dns: servers and fakeip of other kinds stay")
            << QByteArray(q("{'dns':{'strategy':'prefer_ipv6','servers':{},'fakeip':[1]}}"))
            << QByteArray(
                   q("{'dns':{'strategy':'ipv4_only','servers':{},'fakeip':[1]},'experimental':{'clash_api':@API@}}"));
        QTest::newRow("dns that is not an object stays")
            << QByteArray(q("{'dns':[]}")) << QByteArray(q("{'dns':[],'experimental':{'clash_api':@API@}}"));

        // Both legacy members are removed and their texts gathered into a new address list
        // appended at the end of the inbound, IPv4 first; a mixed inbound keeps the IPv6 entry.
        QTest::newRow("legacy addresses of a mixed inbound become address, IPv6 kept")
            << QByteArray(q("{'inbounds':[{'type':'mixed','inet4_address':'172.19.0.1/30','inet6_address':'fdfe::1/"
                            "126','listen_port':2080}]}"))
            << QByteArray(q("{'inbounds':[{'type':'mixed','listen_port':2080,'address':['172.19.0.1/30','fdfe::1/"
                            "126']}],'experimental':{'clash_api':@API@}}"));
        // For an inbound of type tun the legacy IPv6 address is left out of the gathered list.
        QTest::newRow("legacy addresses of the tun inbound: IPv6 dropped")
            << QByteArray(q("{'inbounds':[{'type':'tun','inet4_address':'172.19.0.1/30','inet6_address':'fdfe::1/"
                            "126','mtu':9000}]}"))
            << QByteArray(q("{'inbounds':[{'type':'tun','mtu':9000,'address':['172.19.0.1/"
                            "30']}],'experimental':{'clash_api':@API@}}"));
        // An existing text address stays in its place and becomes the list's first item, followed
        // by the legacy texts in order; the number 7 and the object inet6_address contribute
        // nothing.
        QTest::newRow("legacy lists join a text address, non-text items dropped")
            << QByteArray(q("{'inbounds':[{'address':'10.0.0.1/30','type':'mixed','inet4_address':['10.0.1.1/"
                            "30',7,'10.0.2.1/30'],'inet6_address':{'x':1}}]}"))
            << QByteArray(q("{'inbounds':[{'address':['10.0.0.1/30','10.0.1.1/30','10.0.2.1/"
                            "30'],'type':'mixed'}],'experimental':{'clash_api':@API@}}"));
        // An address that is not text (here 42) is dropped and replaced by the list of legacy
        // texts, keeping its position.
        QTest::newRow("legacy addresses after an address of another kind")
            << QByteArray(q("{'inbounds':[{'address':42,'inet6_address':['fd00::1/64']}]}"))
            << QByteArray(q("{'inbounds':[{'address':['fd00::1/64']}],'experimental':{'clash_api':@API@}}"));
        // Legacy members holding null or no text are removed, and the existing address is left as
        // a plain text.
        QTest::newRow("legacy fields without a text are only removed")
            << QByteArray(
                   q("{'inbounds':[{'type':'tun','address':'10.0.0.1/30','inet4_address':null,'inet6_address':[1]}]}"))
            << QByteArray(
                   q("{'inbounds':[{'type':'tun','address':'10.0.0.1/30'}],'experimental':{'clash_api':@API@}}"));
        // On tun, a single IPv6 text address is removed together with its member.
        QTest::newRow("tun: a single IPv6 text address goes")
            << QByteArray(q("{'inbounds':[{'type':'tun','address':'fdfe::1/126','stack':'system'}]}"))
            << QByteArray(q("{'inbounds':[{'type':'tun','stack':'system'}],'experimental':{'clash_api':@API@}}"));
        // A single IPv4 text address on tun stays a text and is not turned into a list.
        QTest::newRow("tun: a single IPv4 text address stays a text")
            << QByteArray(q("{'inbounds':[{'type':'tun','address':'172.19.0.1/30'}]}"))
            << QByteArray(
                   q("{'inbounds':[{'type':'tun','address':'172.19.0.1/30'}],'experimental':{'clash_api':@API@}}"));
        // On tun, a list keeps only its IPv4 texts, dropping IPv6 texts and non-texts; a list left
        // empty stays as an empty list.
        QTest::newRow("tun: an address list keeps its IPv4 texts, may end up empty")
            << QByteArray(q("{'inbounds':[{'type':'tun','address':['fdfe::1/126',5,'172.19.0.1/"
                            "30']},{'type':'tun','address':['fd00::1/64']}]}"))
            << QByteArray(q("{'inbounds':[{'type':'tun','address':['172.19.0.1/"
                            "30']},{'type':'tun','address':[]}],'experimental':{'clash_api':@API@}}"));
        // The type is compared exactly: TUN in capitals is not tun, so its IPv6 list stays, as
        // does the mixed inbound's ::1.
        QTest::newRow("other inbounds keep IPv6 addresses exactly")
            << QByteArray(q("{'inbounds':[{'type':'mixed','address':'::1'},{'type':'TUN','address':['fd00::1/64']}]}"))
            << QByteArray(q("{'inbounds':[{'type':'mixed','address':'::1'},{'type':'TUN','address':['fd00::1/"
                            "64']}],'experimental':{'clash_api':@API@}}"));
        // sniff, sniff_override_destination, platform and override_android_vpn are removed from
        // every inbound object; a text entry such as 'skip' is passed over unchanged.
        QTest::newRow("sniff and the other options leave every inbound object")
            << QByteArray(q("{'inbounds':[{'type':'mixed','sniff':true,'sniff_override_destination':true,'tag':'m'},'"
                            "skip',{'type':'tun','platform':{'http_proxy':{}},'override_android_vpn':true}]}"))
            << QByteArray(q("{'inbounds':[{'type':'mixed','tag':'m'},'skip',{'type':'tun'}],'experimental':{'clash_api'"
                            ":@API@}}"));
        // inbounds that are an object are left whole, sniff included.
        QTest::newRow("inbounds that are not a list stay")
            << QByteArray(q("{'inbounds':{'type':'tun','sniff':true}}"))
            << QByteArray(q("{'inbounds':{'type':'tun','sniff':true},'experimental':{'clash_api':@API@}}"));

        // Only override_android_vpn is removed from route; the other members keep their order.
        QTest::newRow("route loses override_android_vpn only")
            << QByteArray(q("{'route':{'override_android_vpn':true,'auto_detect_interface':true,'final':'proxy'}}"))
            << QByteArray(
                   q("{'route':{'auto_detect_interface':true,'final':'proxy'},'experimental':{'clash_api':@API@}}"));
        QTest::newRow("non-ASCII text and escapes survive")
            << QByteArray(q("{'outbounds':[{'tag':'Нидерланды 🇳🇱','x':'\\u00e9\\n\\'q\\''}]}"))
            << QByteArray(
                   q("{'outbounds':[{'tag':'Нидерланды 🇳🇱','x':'é\\n\\'q\\''}],'experimental':{'clash_api':@API@}}"));
    }
    void migrate()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // A null expected compares the output with the input itself, byte for byte; otherwise the
        // expected text gets the controller expanded.
        QCOMPARE(prepared(input), expected.isNull() ? input : withApi(expected));
    }

    // The controller settings go in as given, escaped as JSON text.
    void controllerSettingsAsGiven()
    {
        // An unusual port and a secret with a quote and a backslash: the address is written as
        // host:port and the secret escaped as \" and \\; cache_file goes and clash_api alone is
        // left.
        const CoreController controller { QStringLiteral("127.0.0.1"), 19090, QStringLiteral("se\"cr\\et") };
        const std::string out
            = prepareCoreConfig(bytes(q("{'experimental':{'cache_file':{}}}")), std::nullopt, controller);
        QCOMPARE(QByteArray::fromStdString(out),
            q("{'experimental':{'clash_api':{'external_controller':'127.0.0.1:19090','secret':'se\\'cr\\\\et'}}}"));
    }

    // A configuration as the backend hands it out, end to end: what changes, and that every member
    // keeps its place.
    void migrateBackendConfiguration()
    {
        // A pretty-printed configuration exercising every adaptation at once: log, dns servers, a
        // tun inbound with legacy addresses and removed options, route, and an old clash_api
        // beside cache_file.
        const QByteArray input
            = q("{\n"
                "  'log': {'level': 'info', 'timestamp': true},\n"
                "  'dns': {\n"
                "    'servers': [\n"
                "      {'tag': 'remote', 'address': 'https://1.1.1.1/dns-query', 'address_strategy': 'prefer_ipv4', "
                "'detour': 'proxy'},\n"
                "      {'tag': 'local', 'address': 'local', 'strategy': 'prefer_ipv6'}\n"
                "    ],\n"
                "    'final': 'remote'\n"
                "  },\n"
                "  'inbounds': [\n"
                "    {'type': 'tun', 'tag': 'tun-in', 'inet4_address': '172.19.0.1/30', 'inet6_address': "
                "'fdfe:dcba:9876::1/126',\n"
                "     'auto_route': true, 'sniff': true, 'platform': {'http_proxy': {'enabled': true}}}\n"
                "  ],\n"
                "  'outbounds': [\n"
                "    {'type': 'selector', 'tag': 'proxy', 'outbounds': ['auto', 'nl-1'], 'default': 'auto'},\n"
                "    {'type': 'urltest', 'tag': 'auto', 'outbounds': ['nl-1']},\n"
                "    {'type': 'vless', 'tag': 'nl-1', 'server': '203.0.113.7', 'server_port': 443, 'uuid': 'u'},\n"
                "    {'type': 'direct', 'tag': 'direct'}\n"
                "  ],\n"
                "  'route': {'final': 'proxy', 'override_android_vpn': true, 'auto_detect_interface': true},\n"
                "  'experimental': {'cache_file': {'enabled': true}, 'clash_api': {'external_controller': "
                "'127.0.0.1:9091'}}\n"
                "}");
        // Every member keeps its position; only the adapted values change, and members added by
        // the adaptation sit at the end of their objects.
        const QByteArray expected = withApi(
            q("{'log':{'level':'warn','timestamp':true,'disabled':false},"
              "'dns':{'servers':[{'tag':'remote','address':'https://1.1.1.1/"
              "dns-query','detour':'proxy','strategy':'ipv4_only'},"
              "{'tag':'local','address':'local','strategy':'ipv4_only'}],'final':'remote','strategy':'ipv4_only'},"
              "'inbounds':[{'type':'tun','tag':'tun-in','auto_route':true,'address':['172.19.0.1/30']}],"
              "'outbounds':[{'type':'selector','tag':'proxy','outbounds':['auto','nl-1'],'default':'auto'},"
              "{'type':'urltest','tag':'auto','outbounds':['nl-1']},"
              "{'type':'vless','tag':'nl-1','server':'203.0.113.7','server_port':443,'uuid':'u'},"
              "{'type':'direct','tag':'direct'}],"
              "'route':{'final':'proxy','auto_detect_interface':true},"
              "'experimental':{'clash_api':@API@}}"));
        QCOMPARE(prepared(input), expected);
        // The text form gives the same, and migrating twice changes nothing more.
        const QString once = migrateSingboxConfig(QString::fromUtf8(input));
        // The text form's UTF-8 must equal the byte form's output exactly.
        QCOMPARE(once.toUtf8(), expected);
        QCOMPARE(migrateSingboxConfig(once), once);
    }

    void textFormHandsBackTheSameText()
    {
        // An unparseable text comes back as the identical QString from both text functions, with
        // or without a location.
        const QString broken = QStringLiteral("{\"tag\": \"Нидерланды\",");
        QCOMPARE(migrateSingboxConfig(broken), broken);
        QCOMPARE(varazoz::applySelectedLocation(broken, QStringLiteral("x")), broken);
        // The tag is a member of the first selector's list, so default is appended with the same
        // non-ASCII text.
        const QString tagged
            = QString::fromUtf8(q("{'outbounds':[{'type':'selector','outbounds':['Нидерланды 🇳🇱']}]}"));
        QCOMPARE(varazoz::applySelectedLocation(tagged, QStringLiteral("Нидерланды 🇳🇱")),
            QString::fromUtf8(
                q("{'outbounds':[{'type':'selector','outbounds':['Нидерланды 🇳🇱'],'default':'Нидерланды 🇳🇱'}]}")));
    }

    void applySelectedLocation_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<OptionalText>("tag");
        QTest::addColumn<QByteArray>("expected"); // null: the input unchanged

        // Pretty-printed, so a compact result shows that the document was re-encoded rather than
        // handed back.
        const QByteArray pretty
            = q("{ 'outbounds': [ {'type': 'selector', 'tag': 'proxy', 'outbounds': ['auto', 'de-1']} ] }");
        const QByteArray same;
        // No tag, an empty tag or a tag of blanks returns the input untouched, not even
        // re-encoded.
        QTest::newRow("no tag (automatic choice)") << pretty << OptionalText() << same;
        QTest::newRow("empty tag") << pretty << OptionalText(QString()) << same;
        QTest::newRow("tag of blanks") << pretty << OptionalText(QStringLiteral(" \t ")) << same;
        // Text that does not parse, a top level that is not an object, and a first selector whose
        // outbounds are not a list also return the input untouched.
        QTest::newRow("not JSON") << QByteArray("{\"outbounds\": [") << OptionalText(QStringLiteral("de-1")) << same;
        QTest::newRow("array at the top")
            << QByteArray(q("[{'type': 'selector'}]")) << OptionalText(QStringLiteral("de-1")) << same;
        QTest::newRow("first selector's outbounds not a list")
            << QByteArray(q("{ 'outbounds': [ {'type': 'selector', 'outbounds': 'de-1'} ] }"))
            << OptionalText(QStringLiteral("de-1")) << same;

        // A tag found among the members is added as default, at the end of the selector.
        QTest::newRow("member: default added last")
            << pretty << OptionalText(QStringLiteral("de-1"))
            << QByteArray(
                   q("{'outbounds':[{'type':'selector','tag':'proxy','outbounds':['auto','de-1'],'default':'de-1'}]}"));
        // An existing default is overwritten where it stands, before type.
        QTest::newRow("member: default replaced in its place")
            << QByteArray(q("{'outbounds':[{'default':'auto','type':'selector','outbounds':['auto','de-1']}]}"))
            << OptionalText(QStringLiteral("de-1"))
            << QByteArray(q("{'outbounds':[{'default':'de-1','type':'selector','outbounds':['auto','de-1']}]}"));
        // A tag that is no member sets nothing, yet the document comes out compact: unlike the
        // untouched rows, it was parsed and written again.
        QTest::newRow("not a member: re-encoded, same content")
            << pretty << OptionalText(QStringLiteral("fi-1"))
            << QByteArray(q("{'outbounds':[{'type':'selector','tag':'proxy','outbounds':['auto','de-1']}]}"));
        // The blanks around the tag are kept when comparing, so nothing matches; unlike the
        // blanks-only row the text is still re-encoded.
        QTest::newRow("tag is compared untrimmed")
            << pretty << OptionalText(QStringLiteral(" de-1 "))
            << QByteArray(q("{'outbounds':[{'type':'selector','tag':'proxy','outbounds':['auto','de-1']}]}"));
        // Only the first selector is considered, so a tag listed only in the second sets nothing.
        QTest::newRow("member of the second selector only: nothing set")
            << QByteArray(
                   q("{'outbounds':[{'type':'selector','outbounds':['a']},{'type':'selector','outbounds':['b']}]}"))
            << OptionalText(QStringLiteral("b"))
            << QByteArray(
                   q("{'outbounds':[{'type':'selector','outbounds':['a']},{'type':'selector','outbounds':['b']}]}"));
        // The text 'selector' and the type Selector are passed over; the first object whose type
        // is exactly selector gets the default.
        QTest::newRow("type compared exactly, non-objects skipped")
            << QByteArray(q("{'outbounds':['selector',{'type':'Selector','outbounds':['b']},{'type':'selector','"
                            "outbounds':['b']}]}"))
            << OptionalText(QStringLiteral("b"))
            << QByteArray(q("{'outbounds':['selector',{'type':'Selector','outbounds':['b']},{'type':'selector','"
                            "outbounds':['b'],'default':'b'}]}"));
        // Members are compared in their text form: the number 7 matches the tag "7", and the
        // default is written as the text '7'.
        QTest::newRow("members in their text form")
            << QByteArray(q("{'outbounds':[{'type':'selector','outbounds':[7,'b']}]}"))
            << OptionalText(QStringLiteral("7"))
            << QByteArray(q("{'outbounds':[{'type':'selector','outbounds':[7,'b'],'default':'7'}]}"));
        // A first selector without outbounds still ends the search, having no members, even though
        // the second lists the tag.
        QTest::newRow("first selector without outbounds: no members")
            << QByteArray(q("{'outbounds':[{'type':'selector'},{'type':'selector','outbounds':['b']}]}"))
            << OptionalText(QStringLiteral("b"))
            << QByteArray(q("{'outbounds':[{'type':'selector'},{'type':'selector','outbounds':['b']}]}"));
        // With outbounds not a list there is no selector, and the document is only re-encoded.
        QTest::newRow("no selector at all")
            << QByteArray(q("{ 'outbounds': {'type': 'selector'} }")) << OptionalText(QStringLiteral("b"))
            << QByteArray(q("{'outbounds':{'type':'selector'}}"));
    }
    void applySelectedLocation()
    {
        QFETCH(QByteArray, input);
        QFETCH(OptionalText, tag);
        QFETCH(QByteArray, expected);
        const QString located = varazoz::applySelectedLocation(QString::fromUtf8(input), tag);
        // A null expected means the text must come back as given.
        QCOMPARE(located, QString::fromUtf8(expected.isNull() ? input : expected));
        // The one preparation of a start gives what the two steps give one after the other, on text and on bytes.
        const QByteArray twoSteps = migrateSingboxConfig(located).toUtf8();
        // The text overload of prepareCoreConfig with the tag must equal migrateSingboxConfig
        // applied after applySelectedLocation.
        QCOMPARE(QByteArray::fromStdString(
                     prepareCoreConfig(QString::fromUtf8(input), tag, CoreController::forThisRun())),
            twoSteps);
        // The bytes live in a named string so that the string_view handed to prepared stays valid;
        // when there is no tag nullopt is passed and the empty string is unused.
        const std::string tagBytes = tag ? tag->toStdString() : std::string();
        QCOMPARE(prepared(input, tag ? std::optional<std::string_view>(tagBytes) : std::nullopt), twoSteps);
    }

    // Applications outside the tunnel: one rule ahead of the configuration's own, to a direct outbound.
    void excludedApps_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("apps");
        QTest::addColumn<QByteArray>("expected");

        // A configuration with no direct outbound and one rule of its own, which must keep its
        // place after the added rule.
        const QByteArray withRules = q("{'outbounds':[{'type':'vless','tag':'a'}],"
                                       "'route':{'rules':[{'ip_is_private':true,'outbound':'a'}],'final':'a'}}");
        // The direct outbound added when the configuration has no usable one.
        const QByteArray added = q("{'type':'direct','tag':'varazoz-direct'}");
        const QByteArray ownRule = q("{'ip_is_private':true,'outbound':'a'}");

        // With no applications nothing is added: no outbound and no rule.
        QTest::newRow("none") << withRules << QStringList()
                              << q("{'outbounds':[{'type':'vless','tag':'a'}],'route':{'rules':[") + ownRule
                + q("],'final':'a'},'experimental':{'clash_api':@API@}}");
        // One application adds the direct outbound at the end of outbounds and a process_path rule
        // ahead of the configuration's own rules.
        QTest::newRow("one") << withRules << QStringList { QStringLiteral("/usr/bin/curl") }
                             << q("{'outbounds':[{'type':'vless','tag':'a'},") + added
                + q("],'route':{'rules':[{'process_path':['/usr/bin/curl'],'outbound':'varazoz-direct'},") + ownRule
                + q("],'final':'a'},'experimental':{'clash_api':@API@}}");
        // Several applications share one rule, their paths in the given order.
        QTest::newRow("several")
            << withRules
            << QStringList { QStringLiteral("/opt/app/run"), QStringLiteral("/usr/bin/curl"),
                   QStringLiteral("/usr/bin/firefox") }
            << q("{'outbounds':[{'type':'vless','tag':'a'},") + added
                + q("],'route':{'rules':[{'process_path':['/opt/app/run','/usr/bin/curl','/usr/bin/firefox'],"
                    "'outbound':'varazoz-direct'},")
                + ownRule + q("],'final':'a'},'experimental':{'clash_api':@API@}}");
        // Text goes out as UTF-8, a backslash and a quote escaped.
        QTest::newRow("spaces, backslashes, Cyrillic and CJK")
            << withRules
            << QStringList { QStringLiteral("/home/u/Мои программы/Телеграм"), QStringLiteral("/opt/微信/WeChat App"),
                   QStringLiteral("C:\\Program Files\\Game \"Q\"\\game.exe") }
            << q("{'outbounds':[{'type':'vless','tag':'a'},") + added + q("],'route':{'rules':[{'process_path':[")
                + QStringLiteral("\"/home/u/Мои программы/Телеграм\",\"/opt/微信/WeChat App\",").toUtf8()
                + q("'C:\\\\Program Files\\\\Game \\'Q\\'\\\\game.exe'")
                + q("],'outbound':'varazoz-direct'},") + ownRule + q("],'final':'a'},'experimental':{'clash_api':@API@}}");
        // An existing direct outbound with a text tag is used instead of adding one, the first of
        // them (bypass) rather than direct; the new rule goes to the front of the present list.
        QTest::newRow("a direct outbound and a rule list already there")
            << q("{'outbounds':[{'type':'selector','tag':'s','outbounds':['a']},{'type':'vless','tag':'a'},"
                 "{'type':'direct','tag':'bypass'},{'type':'direct','tag':'direct'}],"
                 "'route':{'rules':[{'protocol':'dns','action':'hijack-dns'}]}}")
            << QStringList { QStringLiteral("/usr/bin/curl") }
            << q("{'outbounds':[{'type':'selector','tag':'s','outbounds':['a']},{'type':'vless','tag':'a'},"
                 "{'type':'direct','tag':'bypass'},{'type':'direct','tag':'direct'}],"
                 "'route':{'rules':[{'process_path':['/usr/bin/curl'],'outbound':'bypass'},"
                 "{'protocol':'dns','action':'hijack-dns'}]},'experimental':{'clash_api':@API@}}");
        // Direct outbounds without a usable tag do not count; the added tag avoids outbound and endpoint tags.
        QTest::newRow("the added tag is taken")
            << q("{'outbounds':[{'type':'direct'},{'type':'direct','tag':7},{'type':'direct','tag':''},"
                 "{'type':'block','tag':'varazoz-direct'}],'endpoints':[{'type':'wireguard','tag':'varazoz-direct-2'}],"
                 "'route':{'rules':[]}}")
            << QStringList { QStringLiteral("/usr/bin/curl") }
            << q("{'outbounds':[{'type':'direct'},{'type':'direct','tag':7},{'type':'direct','tag':''},"
                 "{'type':'block','tag':'varazoz-direct'},{'type':'direct','tag':'varazoz-direct-3'}],"
                 "'endpoints':[{'type':'wireguard','tag':'varazoz-direct-2'}],"
                 "'route':{'rules':[{'process_path':['/usr/bin/curl'],'outbound':'varazoz-direct-3'}]},"
                 "'experimental':{'clash_api':@API@}}");
        // Without a route, a route holding the rule is appended at the end of the document, after
        // experimental; the existing direct outbound is used, and log is still adapted.
        QTest::newRow("no route section")
            << q("{'log':{'level':'info'},'outbounds':[{'type':'direct','tag':'direct'}]}")
            << QStringList { QStringLiteral("/usr/bin/curl") }
            << q("{'log':{'level':'warn','disabled':false},'outbounds':[{'type':'direct','tag':'direct'}],"
                 "'experimental':{'clash_api':@API@},"
                 "'route':{'rules':[{'process_path':['/usr/bin/curl'],'outbound':'direct'}]}}");
        // A route without rules gains a rules list at its end, and override_android_vpn is still
        // removed.
        QTest::newRow("a route without rules")
            << q("{'outbounds':[{'type':'vless','tag':'a'}],'route':{'final':'a','override_android_vpn':true}}")
            << QStringList { QStringLiteral("/usr/bin/curl") }
            << q("{'outbounds':[{'type':'vless','tag':'a'},") + added
                + q("],'route':{'final':'a','rules':[{'process_path':['/usr/bin/curl'],'outbound':'varazoz-direct'}]},"
                    "'experimental':{'clash_api':@API@}}");
        // From an empty object the controller comes first, then a new outbounds list with the
        // added outbound, then the route.
        QTest::newRow("no outbounds") << q("{}") << QStringList { QStringLiteral("/usr/bin/curl") }
                                      << q("{'experimental':{'clash_api':@API@},'outbounds':[") + added
                + q("],'route':{'rules':[{'process_path':['/usr/bin/curl'],'outbound':'varazoz-direct'}]}}");

        // A part of the wrong type: the applications are left out, the rest is prepared as always.
        const QStringList curl { QStringLiteral("/usr/bin/curl") };
        // Each of these rows gives the same output as without applications, with log, experimental
        // and the rest prepared as usual.
        QTest::newRow("route is a list") << q("{'log':{},'outbounds':[{'type':'direct','tag':'d'}],'route':[]}") << curl
                                         << q("{'log':{'disabled':false,'level':'warn'},'outbounds':[{'type':'direct',"
                                              "'tag':'d'}],'route':[],'experimental':{'clash_api':@API@}}");
        QTest::newRow("route is text") << q("{'route':'x'}") << curl
                                       << q("{'route':'x','experimental':{'clash_api':@API@}}");
        QTest::newRow("rules is an object")
            << q("{'outbounds':[{'type':'direct','tag':'d'}],'route':{'rules':{'outbound':'d'}}}") << curl
            << q("{'outbounds':[{'type':'direct','tag':'d'}],'route':{'rules':{'outbound':'d'}},"
                 "'experimental':{'clash_api':@API@}}");
        QTest::newRow("outbounds is an object")
            << q("{'outbounds':{'type':'direct','tag':'d'},'route':{'rules':[]}}") << curl
            << q("{'outbounds':{'type':'direct','tag':'d'},'route':{'rules':[]},'experimental':{'clash_api':@API@}}");
        QTest::newRow("outbounds is null") << q("{'outbounds':null}") << curl
                                           << q("{'outbounds':null,'experimental':{'clash_api':@API@}}");
    }
    void excludedApps()
    {
        // Both the byte and the text overload must produce the same expected bytes.
        QFETCH(QByteArray, input);
        QFETCH(QStringList, apps);
        QFETCH(QByteArray, expected);
        const CoreController &controller = CoreController::forThisRun();
        QCOMPARE(QByteArray::fromStdString(prepareCoreConfig(bytes(input), std::nullopt, controller, apps)),
            withApi(expected));
        QCOMPARE(QByteArray::fromStdString(prepareCoreConfig(QString::fromUtf8(input), std::nullopt, controller, apps)),
            withApi(expected));
    }

    // The stand-in core starts on a prepared configuration with applications outside the tunnel and serves its
    // controller: the chosen location holds, and the added direct outbound is no location.
    void coreAcceptsExcludedApps()
    {
        // The fake core's default configuration, whose last outbound is removed so that no direct
        // outbound remains.
        nlohmann::ordered_json config = defaultConfig();
        auto &outbounds = config["outbounds"];
        outbounds.erase(outbounds.end() - 1); // no direct outbound of its own
        // Route is replaced by a single rule of its own to kPlain, which the added rule must come
        // ahead of.
        config["route"] = { { "rules", nlohmann::ordered_json::array({ { { "ip_is_private", true },
                                                                           { "outbound", kPlain.toStdString() } } }) } };
        // kFrankfurt is selected together with two paths, one holding Cyrillic and a blank.
        const std::string file = prepareCoreConfig(QString::fromStdString(config.dump()), kFrankfurt,
            CoreController::forThisRun(),
            { QStringLiteral("/home/u/Мои программы/app"), QStringLiteral("/usr/bin/curl") });
        const auto document = nlohmann::ordered_json::parse(file);
        // Two rules: the added process_path rule and the configuration's own.
        QCOMPARE(document["route"]["rules"].size(), size_t(2));

        // The fake core starts on the prepared document; start reports why it failed through
        // error.
        FakeCore core({}, document);
        QString error;
        QVERIFY2(core.start(&error), qPrintable(error));
        // Asks the core's controller for one proxy, or for the whole list when the name is empty,
        // authorised with the run's secret; the body is parsed without exceptions.
        const auto entry = [&](const QByteArray &name) {
            HttpRequest request;
            request.port = core.port();
            request.target = name.isEmpty() ? QByteArray("/proxies") : "/proxies/" + name;
            request.headers = { { "Authorization", "Bearer " + CoreController::forThisRun().secret.toUtf8() } };
            const HttpAnswer answer = QCoro::waitFor(HttpExchange::run(request));
            return nlohmann::ordered_json::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
        };
        // The added outbound is served as a proxy of type Direct.
        QCOMPARE(entry("varazoz-direct").value("type", ""), std::string("Direct"));
        // The selector named by this percent-encoded path reports kFrankfurt as its current
        // choice, so the location held.
        QCOMPARE(entry("Main%20%2F%20Select%20%F0%9F%8C%8D").value("now", ""), kFrankfurt.toStdString());
        const auto all = entry("")["proxies"]["GLOBAL"]["all"];
        QVERIFY2(all.is_array() && all.size() == 5, all.dump().c_str()); // the two groups and the three nodes
        // The added direct outbound must not appear among the global group's members.
        for (const auto &member : all)
            QVERIFY(member != "varazoz-direct");
    }

    // Byte for byte what the client wrote before the preparation was one pass: each captured input (a
    // backend answer, a free-hour answer, a stored text) with each captured location, through the reader
    // that hands the client its configuration and then the preparation of a start.
    void capturedFiles_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<OptionalText>("tag");
        QTest::addColumn<QString>("expected");
        // The manifest lists every case as a source, a tag or null, and the name of the expected
        // file.
        const QByteArray manifest = readCaptured(QStringLiteral("cases.json"));
        const nlohmann::ordered_json cases = nlohmann::ordered_json::parse(manifest.constBegin(), manifest.constEnd());
        // More than 100 cases, so an empty or cut manifest fails instead of passing with few rows.
        QVERIFY(cases.size() > 100);
        for (const auto &entry : cases) {
            const QString source = QString::fromStdString(entry["source"].get<std::string>());
            // A null tag means no location was chosen.
            const OptionalText tag = entry["tag"].is_null()
                ? OptionalText()
                : OptionalText(QString::fromStdString(entry["tag"].get<std::string>()));
            const QString expected = QString::fromStdString(entry["expected"].get<std::string>());
            // Each row is named by its expected file.
            QTest::newRow(qPrintable(expected)) << source << tag << expected;
        }
    }
    void capturedFiles()
    {
        QFETCH(QString, source);
        QFETCH(OptionalText, tag);
        QFETCH(QString, expected);
        // The reader's result is fetched once per input: the rows of one input follow each other.
        if (source != m_source) {
            m_source = source;
            m_config = configFor(source);
        }
        // An input the reader refused fails every row of that source.
        QVERIFY2(m_config, "the client refused the input");
        const QByteArray file
            = QByteArray::fromStdString(prepareCoreConfig(*m_config, tag, CoreController::forThisRun()));
        // The captured files hold a placeholder for the secret, replaced by this run's secret
        // before comparing.
        QCOMPARE(file, readCaptured(expected).replace("@CONTROLLER_SECRET@", CoreController::forThisRun().secret.toUtf8()));
    }
};

// Runs the test class without a GUI application.
VARAZOZ_TEST_GUILESS_MAIN(TestCoreConfig)
#include "tst_core_config.moc"
