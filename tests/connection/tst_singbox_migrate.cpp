/*
 * Checks the rewriting of configuration JSON and the setting of the selector's default through Qt
 * Test data-driven rows. Each row gives an input written with ' for " and an expected compact
 * text. In that text "@API@" is expanded by withApi, and a null expected means the output must
 * equal the input byte for byte. The byte forms get a std::string built by bytes(). Some tests
 * also feed the QString forms, which must agree with the byte forms. Because withApi reads
 * controllerSecret() separately from the code under test, the expectations depend on the secret
 * staying the same for the whole run, which the first test checks.
 */
#include "singbox_migrate.h"

#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace varazoz;

using OptionalText = std::optional<QString>;

namespace {

// JSON in this file is written with ' for " (moc's scanner trips over raw string literals).
QByteArray q(const char *text)
{
    // Every apostrophe is replaced, so a literal ' can never reach the JSON. An escaped \' in the
    // source becomes \", which is how the escape row gets a quoted word inside a string.
    return QByteArray(text).replace('\'', '"');
}

std::string bytes(const QByteArray &text)
{
    // The size is passed explicitly, so the std::string keeps every byte of the array, embedded
    // NULs included, rather than stopping at the first zero.
    return { text.constData(), size_t(text.size()) };
}

// "@API@" in an expected text stands for the controller API object the client writes.
QByteArray withApi(QByteArray expected)
{
    // Every occurrence is replaced, and the secret is read at the time of the call, not when the
    // tested code ran.
    return expected.replace(
        "@API@", "{\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"" + controllerSecret().toUtf8() + "\"}");
}

} // namespace

class TestSingboxMigrate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void secretIsHexDrawnOnce()
    {
        const QString secret = controllerSecret();
        // The anchors require exactly 32 characters from 0-9 and a-f, so uppercase hex or any
        // padding fails. The secret itself is printed as the failure message.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(secret).hasMatch(), qPrintable(secret));
        // A second call returning the same text shows the value is fixed for the run, not drawn
        // anew per call.
        QCOMPARE(controllerSecret(), secret);
    }

    // Every row runs on the byte form, where "unchanged" means byte for byte.
    void migrate_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected"); // null: the input unchanged

        // A default QByteArray is null, while QByteArray("") is empty but not null. migrate()
        // tells "unchanged" from an expected text by isNull, so the "empty text" row's input is
        // not mistaken for the marker.
        const QByteArray same;
        QTest::newRow("not JSON") << QByteArray("{\"log\": {\"level\": \"info\"},") << same;
        QTest::newRow("empty text") << QByteArray("") << same;
        // Only a top-level object is rewritten; any other top-level value is handed back
        // untouched.
        QTest::newRow("array at the top") << QByteArray(q(" [ {'log': {}} ] ")) << same;
        QTest::newRow("text at the top") << QByteArray(q("'{}'")) << same;
        QTest::newRow("null at the top") << QByteArray("null") << same;
        // Content after a complete object makes the whole input count as unreadable rather than
        // being ignored.
        QTest::newRow("text after the object") << QByteArray(q("{'log': {}} {}")) << same;
        QTest::newRow("invalid UTF-8 inside a text") << QByteArray("{\"tag\": \"\xff\xfe\"}") << same;
        // 1e999 does not fit a double, and the row expects the whole text back instead of a
        // changed number.
        QTest::newRow("number too large for the reader") << QByteArray(q("{'n': 1e999}")) << same;
        // Copying and writing such a document would recurse once per level, far past the stack's end.
        QTest::newRow("nested 100000 deep")
            << QByteArray("{\"route\":") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}" << same;

        // From here on, outputs are compact: whitespace goes, members keep their input order, and
        // experimental is appended as the last top-level member when absent.
        QTest::newRow("empty object gains the controller at its end")
            << QByteArray("{ }") << QByteArray(q("{'experimental':{'clash_api':@API@}}"));
        QTest::newRow("pretty input comes out compact, other members untouched")
            << QByteArray("{\n  \"outbounds\" : [ { \"type\" : \"direct\", \"tag\" : \"d\" } ],\n  \"n\" : 1.5 }")
            << QByteArray(q("{'outbounds':[{'type':'direct','tag':'d'}],'n':1.5,'experimental':{'clash_api':@API@}}"));
        // The old clash_api is replaced as a whole, so its former secret and default_mode vanish.
        // cache_file is removed, while v2ray_api and the following route keep their places.
        QTest::newRow("clash_api replaced as a whole in its place, cache_file dropped")
            << QByteArray(q("{'experimental':{'cache_file':{'enabled':true},'clash_api':{'external_controller':'0.0.0."
                            "0:9090','secret':'old','default_mode':'rule'},'v2ray_api':{}},'route':{}}"))
            << QByteArray(q("{'experimental':{'clash_api':@API@,'v2ray_api':{}},'route':{}}"));
        // The log object of this row also shows the defaults: an object log that lacks them gains
        // disabled false, then level warn.
        QTest::newRow("experimental that is not an object is replaced in place")
            << QByteArray(q("{'experimental':5,'log':{}}"))
            << QByteArray(q("{'experimental':{'clash_api':@API@},'log':{'disabled':false,'level':'warn'}}"));

        QTest::newRow("log: missing members go last, in order")
            << QByteArray(q("{'log':{'output':'box.log'}}"))
            << QByteArray(q(
                   "{'log':{'output':'box.log','disabled':false,'level':'warn'},'experimental':{'clash_api':@API@}}"));
        // level and disabled are overwritten to warn and false where they stand; timestamp is kept
        // as given.
        QTest::newRow("log: present members keep their place")
            << QByteArray(q("{'log':{'level':'info','disabled':true,'timestamp':true}}"))
            << QByteArray(
                   q("{'log':{'level':'warn','disabled':false,'timestamp':true},'experimental':{'clash_api':@API@}}"));
        QTest::newRow("log that is not an object stays")
            << QByteArray(q("{'log':'info'}")) << QByteArray(q("{'log':'info','experimental':{'clash_api':@API@}}"));

        // Object servers lose address_strategy and get strategy ipv4_only, replaced in place or
        // appended. Text entries such as 'local' stay, fakeip loses inet6_range, and dns gains its
        // own strategy at its end.
        QTest::newRow("dns: IPv4 only everywhere")
            << QByteArray(q("{'dns':{'servers':[{'tag':'g','address':'tls://"
                            "8.8.8.8','address_strategy':'prefer_ipv6','strategy':'prefer_ipv6'},'local',{'tag':'l'}],'"
                            "fakeip':{'enabled':true,'inet4_range':'198.18.0.0/15','inet6_range':'fc00::/18'}}}"))
            << QByteArray(q(
                   "{'dns':{'servers':[{'tag':'g','address':'tls://"
                   "8.8.8.8','strategy':'ipv4_only'},'local',{'tag':'l','strategy':'ipv4_only'}],'fakeip':{'enabled':"
                   "true,'inet4_range':'198.18.0.0/15'},'strategy':'ipv4_only'},'experimental':{'clash_api':@API@}}"));
        // An existing dns strategy is overwritten in place; servers and fakeip of other JSON kinds
        // are left alone.
        QTest::newRow("dns: servers and fakeip of other kinds stay")
            << QByteArray(q("{'dns':{'strategy':'prefer_ipv6','servers':{},'fakeip':[1]}}"))
            << QByteArray(
                   q("{'dns':{'strategy':'ipv4_only','servers':{},'fakeip':[1]},'experimental':{'clash_api':@API@}}"));
        QTest::newRow("dns that is not an object stays")
            << QByteArray(q("{'dns':[]}")) << QByteArray(q("{'dns':[],'experimental':{'clash_api':@API@}}"));

        // Both legacy members are removed and their values appended as a new address list at the
        // end of the inbound; a non-tun inbound keeps the IPv6 value.
        QTest::newRow("legacy addresses of a mixed inbound become address, IPv6 kept")
            << QByteArray(q("{'inbounds':[{'type':'mixed','inet4_address':'172.19.0.1/30','inet6_address':'fdfe::1/"
                            "126','listen_port':2080}]}"))
            << QByteArray(q("{'inbounds':[{'type':'mixed','listen_port':2080,'address':['172.19.0.1/30','fdfe::1/"
                            "126']}],'experimental':{'clash_api':@API@}}"));
        QTest::newRow("legacy addresses of the tun inbound: IPv6 dropped")
            << QByteArray(q("{'inbounds':[{'type':'tun','inet4_address':'172.19.0.1/30','inet6_address':'fdfe::1/"
                            "126','mtu':9000}]}"))
            << QByteArray(q("{'inbounds':[{'type':'tun','mtu':9000,'address':['172.19.0.1/"
                            "30']}],'experimental':{'clash_api':@API@}}"));
        // An existing text address stays in its place and becomes the list's first item. The inet4
        // texts follow in order; the number 7 and the object inet6_address contribute nothing.
        QTest::newRow("legacy lists join a text address, non-text items dropped")
            << QByteArray(q("{'inbounds':[{'address':'10.0.0.1/30','type':'mixed','inet4_address':['10.0.1.1/"
                            "30',7,'10.0.2.1/30'],'inet6_address':{'x':1}}]}"))
            << QByteArray(q("{'inbounds':[{'address':['10.0.0.1/30','10.0.1.1/30','10.0.2.1/"
                            "30'],'type':'mixed'}],'experimental':{'clash_api':@API@}}"));
        // A non-text address (42) is discarded and replaced by the legacy texts. With no type, the
        // IPv6 text is kept.
        QTest::newRow("legacy addresses after an address of another kind")
            << QByteArray(q("{'inbounds':[{'address':42,'inet6_address':['fd00::1/64']}]}"))
            << QByteArray(q("{'inbounds':[{'address':['fd00::1/64']}],'experimental':{'clash_api':@API@}}"));
        // When the legacy members add no text, address stays a plain text rather than becoming a
        // one-item list.
        QTest::newRow("legacy fields without a text are only removed")
            << QByteArray(
                   q("{'inbounds':[{'type':'tun','address':'10.0.0.1/30','inet4_address':null,'inet6_address':[1]}]}"))
            << QByteArray(
                   q("{'inbounds':[{'type':'tun','address':'10.0.0.1/30'}],'experimental':{'clash_api':@API@}}"));
        // A lone IPv6 text address on a tun inbound removes the member itself, not just its value.
        QTest::newRow("tun: a single IPv6 text address goes")
            << QByteArray(q("{'inbounds':[{'type':'tun','address':'fdfe::1/126','stack':'system'}]}"))
            << QByteArray(q("{'inbounds':[{'type':'tun','stack':'system'}],'experimental':{'clash_api':@API@}}"));
        QTest::newRow("tun: a single IPv4 text address stays a text")
            << QByteArray(q("{'inbounds':[{'type':'tun','address':'172.19.0.1/30'}]}"))
            << QByteArray(
                   q("{'inbounds':[{'type':'tun','address':'172.19.0.1/30'}],'experimental':{'clash_api':@API@}}"));
        // A list stays a list even when filtering leaves it empty; the number 5 is dropped along
        // with the IPv6 text.
        QTest::newRow("tun: an address list keeps its IPv4 texts, may end up empty")
            << QByteArray(q("{'inbounds':[{'type':'tun','address':['fdfe::1/126',5,'172.19.0.1/"
                            "30']},{'type':'tun','address':['fd00::1/64']}]}"))
            << QByteArray(q("{'inbounds':[{'type':'tun','address':['172.19.0.1/"
                            "30']},{'type':'tun','address':[]}],'experimental':{'clash_api':@API@}}"));
        // 'TUN' does not match 'tun', so the type comparison is case-sensitive and IPv6 stays.
        QTest::newRow("other inbounds keep IPv6 addresses exactly")
            << QByteArray(q("{'inbounds':[{'type':'mixed','address':'::1'},{'type':'TUN','address':['fd00::1/64']}]}"))
            << QByteArray(q("{'inbounds':[{'type':'mixed','address':'::1'},{'type':'TUN','address':['fd00::1/"
                            "64']}],'experimental':{'clash_api':@API@}}"));
        // Only object inbounds are edited: sniff, sniff_override_destination, platform and
        // override_android_vpn go, while the text item 'skip' passes through.
        QTest::newRow("sniff and the other options leave every inbound object")
            << QByteArray(q("{'inbounds':[{'type':'mixed','sniff':true,'sniff_override_destination':true,'tag':'m'},'"
                            "skip',{'type':'tun','platform':{'http_proxy':{}},'override_android_vpn':true}]}"))
            << QByteArray(q("{'inbounds':[{'type':'mixed','tag':'m'},'skip',{'type':'tun'}],'experimental':{'clash_api'"
                            ":@API@}}"));
        QTest::newRow("inbounds that are not a list stay")
            << QByteArray(q("{'inbounds':{'type':'tun','sniff':true}}"))
            << QByteArray(q("{'inbounds':{'type':'tun','sniff':true},'experimental':{'clash_api':@API@}}"));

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
        const std::string out = migrateSingboxConfigUtf8(bytes(input));
        // Byte comparison, so member order, spacing and escaping all count; expected texts are
        // expanded only when not null.
        QCOMPARE(QByteArray::fromStdString(out), expected.isNull() ? input : withApi(expected));
    }

    // A configuration as the backend hands it out, end to end: what changes, and that every member
    // keeps its place.
    void migrateBackendConfiguration()
    {
        // One input touching every section at once, pretty-printed, as a check that the separate
        // rules combine and keep the member order.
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
        // Read against the input: timestamp stays second in log with disabled appended, the dns
        // final member stays ahead of the appended strategy, and the tun inbound's address list
        // comes last.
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
        QCOMPARE(QByteArray::fromStdString(migrateSingboxConfigUtf8(bytes(input))), expected);
        // The text form gives the same, and migrating twice changes nothing more.
        const QString once = migrateSingboxConfig(QString::fromUtf8(input));
        QCOMPARE(once.toUtf8(), expected);
        // Feeding the migrated text back yields the identical text, so running the migration on
        // every start cannot keep changing a stored configuration.
        QCOMPARE(migrateSingboxConfig(once), once);
    }

    void textFormHandsBackTheSameText()
    {
        // Truncated JSON with non-ASCII text: the QString form must hand back the same QString,
        // not a re-decoded copy that differs.
        const QString broken = QStringLiteral("{\"tag\": \"Нидерланды\",");
        QCOMPARE(migrateSingboxConfig(broken), broken);
        QCOMPARE(varazoz::applySelectedLocation(broken, QStringLiteral("x")), broken);
        const QString tagged
            = QString::fromUtf8(q("{'outbounds':[{'type':'selector','outbounds':['Нидерланды 🇳🇱']}]}"));
        // The default is appended after outbounds and carries the non-ASCII tag unchanged through
        // the UTF-8 round trip.
        QCOMPARE(varazoz::applySelectedLocation(tagged, QStringLiteral("Нидерланды 🇳🇱")),
            QString::fromUtf8(
                q("{'outbounds':[{'type':'selector','outbounds':['Нидерланды 🇳🇱'],'default':'Нидерланды 🇳🇱'}]}")));
    }

    void applySelectedLocation_data()
    {
        QTest::addColumn<QByteArray>("input");
        // std::nullopt stands for the automatic choice, as distinct from an empty or blank tag,
        // though all three leave the input untouched.
        QTest::addColumn<OptionalText>("tag");
        QTest::addColumn<QByteArray>("expected"); // null: the input unchanged

        const QByteArray pretty
            = q("{ 'outbounds': [ {'type': 'selector', 'tag': 'proxy', 'outbounds': ['auto', 'de-1']} ] }");
        const QByteArray same;
        // With no usable tag the input comes back byte for byte, pretty spacing included; compare
        // "not a member", where a usable tag forces a compact re-encoding.
        QTest::newRow("no tag (automatic choice)") << pretty << OptionalText() << same;
        QTest::newRow("empty tag") << pretty << OptionalText(QString()) << same;
        QTest::newRow("tag of blanks") << pretty << OptionalText(QStringLiteral(" \t ")) << same;
        QTest::newRow("not JSON") << QByteArray("{\"outbounds\": [") << OptionalText(QStringLiteral("de-1")) << same;
        QTest::newRow("array at the top")
            << QByteArray(q("[{'type': 'selector'}]")) << OptionalText(QStringLiteral("de-1")) << same;
        // A non-list outbounds in the first selector gives the input back unchanged, not
        // re-encoded.
        QTest::newRow("first selector's outbounds not a list")
            << QByteArray(q("{ 'outbounds': [ {'type': 'selector', 'outbounds': 'de-1'} ] }"))
            << OptionalText(QStringLiteral("de-1")) << same;

        QTest::newRow("member: default added last")
            << pretty << OptionalText(QStringLiteral("de-1"))
            << QByteArray(
                   q("{'outbounds':[{'type':'selector','tag':'proxy','outbounds':['auto','de-1'],'default':'de-1'}]}"));
        QTest::newRow("member: default replaced in its place")
            << QByteArray(q("{'outbounds':[{'default':'auto','type':'selector','outbounds':['auto','de-1']}]}"))
            << OptionalText(QStringLiteral("de-1"))
            << QByteArray(q("{'outbounds':[{'default':'de-1','type':'selector','outbounds':['auto','de-1']}]}"));
        // Once a usable tag and a parsable document are given, the output is re-encoded even when
        // no default is set.
        QTest::newRow("not a member: re-encoded, same content")
            << pretty << OptionalText(QStringLiteral("fi-1"))
            << QByteArray(q("{'outbounds':[{'type':'selector','tag':'proxy','outbounds':['auto','de-1']}]}"));
        // " de-1 " passes the blank check but, compared untrimmed, matches no member, so nothing
        // is set.
        QTest::newRow("tag is compared untrimmed")
            << pretty << OptionalText(QStringLiteral(" de-1 "))
            << QByteArray(q("{'outbounds':[{'type':'selector','tag':'proxy','outbounds':['auto','de-1']}]}"));
        // Only the first selector's members are consulted; "b" belongs to the second and is not
        // set there.
        QTest::newRow("member of the second selector only: nothing set")
            << QByteArray(
                   q("{'outbounds':[{'type':'selector','outbounds':['a']},{'type':'selector','outbounds':['b']}]}"))
            << OptionalText(QStringLiteral("b"))
            << QByteArray(
                   q("{'outbounds':[{'type':'selector','outbounds':['a']},{'type':'selector','outbounds':['b']}]}"));
        // The text item 'selector' and the type 'Selector' are skipped, so the third entry is the
        // first selector found.
        QTest::newRow("type compared exactly, non-objects skipped")
            << QByteArray(q("{'outbounds':['selector',{'type':'Selector','outbounds':['b']},{'type':'selector','"
                            "outbounds':['b']}]}"))
            << OptionalText(QStringLiteral("b"))
            << QByteArray(q("{'outbounds':['selector',{'type':'Selector','outbounds':['b']},{'type':'selector','"
                            "outbounds':['b'],'default':'b'}]}"));
        // Members are compared by their text form: the number 7 matches "7", and the default is
        // written as the text "7".
        QTest::newRow("members in their text form")
            << QByteArray(q("{'outbounds':[{'type':'selector','outbounds':[7,'b']}]}"))
            << OptionalText(QStringLiteral("7"))
            << QByteArray(q("{'outbounds':[{'type':'selector','outbounds':[7,'b'],'default':'7'}]}"));
        // The first selector decides even with no outbounds member; the later selector listing "b"
        // is never tried.
        QTest::newRow("first selector without outbounds: no members")
            << QByteArray(q("{'outbounds':[{'type':'selector'},{'type':'selector','outbounds':['b']}]}"))
            << OptionalText(QStringLiteral("b"))
            << QByteArray(q("{'outbounds':[{'type':'selector'},{'type':'selector','outbounds':['b']}]}"));
        // An outbounds object is not searched, yet the text is still re-encoded compactly.
        QTest::newRow("no selector at all")
            << QByteArray(q("{ 'outbounds': {'type': 'selector'} }")) << OptionalText(QStringLiteral("b"))
            << QByteArray(q("{'outbounds':{'type':'selector'}}"));
    }
    void applySelectedLocation()
    {
        QFETCH(QByteArray, input);
        QFETCH(OptionalText, tag);
        QFETCH(QByteArray, expected);
        // The std::string lives in this scope so the string_view passed below still points at live
        // bytes during the call.
        std::optional<std::string> tagBytes;
        if (tag)
            tagBytes = tag->toStdString();
        const std::string out = applySelectedLocationUtf8(
            bytes(input), tagBytes ? std::optional<std::string_view>(*tagBytes) : std::nullopt);
        // A null expected means the byte form must return its input exactly; otherwise the compact
        // expected text is compared as it stands.
        QCOMPARE(QByteArray::fromStdString(out), expected.isNull() ? input : expected);
        // The text form agrees.
        QCOMPARE(varazoz::applySelectedLocation(QString::fromUtf8(input), tag),
            QString::fromUtf8(expected.isNull() ? input : expected));
    }
};

// The tests need no GUI, so a core application runs them; the moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSingboxMigrate)
#include "tst_singbox_migrate.moc"
