/*
 * Checks how V2rayConfig combines its form fields, the stored settings and a document already held
 * in form.v2ray into one core configuration. buildCoreConfig() rewrites form.v2ray in place: log
 * level, routing, listeners and outbounds. makeConfigText() runs that build, encodes the result
 * and lays it out through formatConfigJson(), which also puts in the DNS section from dnsJson. The
 * tests share one pattern: fill the store, make a form, optionally plant imported items, build,
 * then compare structs or exact JSON text. Since the build changes the form itself, several tests
 * build twice to show that the result is stable.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/UserDefaults.h"

#include <QVariant>

#include <vector>

// The build of the whole document from a form, and makeConfigText (build, encode, format).
namespace {

using Json = nlohmann::ordered_json;

// put and drop work on UserDefaults::standard(), the store shared with the code under test.
// EmptyStoreGivesTheStandardDocument depends on that store holding no settings when the test
// starts.
class V2rayConfigBuild : public testsupport::IsolatedTest {
protected:
    static void put(SettingsKey key, const QVariant& value) { UserDefaults::standard().set(keyText(key), value); }
    static void drop(SettingsKey key) { UserDefaults::standard().remove(keyText(key)); }
};

V2rayInbound importedInbound(V2rayProtocolInbound protocol, const char* tag) {
    V2rayInbound inbound;
    inbound.protocol = protocol;
    inbound.tag = std::string(tag);
    // Port 2000 differs from the default listener ports 10809 and 10807, so an imported listener
    // can be told from a built one in the output.
    inbound.port = "2000";
    return inbound;
}

// No server or stream settings are filled in, so whatever a test finds there afterwards was put in
// by the build.
V2rayOutbound importedOutbound(V2rayProtocolOutbound protocol, const char* tag) {
    V2rayOutbound outbound;
    outbound.protocol = protocol;
    outbound.tag = std::string(tag);
    return outbound;
}

std::vector<std::string> tagsOf(const std::vector<V2rayOutbound>& outbounds) {
    std::vector<std::string> tags;
    // The tag is optional. The placeholder keeps one entry per outbound, so a missing tag shows up
    // in the comparison at its own position.
    for (const V2rayOutbound& o : outbounds) tags.push_back(o.tag.value_or("<none>"));
    return tags;
}

// ordered_json iterates in insertion order, so the result also shows the order in which the
// sections were written.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(V2rayConfigBuild, EmptyStoreGivesTheStandardDocument) {
    V2rayConfig form;
    form.buildCoreConfig();
    // The comparison is on the dumped text, so key order and value types count too: listener ports
    // are JSON strings while the vmess server port is the number 443.
    EXPECT_EQ(
        form.v2ray.toJson().dump(),
        R"({"log":{"loglevel":"info","error":"","access":""},"dns":{},)"
        R"("routing":{"settings":{"domainStrategy":"AsIs","rules":[]}},)"
        R"("inbounds":[{"port":"10809","listen":"127.0.0.1","protocol":"socks","settings":{"auth":"noauth","udp":false}},)"
        R"({"port":"10807","listen":"127.0.0.1","protocol":"http","settings":{"timeout":360}}],)"
        R"("outbounds":[{"protocol":"vmess","tag":"proxy","streamSettings":{"network":"tcp","security":"none",)"
        R"("tlsSettings":{"allowInsecure":false},"tcpSettings":{"header":{"type":"none"}}},)"
        R"("mux":{"enabled":false,"concurrency":8},"settings":{"vnext":[{"address":"","port":443,)"
        R"("users":[{"id":"","alterId":64,"level":0,"security":"auto"}]}]}},)"
        R"({"protocol":"freedom","tag":"direct","settings":{"domainStrategy":"UseIP","userLevel":0}},)"
        R"({"protocol":"blackhole","tag":"block","settings":{"response":{"type":"none"}}}]})");
    EXPECT_EQ(form.httpPort, QStringLiteral("10807"));
    EXPECT_FALSE(form.isValid);  // the build checks nothing
    EXPECT_TRUE(form.error.isEmpty());
}

TEST_F(V2rayConfigBuild, ListenersFollowTheStoredSettings) {
    put(SettingsKey::localSockPort, QStringLiteral("1090"));
    put(SettingsKey::localSockHost, QStringLiteral("0.0.0.0"));
    put(SettingsKey::localHttpPort, QStringLiteral("1091"));
    put(SettingsKey::localHttpHost, QStringLiteral("::1"));
    put(SettingsKey::enableUdp, true);
    put(SettingsKey::enableSniffing, true);
    // The form is made after the settings are stored. Port fields assigned on a form by hand
    // decide the build in PortClashMovesTheHttpListener, so the order of storing and creating
    // matters for them.
    V2rayConfig form;
    // The imported listener must come after the two built ones and stay as it was: it gets no
    // sniffing block although sniffing is on, and its settings are written as null because none
    // were set.
    form.v2ray.inbounds = std::vector<V2rayInbound>{importedInbound(V2rayProtocolInbound::vmess, "kept")};
    form.buildCoreConfig();
    const Json inbounds = form.v2ray.toJson()["inbounds"];
    EXPECT_EQ(
        inbounds.dump(),
        R"([{"port":"1090","listen":"0.0.0.0","protocol":"socks","sniffing":{"enabled":true,"destOverride":["tls","http"]},)"
        R"("settings":{"auth":"noauth","udp":true}},)"
        R"({"port":"1091","listen":"::1","protocol":"http","sniffing":{"enabled":true,"destOverride":["tls","http"]},)"
        R"("settings":{"timeout":360}},)"
        R"({"port":"2000","listen":"127.0.0.1","protocol":"vmess","tag":"kept","settings":null}])");
}

struct ClashCase {
    const char* name;
    QString httpPort;
    QString socksPort;
    // Port the HTTP listener ends up with. The SOCKS port is expected to stay at socksPort in each
    // case.
    QString expected;
};

// A clash is decided by comparing the port texts, not their numbers: "01080" and "1080" do not
// clash. On a clash the HTTP port becomes the number plus one, as in "1080" to "1081" and "-5" to
// "-4". Text that is no 64-bit number, or a number whose successor would overflow, gives "1".
TEST_F(V2rayConfigBuild, PortClashMovesTheHttpListener) {
    // Twenty nines exceed even the unsigned 64-bit maximum of 18446744073709551615, so no 64-bit
    // parse can accept the text.
    const QString twentyNines = QStringLiteral("99999999999999999999");
    const std::vector<ClashCase> cases = {
        {"same port", QStringLiteral("1080"), QStringLiteral("1080"), QStringLiteral("1081")},
        {"same text that is no number", QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("1")},
        {"too large for 64 bits", twentyNines, twentyNines, QStringLiteral("1")},
        {"largest 64-bit number has no successor", QStringLiteral("9223372036854775807"),
         QStringLiteral("9223372036854775807"), QStringLiteral("1")},
        {"one below the largest", QStringLiteral("9223372036854775806"), QStringLiteral("9223372036854775806"),
         QStringLiteral("9223372036854775807")},
        {"signed", QStringLiteral("-5"), QStringLiteral("-5"), QStringLiteral("-4")},
        {"plus sign", QStringLiteral("+7"), QStringLiteral("+7"), QStringLiteral("8")},
        {"both empty", QString(), QString(), QStringLiteral("1")},
        {"same number, other text", QStringLiteral("01080"), QStringLiteral("1080"), QStringLiteral("01080")},
        {"different ports", QStringLiteral("1081"), QStringLiteral("1080"), QStringLiteral("1081")},
    };
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.name);
        V2rayConfig form;
        form.httpPort = c.httpPort;
        form.socksPort = c.socksPort;
        form.buildCoreConfig();
        EXPECT_EQ(form.httpPort, c.expected);
        // Stops the case here if a listener is absent, before the at() calls below could throw.
        ASSERT_EQ(form.v2ray.inbounds->size(), 2u);
        EXPECT_EQ(form.v2ray.inbounds->at(0).port, c.socksPort.toStdString());
        EXPECT_EQ(form.v2ray.inbounds->at(1).port, c.expected.toStdString());
        // Once moved the ports differ, and a later build leaves them alone.
        form.buildCoreConfig();
        EXPECT_EQ(form.httpPort, c.expected);
    }
}

struct PresetCase {
    const char* name;
    const char* preset;
    QStringList proxyDomains, proxyIps, directDomains, directIps, blockDomains, blockIps;
    // Exact dump of the rules array, so the order of rules, of keys and of entries within a rule
    // is all checked.
    const char* expectedRules;
};

// Rules come out as proxy, direct, block, with domains before IPs in each group, and an empty list
// gives no rule. Preset 1 adds localhost and geoip:private to the direct lists, and preset 3 adds
// the two cn entries as well. Preset entries go after the user's own and only if absent; repeated
// entries keep their first position.
TEST_F(V2rayConfigBuild, PresetsAndListsGiveTheRules) {
    const QStringList none;
    // In the geoip case with preset 3, the direct IP list shows how the steps combine. geoip:US
    // and geoip:us are rewritten separately with their letter case kept, while geoip:CN and
    // ext:geoip.dat:cn pass unchanged. The preset then finds geoip:private present but still
    // appends geoip:cn, because neither geoip:CN nor the ext form is the same text.
    const std::vector<PresetCase> cases = {
        {"global, nothing", "0", none, none, none, none, none, none, "[]"},
        {"LAN, nothing", "1", none, none, none, none, none, none,
         R"([{"type":"field","domain":["localhost"],"outboundTag":"direct"},)"
         R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"}])"},
        {"LAN and Cn, nothing", "3", none, none, none, none, none, none,
         R"([{"type":"field","domain":["localhost","geosite:cn"],"outboundTag":"direct"},)"
         R"({"type":"field","ip":["geoip:private","geoip:cn"],"outboundTag":"direct"}])"},
        {"LAN and Cn add to the user's lists only what they lack",
         "3",
         none,
         none,
         {QStringLiteral("geosite:cn"), QStringLiteral("localhost")},
         {QStringLiteral("geoip:cn"), QStringLiteral("geoip:private"), QStringLiteral("10.0.0.0/8"),
          QStringLiteral("geoip:cn")},
         none,
         none,
         R"([{"type":"field","domain":["geosite:cn","localhost"],"outboundTag":"direct"},)"
         R"({"type":"field","ip":["geoip:cn","geoip:private","10.0.0.0/8"],"outboundTag":"direct"}])"},
        {"global keeps only the direct list that has entries",
         "0",
         none,
         none,
         {QStringLiteral("localhost")},
         none,
         none,
         none,
         R"([{"type":"field","domain":["localhost"],"outboundTag":"direct"}])"},
        {"proxy domains before every direct rule",
         "1",
         {QStringLiteral("a.example"), QStringLiteral("b.example")},
         none,
         none,
         none,
         none,
         none,
         R"([{"type":"field","domain":["a.example","b.example"],"outboundTag":"proxy"},)"
         R"({"type":"field","domain":["localhost"],"outboundTag":"direct"},)"
         R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"}])"},
        {"all six lists in their order",
         "1",
         {QStringLiteral("p.example")},
         {QStringLiteral("1.1.1.1")},
         {QStringLiteral("d.example")},
         {QStringLiteral("10.0.0.0/8")},
         {QStringLiteral("ads.example")},
         {QStringLiteral("6.6.6.6")},
         R"([{"type":"field","domain":["p.example"],"outboundTag":"proxy"},)"
         R"({"type":"field","ip":["1.1.1.1"],"outboundTag":"proxy"},)"
         R"({"type":"field","domain":["d.example","localhost"],"outboundTag":"direct"},)"
         R"({"type":"field","ip":["10.0.0.0/8","geoip:private"],"outboundTag":"direct"},)"
         R"({"type":"field","domain":["ads.example"],"outboundTag":"block"},)"
         R"({"type":"field","ip":["6.6.6.6"],"outboundTag":"block"}])"},
        {"entries taken whole, each once",
         "0",
         none,
         none,
         none,
         none,
         {QStringLiteral(" x.example "), QStringLiteral("a,b"), QStringLiteral(" x.example "),
          QStringLiteral("x.example")},
         none,
         R"([{"type":"field","domain":[" x.example ","a,b","x.example"],"outboundTag":"block"}])"},
        // geoip.dat holds the private blocks and the presets' country only; any other
        // country is read from the file with every country, under the core's external form.
        {"countries outside geoip.dat come from geoip-all.dat, in every list",
         "3",
         none,
         {QStringLiteral("geoip:us")},
         none,
         {QStringLiteral("geoip:US"), QStringLiteral("geoip:private"), QStringLiteral("geoip:CN"),
          QStringLiteral("ext:geoip.dat:cn"), QStringLiteral("geoip:us")},
         none,
         {QStringLiteral("geoip:PRIVATE"), QStringLiteral("geoip:jp")},
         R"([{"type":"field","ip":["ext:geoip-all.dat:us"],"outboundTag":"proxy"},)"
         R"({"type":"field","domain":["localhost","geosite:cn"],"outboundTag":"direct"},)"
         R"({"type":"field","ip":["ext:geoip-all.dat:US","geoip:private","geoip:CN","ext:geoip.dat:cn",)"
         R"("ext:geoip-all.dat:us","geoip:cn"],"outboundTag":"direct"},)"
         R"({"type":"field","ip":["geoip:PRIVATE","ext:geoip-all.dat:jp"],"outboundTag":"block"}])"},
        {"unknown preset counts as global",
         "7",
         none,
         {QStringLiteral("1.1.1.1")},
         none,
         none,
         none,
         none,
         R"([{"type":"field","ip":["1.1.1.1"],"outboundTag":"proxy"}])"},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass writes all seven routing keys, empty lists included, so nothing stored by the
        // previous case leaks into the next one.
        put(SettingsKey::routingRule, QString::fromLatin1(c.preset));
        put(SettingsKey::routingProxyDomains, c.proxyDomains);
        put(SettingsKey::routingProxyIps, c.proxyIps);
        put(SettingsKey::routingDirectDomains, c.directDomains);
        put(SettingsKey::routingDirectIps, c.directIps);
        put(SettingsKey::routingBlockDomains, c.blockDomains);
        put(SettingsKey::routingBlockIps, c.blockIps);
        V2rayConfig form;
        form.buildCoreConfig();
        EXPECT_EQ(form.v2ray.toJson()["routing"]["settings"]["rules"].dump(), c.expectedRules);
        // The instance's own routing is what the document holds.
        EXPECT_EQ(form.v2ray.routing, form.routing);
    }
}

// Routing is rebuilt from the settings and not merged with the imported document. The imported
// rule disappears, and the stored IPOnDemand wins over the imported IPIfNonMatch.
TEST_F(V2rayConfigBuild, RoutingStrategyAndImportedRules) {
    put(SettingsKey::routingDomainStrategy, QStringLiteral("IPOnDemand"));
    V2rayConfig form;
    V2rayRoutingSettingRule imported;
    imported.outboundTag = std::string("imported");
    form.v2ray.routing.settings.rules = {imported};
    form.v2ray.routing.settings.domainStrategy = V2rayRoutingSetting::DomainStrategy::IPIfNonMatch;
    form.buildCoreConfig();
    EXPECT_EQ(form.v2ray.toJson()["routing"].dump(), R"({"settings":{"domainStrategy":"IPOnDemand","rules":[]}})");
}

struct LevelCase {
    const char* name;
    // No value means that the key is absent from the store, which is a different case from a
    // stored text that is not recognised.
    std::optional<QString> stored;
    V2rayLog::LogLevel expected;
};

// Level names are matched with their exact letter case, so "Debug" falls back to info just as an
// unknown or absent value does.
TEST_F(V2rayConfigBuild, LogLevelComesFromTheStore) {
    const std::vector<LevelCase> cases = {
        {"absent", std::nullopt, V2rayLog::LogLevel::info},
        {"debug", QStringLiteral("debug"), V2rayLog::LogLevel::debug},
        {"warning", QStringLiteral("warning"), V2rayLog::LogLevel::warning},
        {"error", QStringLiteral("error"), V2rayLog::LogLevel::error},
        {"none", QStringLiteral("none"), V2rayLog::LogLevel::none},
        {"other letter case", QStringLiteral("Debug"), V2rayLog::LogLevel::info},
        {"unknown", QStringLiteral("verbose"), V2rayLog::LogLevel::info},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the key is removed first; otherwise the absent case would
        // hold only as long as it ran first.
        drop(SettingsKey::v2rayLogLevel);
        V2rayConfig form;
        // The form's own field is not what counts, a store changed after creation is.
        form.logLevel = QStringLiteral("error");
        if (c.stored) put(SettingsKey::v2rayLogLevel, *c.stored);
        // Only the level is replaced by the build. A log path that came with the document has to
        // survive it.
        form.v2ray.log.error = "/var/log/core-error.log";
        form.buildCoreConfig();
        EXPECT_EQ(form.v2ray.log.loglevel, c.expected);
        EXPECT_EQ(form.v2ray.log.error, "/var/log/core-error.log");
    }
}

// The build makes its own SOCKS and HTTP listeners, so the imported B and C are dropped, while A
// and D follow in their original order. The planted single inbound and detour list are discarded,
// not merged: two built plus two kept makes four.
TEST_F(V2rayConfigBuild, ImportedListenersOfOtherProtocolsAreKeptInOrder) {
    put(SettingsKey::enableSniffing, true);
    V2rayConfig form;
    form.v2ray.inbounds = std::vector<V2rayInbound>{
        importedInbound(V2rayProtocolInbound::vmess, "A"), importedInbound(V2rayProtocolInbound::socks, "B"),
        importedInbound(V2rayProtocolInbound::http, "C"), importedInbound(V2rayProtocolInbound::shadowsocks, "D")};
    form.v2ray.inbound = importedInbound(V2rayProtocolInbound::vmess, "single");
    form.v2ray.inboundDetour = std::vector<V2rayInbound>{importedInbound(V2rayProtocolInbound::vmess, "detour")};
    form.buildCoreConfig();

    const std::vector<V2rayInbound>& inbounds = *form.v2ray.inbounds;
    ASSERT_EQ(inbounds.size(), 4u);
    EXPECT_EQ(inbounds[0].port, "10809");
    EXPECT_EQ(inbounds[0].protocol, V2rayProtocolInbound::socks);
    EXPECT_TRUE(inbounds[0].sniffing.has_value());
    EXPECT_EQ(inbounds[1].protocol, V2rayProtocolInbound::http);
    EXPECT_EQ(inbounds[2], importedInbound(V2rayProtocolInbound::vmess, "A"));  // unchanged, no sniffing added
    EXPECT_EQ(inbounds[3], importedInbound(V2rayProtocolInbound::shadowsocks, "D"));
    const Json written = form.v2ray.toJson();
    EXPECT_FALSE(written.contains("inbound"));
    EXPECT_FALSE(written.contains("inboundDetour"));
}

// A new form uses vmess, so both vmess outbounds receive the form's server and stream settings but
// keep their own tags and places. The freedom outbound between them is left alone, and no "block"
// outbound is added to a list that already has entries.
TEST_F(V2rayConfigBuild, ImportedOutboundsOfTheFormProtocolTakeTheServer) {
    V2rayConfig form;
    form.serverVmess.address = "form.example";
    form.serverVmess.users.front().id = "b831381d-6324-4d53-ad4f-8cda48b30811";
    V2rayOutbound freedom = importedOutbound(V2rayProtocolOutbound::freedom, "direct");
    freedom.settingFreedom = V2rayOutboundFreedom{.domainStrategy = "AsIs", .redirect = std::nullopt, .userLevel = 0};
    form.v2ray.outbounds = std::vector<V2rayOutbound>{importedOutbound(V2rayProtocolOutbound::vmess, "proxy"), freedom,
                                                      importedOutbound(V2rayProtocolOutbound::vmess, "backup")};
    form.v2ray.outbound = importedOutbound(V2rayProtocolOutbound::vmess, "single");
    form.buildCoreConfig();

    const std::vector<V2rayOutbound>& outbounds = *form.v2ray.outbounds;
    EXPECT_EQ(tagsOf(outbounds), (std::vector<std::string>{"proxy", "direct", "backup"}));
    // Indexes 0 and 2 are the vmess entries "proxy" and "backup".
    for (std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outbounds[i].settingVMess, (V2rayOutboundVMess{.vnext = {form.serverVmess}}));
        EXPECT_EQ(outbounds[i].streamSettings, form.makeStreamSettings());
    }
    EXPECT_EQ(outbounds[1], freedom);
    EXPECT_FALSE(form.v2ray.toJson().contains("outbound"));

    // No outbound of the form's protocol: the list stays as it was and nothing is added.
    V2rayConfig ssForm;
    ssForm.serverProtocol = QStringLiteral("shadowsocks");
    ssForm.v2ray.outbounds =
        std::vector<V2rayOutbound>{importedOutbound(V2rayProtocolOutbound::vmess, "proxy"), freedom};
    // This has to be a copy: the build works on the list in place, and a reference would compare
    // the list with itself.
    const std::vector<V2rayOutbound> before = *ssForm.v2ray.outbounds;
    ssForm.buildCoreConfig();
    EXPECT_EQ(*ssForm.v2ray.outbounds, before);
}

// Items of the older single-item layout are dropped, not converted. Even "out", which has the
// form's own protocol, does not become the proxy; the standard three outbounds are made afresh
// because the outbound list is empty.
TEST_F(V2rayConfigBuild, SingleItemLayoutIsReplacedByTheListLayout) {
    V2rayConfig form;
    form.serverProtocol = QStringLiteral("shadowsocks");
    form.v2ray.inbound = importedInbound(V2rayProtocolInbound::vmess, "in");
    form.v2ray.inboundDetour = std::vector<V2rayInbound>{importedInbound(V2rayProtocolInbound::shadowsocks, "in2")};
    form.v2ray.outbound = importedOutbound(V2rayProtocolOutbound::shadowsocks, "out");
    form.v2ray.outboundDetour = std::vector<V2rayOutbound>{importedOutbound(V2rayProtocolOutbound::freedom, "out2")};
    form.v2ray.outbounds = std::vector<V2rayOutbound>{};  // an empty list counts as none
    form.buildCoreConfig();
    const Json written = form.v2ray.toJson();
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"log", "dns", "routing", "inbounds", "outbounds"}));
    EXPECT_EQ(written["inbounds"].size(), 2u);
    EXPECT_EQ(tagsOf(*form.v2ray.outbounds), (std::vector<std::string>{"proxy", "direct", "block"}));
    EXPECT_EQ(form.v2ray.outbounds->front(), form.makeProxyOutbound());
}

TEST_F(V2rayConfigBuild, SecondBuildOnOneInstanceGivesTheSameDocument) {
    put(SettingsKey::enableSniffing, true);
    put(SettingsKey::enableMux, true);
    put(SettingsKey::routingRule, QStringLiteral("3"));
    put(SettingsKey::routingBlockDomains, QStringList{QStringLiteral("ads.example")});
    V2rayConfig form;
    // Forces a port clash, so the first build moves HTTP from 10809 to 10810. The second build
    // sees two different ports and must not move on to 10811.
    form.httpPort = form.socksPort;
    form.serverVmess.address = "vmess.example";
    form.serverVmess.users.front().id = "b831381d-6324-4d53-ad4f-8cda48b30811";
    form.streamNetwork = QStringLiteral("ws");
    // Each build puts its two listeners in front of the kept one. The second build must replace
    // the earlier pair, not add another.
    form.v2ray.inbounds = std::vector<V2rayInbound>{importedInbound(V2rayProtocolInbound::vmess, "kept")};

    const QString first = form.makeConfigText();
    // A copy taken before the next call, since makeConfigText() rebuilds form.v2ray itself.
    const V2rayStruct firstDocument = form.v2ray;
    const QString second = form.makeConfigText();
    EXPECT_EQ(form.v2ray, firstDocument);
    EXPECT_EQ(second, first);
    EXPECT_EQ(form.httpPort, QStringLiteral("10810"));

    // The built "proxy" now counts as imported: it still follows the form's server.
    form.serverVmess.address = "moved.example";
    form.buildCoreConfig();
    EXPECT_EQ(form.v2ray.outbounds->front().settingVMess->vnext.front().address, "moved.example");
    // Still three outbounds: the list has entries after the first build, so later builds update
    // the proxy and do not add the standard set again.
    EXPECT_EQ(tagsOf(*form.v2ray.outbounds), (std::vector<std::string>{"proxy", "direct", "block"}));
}

struct DnsCase {
    const char* name;
    QString dnsJson;
    const char* expectedDns;
};

TEST_F(V2rayConfigBuild, ConfigTextOrdersSectionsAndTakesDnsFromTheSettings) {
    const std::vector<DnsCase> cases = {
        {"empty dns text", QString(), "{}"},
        {"dns text that is not json", QStringLiteral("{servers"), "{}"},
        {"dns null", QStringLiteral("null"), "null"},
        {"dns array", QStringLiteral(R"(["1.1.1.1"])"), R"(["1.1.1.1"])"},
        {"dns object", QStringLiteral(R"({"servers":["8.8.8.8",{"address":"1.1.1.1","port":53}]})"),
         R"({"servers":["8.8.8.8",{"address":"1.1.1.1","port":53}]})"},
    };
    for (const DnsCase& c : cases) {
        SCOPED_TRACE(c.name);
        V2rayConfig form;
        form.dnsJson = c.dnsJson;
        form.serverVmess.address = "vmess.example/path";
        // Sections of the document that the encoder writes in another order than the text's.
        form.v2ray.dns.servers = std::vector<std::string>{"9.9.9.9"};
        // These sections are optional and are left out of the standard document. Setting them,
        // even to default values, makes all nine keys appear so that their whole order can be
        // checked.
        form.v2ray.api = V2rayApi{};
        form.v2ray.stats = V2rayStats{};
        form.v2ray.policy = V2rayPolicy{};
        form.v2ray.transport = V2rayTransport{};
        const QString text = form.makeConfigText();
        EXPECT_TRUE(form.error.isEmpty()) << form.error.toStdString();

        // Json is the ordered variant, so parsing keeps the key order of the text. The default
        // nlohmann::json sorts its keys and would hide a wrong order.
        const Json parsed = Json::parse(text.toStdString());
        EXPECT_EQ(keysOf(parsed), (std::vector<std::string>{"log", "inbounds", "outbounds", "api", "dns", "stats",
                                                            "routing", "policy", "transport"}));
        EXPECT_EQ(parsed["dns"].dump(), c.expectedDns);
        EXPECT_FALSE(text.contains(QLatin1String("9.9.9.9")));

        // Apart from "dns" the text holds the document as built, laid out with two spaces
        // per level and the slash left unescaped.
        Json expected = Json::object();
        const Json document = form.v2ray.toJson();
        // Rebuilds the expected text in the order wanted. "dns" is taken from the parsed text
        // because it was already compared with expectedDns, and the document holds other servers
        // there.
        for (const char* key :
             {"log", "inbounds", "outbounds", "api", "dns", "stats", "routing", "policy", "transport"})
            expected[key] = std::string(key) == "dns" ? parsed["dns"] : document[key];
        EXPECT_EQ(text.toStdString(), expected.dump(2));
        EXPECT_TRUE(text.contains(QLatin1String("\"address\": \"vmess.example/path\"")));
    }
}

// On failure formatConfigJson() returns its input unchanged and reports only through error. "null"
// parses but is still refused with the parse message, while empty text gets the decode message.
// Because success does not clear error, a caller cannot read a non-empty error as a sign that the
// latest call failed.
TEST_F(V2rayConfigBuild, FormatProblemsGoToErrorAndLeaveTheRestAlone) {
    V2rayConfig form;
    // Both fields get values that differ from a new form's, so that a reset by the formatter would
    // be noticed.
    form.isValid = true;
    form.errors = QStringList{QStringLiteral("earlier")};
    EXPECT_EQ(form.formatConfigJson(QStringLiteral("null")), QStringLiteral("null"));
    EXPECT_EQ(form.error, QStringLiteral("error: cannot parse json"));
    EXPECT_EQ(form.formatConfigJson(QString()), QString());
    EXPECT_EQ(form.error, QStringLiteral("error: cannot decode uri"));
    EXPECT_TRUE(form.isValid);
    EXPECT_EQ(form.errors, QStringList{QStringLiteral("earlier")});
    // A text the script formats leaves the last message where it was.
    EXPECT_EQ(form.formatConfigJson(QStringLiteral("{}")), QStringLiteral("{\n  \"dns\": {}\n}"));
    EXPECT_EQ(form.error, QStringLiteral("error: cannot decode uri"));
}

// An address with bytes that are not UTF-8 makes encoding fail. The caller gets an empty text and
// an unchanged, empty error, so the empty result is the only sign of failure on the form's side;
// the reason goes to the log as one line.
TEST_F(V2rayConfigBuild, TextThatCannotBeEncodedGivesNoText) {
    V2rayConfig form;
    form.serverVmess.address = "\xff\xfe not utf-8";
    // The capture has to exist before makeConfigText() runs, or the line logged during encoding
    // would be missed.
    testsupport::LogCapture log;
    EXPECT_EQ(form.makeConfigText(), QString());
    EXPECT_EQ(log.nslogLines().size(), 1);
    EXPECT_TRUE(form.error.isEmpty());
}

}  // namespace
