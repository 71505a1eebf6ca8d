/*
 * Checks the V2rayConfig form without running a core. A form is constructed from the stored
 * settings, changed by the test, and then either validated or turned into stream settings and
 * outbounds. Results are mostly compared as compact JSON, so the order of keys counts as well as
 * their values. Tables of cases cover the fallbacks for unusable settings, the order in which
 * missing server fields are reported, and the texts accepted for network and security. The last
 * tests write the form's server into imported outbounds and check what is replaced, what is kept
 * and what is logged.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/UserDefaults.h"

#include <QVariant>

#include <functional>
#include <vector>

// The form model on its own: what a new instance reads from the settings, the check of the
// server fields and the proxy outbound and transport made from the form.
namespace {

using RoutingRule = V2rayConfig::RoutingRule;
using Strategy = V2rayRoutingSetting::DomainStrategy;

// dump() without an indent gives a single line, and ordered_json keeps insertion order, so a
// comparison with a literal also fixes the order in which toJson() writes its keys.
std::string compact(const nlohmann::ordered_json& json) { return json.dump(); }

// Constructing a V2rayConfig reads UserDefaults, so tests that create one derive from the isolated
// environment and start from a store of their own.
class V2rayConfigForm : public testsupport::IsolatedTest {
protected:
    static UserDefaults& store() { return UserDefaults::standard(); }
    static void put(SettingsKey key, const QVariant& value) { store().set(keyText(key), value); }
};

// Pins the defaults that other code and tests build on. A change to one of them shows up here
// before it shows up as a different generated configuration.
TEST_F(V2rayConfigForm, EmptyStoreGivesTheFreshForm) {
    const V2rayConfig form;
    EXPECT_EQ(form.socksPort, QStringLiteral("10809"));
    EXPECT_EQ(form.socksHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form.httpPort, QStringLiteral("10807"));
    EXPECT_EQ(form.httpHost, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(form.enableUdp);
    EXPECT_FALSE(form.enableMux);
    EXPECT_FALSE(form.enableSniffing);
    EXPECT_EQ(form.mux, 8);
    EXPECT_EQ(form.logLevel, QStringLiteral("info"));
    EXPECT_EQ(form.dnsJson, QString());
    EXPECT_EQ(form.routingDomainStrategy, Strategy::AsIs);
    EXPECT_EQ(form.routingRule, RoutingRule::RoutingRuleGlobal);
    // Iterates over pointers so that the six lists are inspected in place and not copied into the
    // initializer list.
    for (const QStringList* list : {&form.routingProxyDomains, &form.routingProxyIps, &form.routingDirectDomains,
                                    &form.routingDirectIps, &form.routingBlockDomains, &form.routingBlockIps})
        EXPECT_TRUE(list->isEmpty());

    // A new form counts as not valid although no error is set: isValid turns true only after
    // validateServerFields() has passed.
    EXPECT_FALSE(form.isValid);
    EXPECT_TRUE(form.isNewVersion);
    EXPECT_FALSE(form.isEmptyInput);
    EXPECT_TRUE(form.error.isEmpty());
    EXPECT_TRUE(form.errors.isEmpty());
    EXPECT_EQ(form.serverProtocol, QStringLiteral("vmess"));
    // The user list already has one blank entry, which is why tests can write to users.front()
    // without adding a user first. The port is preset to 443, so a vmess form lacks just the
    // address and the id.
    EXPECT_EQ(compact(form.serverVmess.toJson()),
              R"({"address":"","port":443,"users":[{"id":"","alterId":64,"level":0,"security":"auto"}]})");
    // There is one blank server here too, so servers.front() can be used. Its users are unset, and
    // the key is then left out instead of being written as an empty list.
    EXPECT_EQ(compact(form.serverSocks5.toJson()), R"({"servers":[{"address":"","port":0}]})");
    // The default cipher in this text is one that validateServerFields() refuses, so a shadowsocks
    // form needs its method set as well as address, port and password.
    EXPECT_EQ(compact(form.serverShadowsocks.toJson()),
              R"({"email":"","address":"","port":0,"method":"aes-256-cfb","password":"","ota":false,"level":0})");
    EXPECT_EQ(form.streamNetwork, QStringLiteral("tcp"));
    EXPECT_EQ(compact(form.streamTcp.toJson()), R"({"header":{"type":"none"}})");
    EXPECT_EQ(compact(form.streamKcp.toJson()),
              R"({"mtu":1350,"tti":20,"uplinkCapacity":50,"downlinkCapacity":20,"congestion":false,)"
              R"("readBufferSize":1,"writeBufferSize":1,"header":{"type":"none"}})");
    EXPECT_EQ(compact(form.streamH2.toJson()), R"({"host":[""],"path":""})");
    EXPECT_EQ(compact(form.streamWs.toJson()), R"({"path":"","headers":{"host":""}})");
    EXPECT_EQ(compact(form.streamQuic.toJson()), R"({"security":"none","key":"","header":{"type":"none"}})");
    EXPECT_EQ(form.streamTlsSecurity, QStringLiteral("none"));
    EXPECT_FALSE(form.streamTlsAllowInsecure);  // a fresh form verifies the TLS peer
    EXPECT_TRUE(form.streamTlsServerName.isEmpty());
    EXPECT_EQ(form.v2ray, V2rayStruct{});
    EXPECT_EQ(form.routing, V2rayRouting{});
}

// One stored value and the check to run on a form created while that value is in the store. The
// value is a QVariant because the type it is stored with is part of what is tested.
struct StoredCase {
    const char* name;
    SettingsKey key;
    QVariant stored;
    std::function<void(const V2rayConfig&)> check;
};

// Sets one key at a time and creates a new form for it. Unusable values must lead to the default
// of that field and not to an error.
TEST_F(V2rayConfigForm, CreationReadsEachSetting) {
    // The returned lambda captures the expected value by copy, since it is called long after this
    // helper has returned.
    const auto preset = [](RoutingRule expected) {
        return [expected](const V2rayConfig& f) { EXPECT_EQ(f.routingRule, expected); };
    };
    const auto strategy = [](Strategy expected) {
        return [expected](const V2rayConfig& f) { EXPECT_EQ(f.routingDomainStrategy, expected); };
    };
    const auto muxIs = [](std::int64_t expected) {
        return [expected](const V2rayConfig& f) { EXPECT_EQ(f.mux, expected); };
    };
    // Twenty digits, while the largest signed 64-bit integer has nineteen, so the conversion
    // overflows. The result must be the default and not a wrapped or clamped number.
    const QString twentyNines = QStringLiteral("99999999999999999999");
    // Numbers may be stored as text or as integers. Text must be an integer from end to end: "+2"
    // is read as 2, while " 3", "4.0" and a lone "-" are not accepted. A preset must also lie
    // within 0 to 3, so "4" gives the global preset, whereas the mux count has no range check: 0
    // and -3 are kept, and 8 replaces only text that is no integer. Strategy names are
    // case-sensitive.
    const std::vector<StoredCase> cases = {
        {"preset 3", SettingsKey::routingRule, QStringLiteral("3"), preset(RoutingRule::RoutingRuleLANAndCn)},
        {"preset 1", SettingsKey::routingRule, QStringLiteral("1"), preset(RoutingRule::RoutingRuleLAN)},
        {"preset +2", SettingsKey::routingRule, QStringLiteral("+2"), preset(RoutingRule::RoutingRuleCn)},
        {"preset stored as a number", SettingsKey::routingRule, QVariant(qint64(2)),
         preset(RoutingRule::RoutingRuleCn)},
        {"preset 4", SettingsKey::routingRule, QStringLiteral("4"), preset(RoutingRule::RoutingRuleGlobal)},
        {"preset -1", SettingsKey::routingRule, QStringLiteral("-1"), preset(RoutingRule::RoutingRuleGlobal)},
        {"preset x", SettingsKey::routingRule, QStringLiteral("x"), preset(RoutingRule::RoutingRuleGlobal)},
        {"preset empty", SettingsKey::routingRule, QStringLiteral(""), preset(RoutingRule::RoutingRuleGlobal)},
        {"preset ' 3'", SettingsKey::routingRule, QStringLiteral(" 3"), preset(RoutingRule::RoutingRuleGlobal)},
        {"preset too large", SettingsKey::routingRule, twentyNines, preset(RoutingRule::RoutingRuleGlobal)},
        {"strategy IPIfNonMatch", SettingsKey::routingDomainStrategy, QStringLiteral("IPIfNonMatch"),
         strategy(Strategy::IPIfNonMatch)},
        {"strategy IPOnDemand", SettingsKey::routingDomainStrategy, QStringLiteral("IPOnDemand"),
         strategy(Strategy::IPOnDemand)},
        {"strategy other case", SettingsKey::routingDomainStrategy, QStringLiteral("ipifnonmatch"),
         strategy(Strategy::AsIs)},
        {"strategy in capitals", SettingsKey::routingDomainStrategy, QStringLiteral("IPONDEMAND"),
         strategy(Strategy::AsIs)},
        {"strategy unknown", SettingsKey::routingDomainStrategy, QStringLiteral("UseIP"), strategy(Strategy::AsIs)},
        {"mux 16", SettingsKey::muxConcurrent, QStringLiteral("16"), muxIs(16)},
        {"mux 0", SettingsKey::muxConcurrent, QStringLiteral("0"), muxIs(0)},
        {"mux -3", SettingsKey::muxConcurrent, QStringLiteral("-3"), muxIs(-3)},
        {"mux abc", SettingsKey::muxConcurrent, QStringLiteral("abc"), muxIs(8)},
        {"mux ' 4'", SettingsKey::muxConcurrent, QStringLiteral(" 4"), muxIs(8)},
        {"mux 4.0", SettingsKey::muxConcurrent, QStringLiteral("4.0"), muxIs(8)},
        {"mux sign alone", SettingsKey::muxConcurrent, QStringLiteral("-"), muxIs(8)},
        {"mux too large", SettingsKey::muxConcurrent, twentyNines, muxIs(8)},
        {"mux stored as a number", SettingsKey::muxConcurrent, QVariant(qint64(12)), muxIs(12)},
        {"socks port taken unchecked", SettingsKey::localSockPort, QStringLiteral("abc"),
         [](const V2rayConfig& f) { EXPECT_EQ(f.socksPort, QStringLiteral("abc")); }},
        {"http port", SettingsKey::localHttpPort, QStringLiteral("8118"),
         [](const V2rayConfig& f) { EXPECT_EQ(f.httpPort, QStringLiteral("8118")); }},
        {"http host", SettingsKey::localHttpHost, QStringLiteral("0.0.0.0"),
         [](const V2rayConfig& f) { EXPECT_EQ(f.httpHost, QStringLiteral("0.0.0.0")); }},
        {"socks host", SettingsKey::localSockHost, QStringLiteral("::1"),
         [](const V2rayConfig& f) { EXPECT_EQ(f.socksHost, QStringLiteral("::1")); }},
        {"udp", SettingsKey::enableUdp, true, [](const V2rayConfig& f) { EXPECT_TRUE(f.enableUdp); }},
        {"mux switch", SettingsKey::enableMux, true, [](const V2rayConfig& f) { EXPECT_TRUE(f.enableMux); }},
        {"sniffing", SettingsKey::enableSniffing, true, [](const V2rayConfig& f) { EXPECT_TRUE(f.enableSniffing); }},
        {"log level taken as stored", SettingsKey::v2rayLogLevel, QStringLiteral("Verbose"),
         [](const V2rayConfig& f) { EXPECT_EQ(f.logLevel, QStringLiteral("Verbose")); }},
        {"dns text", SettingsKey::v2rayDnsJson, QStringLiteral(R"({"servers":["1.1.1.1"]})"),
         [](const V2rayConfig& f) { EXPECT_EQ(f.dnsJson, QStringLiteral(R"({"servers":["1.1.1.1"]})")); }},
        {"proxy domains", SettingsKey::routingProxyDomains,
         QStringList{QStringLiteral("a.example"), QStringLiteral("b")},
         [](const V2rayConfig& f) {
             // Contrast with the next two cases: a list with a number among its texts, or a single
             // text in place of a list, is read as an empty list. The good elements are not
             // salvaged.
             EXPECT_EQ(f.routingProxyDomains, (QStringList{QStringLiteral("a.example"), QStringLiteral("b")}));
         }},
        {"proxy domains with a number among texts", SettingsKey::routingProxyDomains,
         QVariantList{QStringLiteral("a.example"), qint64(7), QStringLiteral("b")},
         [](const V2rayConfig& f) { EXPECT_TRUE(f.routingProxyDomains.isEmpty()); }},
        {"block ips stored as one text", SettingsKey::routingBlockIps, QStringLiteral("10.0.0.0/8"),
         [](const V2rayConfig& f) { EXPECT_TRUE(f.routingBlockIps.isEmpty()); }},
        {"direct ips", SettingsKey::routingDirectIps, QStringList{QStringLiteral("10.0.0.0/8")},
         [](const V2rayConfig& f) { EXPECT_EQ(f.routingDirectIps, QStringList{QStringLiteral("10.0.0.0/8")}); }},
    };
    // The key is removed before and after each case, so a value cannot leak into the next one;
    // several cases share a key, and the others expect its default state.
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        store().remove(keyText(c.key));
        put(c.key, c.stored);
        // The form is constructed here, after put(), because the settings are read at
        // construction. It is a temporary that lives until the check returns.
        c.check(V2rayConfig());
        store().remove(keyText(c.key));
    }
}

// A form is a snapshot: it keeps 2000 after the store has moved on to 3000, and only a form
// created afterwards sees the new value.
TEST_F(V2rayConfigForm, LaterSettingsDoNotReachAnExistingInstance) {
    put(SettingsKey::localSockPort, QStringLiteral("2000"));
    const V2rayConfig form;
    put(SettingsKey::localSockPort, QStringLiteral("3000"));
    EXPECT_EQ(form.socksPort, QStringLiteral("2000"));
    EXPECT_EQ(V2rayConfig().socksPort, QStringLiteral("3000"));
}

// A plain TEST is enough, since the static function works from its argument and needs no store.
TEST(V2rayConfigRoutingRule, OnlyZeroToThreeNameAPreset) {
    EXPECT_EQ(V2rayConfig::routingRuleFromInt(0), RoutingRule::RoutingRuleGlobal);
    EXPECT_EQ(V2rayConfig::routingRuleFromInt(3), RoutingRule::RoutingRuleLANAndCn);
    EXPECT_EQ(V2rayConfig::routingRuleFromInt(4), std::nullopt);
    EXPECT_EQ(V2rayConfig::routingRuleFromInt(-1), std::nullopt);
    // The low 32 bits of INT64_MIN are zero, so narrowing to a 32-bit int before the range check
    // would turn it into 0 and wrongly name the global preset.
    EXPECT_EQ(V2rayConfig::routingRuleFromInt(INT64_MIN), std::nullopt);
}

// A form whose server fields are complete for `protocol`.
V2rayConfig filledForm(const QString& protocol) {
    // Fills the fields of all three servers whatever the protocol, so a test can switch
    // serverProtocol later and still have a complete form. The vmess port is left at its default
    // of 443; the other two ports start at 0 and must be set.
    V2rayConfig form;
    form.serverProtocol = protocol;
    form.serverVmess.address = "vmess.example";
    form.serverVmess.users.front().id = "b831381d-6324-4d53-ad4f-8cda48b30811";
    form.serverShadowsocks.address = "ss.example";
    form.serverShadowsocks.port = 8388;
    form.serverShadowsocks.password = "secret";
    form.serverShadowsocks.method = "aes-256-gcm";
    form.serverSocks5.servers.front().address = "socks.example";
    form.serverSocks5.servers.front().port = 1080;
    return form;
}

// A change applied to a complete form, and the exact error text it must lead to. An empty
// expectation stands for a passing check, and the loop derives the expected return value from it.
struct CheckCase {
    const char* name;
    QString protocol;
    std::function<void(V2rayConfig&)> change;
    QString expected;  // "" when the check passes
};

// The check stops at the first problem and names that one. Cases that break two fields at once
// exist to fix the order in which fields are looked at.
TEST_F(V2rayConfigForm, CheckNamesTheFirstMissingField) {
    const QString vmess = QStringLiteral("vmess");
    const QString ss = QStringLiteral("shadowsocks");
    const QString socks = QStringLiteral("socks");
    const auto none = [](V2rayConfig&) {};
    // For vmess the order is address, port, users, then the first user's id; for shadowsocks it is
    // address, port, password, then method, first for presence and then for being supported. A
    // port is missing only when it is 0, so -1 passes. Protocol names are matched exactly, so
    // capitals are refused like an unknown protocol.
    const std::vector<CheckCase> cases = {
        {"vmess complete", vmess, none, ""},
        {"vmess creation defaults", vmess, [](V2rayConfig& f) { f.serverVmess = V2rayOutboundVMessItem{}; },
         "missing vmess.address"},
        {"vmess address before port", vmess,
         [](V2rayConfig& f) {
             // Both fields are missing, yet the message names the address, which shows that it is
             // looked at before the port.
             f.serverVmess.address.clear();
             f.serverVmess.port = 0;
         },
         "missing vmess.address"},
        {"vmess port 0", vmess, [](V2rayConfig& f) { f.serverVmess.port = 0; }, "missing vmess.port"},
        {"vmess negative port passes", vmess, [](V2rayConfig& f) { f.serverVmess.port = -1; }, ""},
        {"vmess no users", vmess, [](V2rayConfig& f) { f.serverVmess.users.clear(); }, "missing vmess.users"},
        {"vmess first id empty, second set", vmess,
         [](V2rayConfig& f) {
             // Only the first user's id counts: a usable second user does not make up for an empty
             // first one.
             f.serverVmess.users.front().id.clear();
             f.serverVmess.users.push_back({.id = "x", .alterId = 0, .level = 0, .security = "auto"});
         },
         "missing vmess.users[0].id"},
        {"shadowsocks complete", ss, none, ""},
        {"shadowsocks address", ss, [](V2rayConfig& f) { f.serverShadowsocks.address.clear(); },
         "missing shadowsocks.address"},
        {"shadowsocks port", ss, [](V2rayConfig& f) { f.serverShadowsocks.port = 0; }, "missing shadowsocks.port"},
        {"shadowsocks neither password nor method", ss,
         [](V2rayConfig& f) {
             // With both fields empty the password is the one reported; the case after this clears
             // the method alone to reach its own message.
             f.serverShadowsocks.password.clear();
             f.serverShadowsocks.method.clear();
         },
         "missing shadowsocks.password"},
        {"shadowsocks method", ss, [](V2rayConfig& f) { f.serverShadowsocks.method.clear(); },
         "missing shadowsocks.method"},
        // The core runs only the AEAD ciphers and no encryption, whatever the method list offers.
        {"shadowsocks method the core does not know", ss, [](V2rayConfig& f) { f.serverShadowsocks.method = "rot13"; },
         "unsupported method: rot13"},
        {"shadowsocks stream cipher of the method list", ss,
         [](V2rayConfig& f) { f.serverShadowsocks.method = "chacha20"; }, "unsupported method: chacha20"},
        {"shadowsocks method at its creation default", ss,
         [](V2rayConfig& f) { f.serverShadowsocks.method = V2rayOutboundShadowsockServer{}.method; },
         "unsupported method: aes-256-cfb"},
        {"shadowsocks AEAD cipher the core lacks", ss,
         [](V2rayConfig& f) { f.serverShadowsocks.method = "aes-192-gcm"; }, "unsupported method: aes-192-gcm"},
        {"shadowsocks 2022 cipher", ss, [](V2rayConfig& f) { f.serverShadowsocks.method = "2022-blake3-aes-128-gcm"; },
         "unsupported method: 2022-blake3-aes-128-gcm"},
        {"shadowsocks method in capitals", ss, [](V2rayConfig& f) { f.serverShadowsocks.method = "AES-128-GCM"; },
         "unsupported method: AES-128-GCM"},
        {"shadowsocks method checked after the password", ss,
         [](V2rayConfig& f) {
             // The same order holds for a method that is present but unsupported: the missing
             // password is reported and the cipher is not mentioned.
             f.serverShadowsocks.password.clear();
             f.serverShadowsocks.method = "rc4-md5";
         },
         "missing shadowsocks.password"},
        {"shadowsocks chacha20-poly1305, outside the method list", ss,
         [](V2rayConfig& f) { f.serverShadowsocks.method = "chacha20-poly1305"; }, ""},
        {"shadowsocks chacha20-ietf-poly1305", ss,
         [](V2rayConfig& f) { f.serverShadowsocks.method = "chacha20-ietf-poly1305"; }, ""},
        {"shadowsocks aes-128-gcm", ss, [](V2rayConfig& f) { f.serverShadowsocks.method = "aes-128-gcm"; }, ""},
        {"shadowsocks none", ss, [](V2rayConfig& f) { f.serverShadowsocks.method = "none"; }, ""},
        {"shadowsocks plain", ss, [](V2rayConfig& f) { f.serverShadowsocks.method = "plain"; }, ""},
        {"socks complete", socks, none, ""},
        {"socks address", socks, [](V2rayConfig& f) { f.serverSocks5.servers.front().address.clear(); },
         "missing socks.address"},
        {"socks port", socks, [](V2rayConfig& f) { f.serverSocks5.servers.front().port = 0; }, "missing socks.port"},
        {"socks with no server", socks, [](V2rayConfig& f) { f.serverSocks5.servers.clear(); },
         "missing socks.address"},
        {"trojan", QStringLiteral("trojan"), none, "missing outbound.protocol"},
        {"empty protocol", QString(), none, "missing outbound.protocol"},
        {"VMESS in capitals", QStringLiteral("VMESS"), none, "missing outbound.protocol"},
        {"freedom is no server", QStringLiteral("freedom"), none, "missing outbound.protocol"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a form of its own, so a field cleared by one change does not affect the
        // cases after it.
        V2rayConfig form = filledForm(c.protocol);
        c.change(form);
        // The old error must be overwritten, and on success cleared, so a form that is validated
        // again after a correction shows no stale message.
        form.error = QStringLiteral("left over from before");
        // Sets isValid to the opposite of the expected result. For a passing case it starts as
        // false and must become true, so a check that forgot to write the field would be caught in
        // both directions.
        form.isValid = !c.expected.isEmpty();
        EXPECT_EQ(form.validateServerFields(), c.expected.isEmpty());
        EXPECT_EQ(form.isValid, c.expected.isEmpty());
        EXPECT_EQ(form.error, c.expected);
    }
}

// Links the form's network text to the name and the settings key that must be written. The value
// is a function of the form, since the expected JSON is built from the form under test.
struct NetworkCase {
    QString network;
    std::string written;  // the network the stream settings name
    const char* settingsKey;
    std::function<nlohmann::ordered_json(const V2rayConfig&)> formValue;
};

// The text is matched exactly, and anything unknown, empty or in other capitals falls back to tcp.
// "http" and "h2" share one settings block and one key, but each keeps its own network name.
TEST_F(V2rayConfigForm, StreamSettingsFollowTheNetworkText) {
    const auto tcp = [](const V2rayConfig& f) { return f.streamTcp.toJson(); };
    const auto h2 = [](const V2rayConfig& f) { return f.streamH2.toJson(); };
    const std::vector<NetworkCase> cases = {
        {QStringLiteral("tcp"), "tcp", "tcpSettings", tcp},
        {QStringLiteral("kcp"), "kcp", "kcpSettings", [](const V2rayConfig& f) { return f.streamKcp.toJson(); }},
        {QStringLiteral("ws"), "ws", "wsSettings", [](const V2rayConfig& f) { return f.streamWs.toJson(); }},
        {QStringLiteral("http"), "http", "httpSettings", h2},
        {QStringLiteral("h2"), "h2", "httpSettings", h2},
        {QStringLiteral("domainsocket"), "domainsocket", "dsSettings",
         [](const V2rayConfig& f) { return f.streamDs.toJson(); }},
        {QStringLiteral("quic"), "quic", "quicSettings", [](const V2rayConfig& f) { return f.streamQuic.toJson(); }},
        {QStringLiteral("WS"), "tcp", "tcpSettings", tcp},
        {QStringLiteral("grpc"), "tcp", "tcpSettings", tcp},
        {QString(), "tcp", "tcpSettings", tcp},
    };
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(c.network.toStdString());
        V2rayConfig form;
        form.streamNetwork = c.network;
        // Several blocks are given values of their own, although only one is to be written. A
        // mix-up between networks then changes the output, and an extra block breaks the
        // comparison of the whole text.
        form.streamTcp.header.type = "http";
        form.streamWs = WsSettings{.path = "/ws", .headers = {.host = "ws.example"}};
        form.streamH2 = HttpSettings{.host = {"h2.example"}, .path = "/h2"};
        form.streamDs.path = "/tmp/core.sock";
        // Moved in from a temporary: gcc 12 at -O3 warns wrongly (-Wrestrict) on assigning "k".
        form.streamQuic.key = std::string("k");
        const nlohmann::ordered_json written = form.makeStreamSettings().toJson();
        nlohmann::ordered_json expected = nlohmann::ordered_json::object();
        // Keys are added in the order toJson() writes them. With ordered_json a different order
        // gives a different dump, so these assignments must not be rearranged freely.
        expected["network"] = c.written;
        expected["security"] = "none";
        expected["tlsSettings"] = {{"allowInsecure", false}};
        expected[c.settingsKey] = c.formValue(form);
        EXPECT_EQ(written.dump(), expected.dump());
    }
}

// The three form fields that go into the TLS part of the stream settings, and the JSON expected
// from them.
struct TlsCase {
    QString security;
    QString serverName;
    bool allowInsecure;
    const char* expected;  // network, security and tlsSettings of the result
};

// Only the exact text "tls" turns TLS on; "TLS" and "xtls" both end as "none". The tlsSettings
// block is written either way and still carries allowInsecure, while serverName is left out when
// the form's text is empty.
TEST_F(V2rayConfigForm, TlsOnlyForTheExactTextAndSettingsAlwaysPresent) {
    const std::vector<TlsCase> cases = {
        {QStringLiteral("tls"), QStringLiteral("a.example"), true,
         R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"a.example","allowInsecure":true}})"},
        {QStringLiteral("tls"), QString(), false,
         R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false}})"},
        {QStringLiteral("TLS"), QStringLiteral("a.example"), false,
         R"({"network":"tcp","security":"none","tlsSettings":{"serverName":"a.example","allowInsecure":false}})"},
        {QStringLiteral("none"), QString(), true,
         R"({"network":"tcp","security":"none","tlsSettings":{"allowInsecure":true}})"},
        {QStringLiteral("xtls"), QString(), false,
         R"({"network":"tcp","security":"none","tlsSettings":{"allowInsecure":false}})"},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.security.toStdString());
        V2rayConfig form;
        form.streamTlsSecurity = c.security;
        form.streamTlsServerName = c.serverName;
        form.streamTlsAllowInsecure = c.allowInsecure;
        nlohmann::ordered_json written = form.makeStreamSettings().toJson();
        // The form's network is the default tcp, so its block is part of the result. It is removed
        // here because the expected texts cover just network, security and tlsSettings.
        written.erase("tcpSettings");
        EXPECT_EQ(written.dump(), c.expected);
    }
}

// Switches one form from protocol to protocol. It relies on filledForm having filled the other
// servers too, so changing serverProtocol is enough to get another server written.
TEST_F(V2rayConfigForm, ProxyOutboundPerProtocol) {
    V2rayConfig form = filledForm(QStringLiteral("vmess"));
    // 5 differs from the default of 8, so the concurrency in the expected text can only have come
    // from the form.
    form.mux = 5;
    form.enableMux = false;
    // Even with multiplexing off a vmess proxy says so explicitly, with the form's concurrency.
    EXPECT_EQ(
        compact(form.makeProxyOutbound().toJson()),
        R"({"protocol":"vmess","tag":"proxy","streamSettings":{"network":"tcp","security":"none",)"
        R"("tlsSettings":{"allowInsecure":false},"tcpSettings":{"header":{"type":"none"}}},)"
        R"("mux":{"enabled":false,"concurrency":5},"settings":{"vnext":[{"address":"vmess.example","port":443,)"
        R"("users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":64,"level":0,"security":"auto"}]}]}})");

    form.serverProtocol = QStringLiteral("shadowsocks");
    // Multiplexing is turned on to show that it has no effect here: the shadowsocks and socks
    // outbounds below carry no mux at all, unlike the vmess one.
    form.enableMux = true;
    V2rayOutbound ss = form.makeProxyOutbound();
    EXPECT_EQ(ss.protocol, V2rayProtocolOutbound::shadowsocks);
    EXPECT_FALSE(ss.mux.has_value());
    ASSERT_TRUE(ss.settingShadowsocks.has_value());
    EXPECT_EQ(ss.settingShadowsocks->servers, std::vector<V2rayOutboundShadowsockServer>{form.serverShadowsocks});
    EXPECT_FALSE(ss.settingVMess.has_value());

    form.serverProtocol = QStringLiteral("socks");
    form.serverSocks5.servers.front().users =
        std::vector<V2rayOutboundSockUser>{{.user = "u", .pass = "p", .level = 0}};
    // For socks the form's whole settings object is used, so a second server must appear in the
    // outbound together with the first one's users.
    form.serverSocks5.servers.push_back({.address = "second.example", .port = 1081, .users = std::nullopt});
    V2rayOutbound socks = form.makeProxyOutbound();
    EXPECT_EQ(socks.protocol, V2rayProtocolOutbound::socks);
    EXPECT_EQ(socks.settingSocks, form.serverSocks5);
    EXPECT_FALSE(socks.mux.has_value());

    // A protocol without server fields writes "settings": null.
    form.serverProtocol = QStringLiteral("http");
    // The outbound is still built and tagged "proxy" as usual; only the settings are empty.
    // validateServerFields() is not called on the way, so it is not what produces this result.
    EXPECT_EQ(compact(form.makeProxyOutbound().toJson()["settings"]), "null");
    EXPECT_EQ(form.makeProxyOutbound().tag, std::optional<std::string>("proxy"));
}

// Covers how a form's server is merged into outbounds that came from elsewhere. The stream
// settings are replaced in each outbound compared here, but server settings and mux only where the
// protocol calls for it.
TEST_F(V2rayConfigForm, ServerWrittenIntoImportedOutbounds) {
    V2rayConfig form = filledForm(QStringLiteral("vmess"));
    form.streamNetwork = QStringLiteral("ws");
    form.streamWs.path = "/form";
    form.enableMux = true;
    form.mux = 3;
    const V2rayStreamSettings formStream = form.makeStreamSettings();

    // The imported transport is kcp while the form uses ws, so keeping the old stream settings by
    // mistake would be noticed.
    V2rayStreamSettings importedStream;
    importedStream.network = V2rayStreamSettings::Network::kcp;
    importedStream.kcpSettings = KcpSettings{};

    // No protocol is assigned, so the outbound keeps the default one. Its own mux has concurrency
    // 1 and the form's has 3, which tells a kept mux from a replaced one: here it must stay at 1.
    V2rayOutbound freedom;
    freedom.tag = std::string("direct");
    freedom.settingFreedom = V2rayOutboundFreedom{.domainStrategy = "AsIs", .redirect = "1.1.1.1:53", .userLevel = 2};
    freedom.mux = V2rayOutboundMux{.enabled = true, .concurrency = 1};
    freedom.streamSettings = importedStream;
    V2rayOutbound keptFreedom = form.applyServerToOutbound(freedom);
    EXPECT_EQ(keptFreedom.settingFreedom, freedom.settingFreedom);
    EXPECT_EQ(keptFreedom.tag, freedom.tag);
    EXPECT_EQ(keptFreedom.mux, freedom.mux);
    EXPECT_EQ(keptFreedom.streamSettings, formStream);

    // The tag, sendThrough and proxySettings say how the outbound fits into the imported
    // configuration, where other parts may refer to it, so they must survive the rewrite.
    V2rayOutbound vmess;
    vmess.protocol = V2rayProtocolOutbound::vmess;
    vmess.tag = std::string("backup");
    vmess.sendThrough = "10.0.0.1";
    vmess.proxySettings = ProxySettings{.Tag = "direct"};
    // Two blank servers go in and just the form's one comes out: the list is replaced, not
    // extended or patched in its first entry.
    vmess.settingVMess = V2rayOutboundVMess{.vnext = {V2rayOutboundVMessItem{}, V2rayOutboundVMessItem{}}};
    vmess.streamSettings = importedStream;
    const V2rayOutbound rewritten = form.applyServerToOutbound(vmess);
    EXPECT_EQ(rewritten.tag, vmess.tag);
    EXPECT_EQ(rewritten.sendThrough, vmess.sendThrough);
    EXPECT_EQ(rewritten.proxySettings, vmess.proxySettings);
    EXPECT_EQ(rewritten.settingVMess, (V2rayOutboundVMess{.vnext = {form.serverVmess}}));
    // The imported outbound had no mux, so both values come from the form, including the
    // concurrency of 3 set above.
    EXPECT_EQ(rewritten.mux, (V2rayOutboundMux{.enabled = true, .concurrency = 3}));
    EXPECT_EQ(rewritten.streamSettings, formStream);

    // As with vmess, two imported servers become one. The form has multiplexing on, yet a
    // shadowsocks outbound is given no mux.
    V2rayOutbound ss;
    ss.protocol = V2rayProtocolOutbound::shadowsocks;
    ss.settingShadowsocks =
        V2rayOutboundShadowsocks{.servers = {V2rayOutboundShadowsockServer{}, V2rayOutboundShadowsockServer{}}};
    const V2rayOutbound rewrittenSs = form.applyServerToOutbound(ss);
    EXPECT_EQ(rewrittenSs.settingShadowsocks->servers,
              std::vector<V2rayOutboundShadowsockServer>{form.serverShadowsocks});
    EXPECT_FALSE(rewrittenSs.mux.has_value());
}

// Rewriting a socks outbound also prints the servers. Names and passwords are distinctive texts
// here, so that searching the log line for them cannot match something else by chance.
TEST_F(V2rayConfigForm, SocksOutboundTakesEveryServerAndLogsNoCredentials) {
    V2rayConfig form = filledForm(QStringLiteral("socks"));
    form.serverSocks5.servers.front().users =
        std::vector<V2rayOutboundSockUser>{{.user = "alice-name", .pass = "alice-secret", .level = 1}};
    form.serverSocks5.servers.push_back(
        {.address = "second.example",
         .port = 1081,
         .users = std::vector<V2rayOutboundSockUser>{{.user = "bob-name", .pass = "bob-secret", .level = 0}}});
    V2rayOutbound imported;
    imported.protocol = V2rayProtocolOutbound::socks;
    imported.tag = std::string("proxy");
    // The imported settings start without the form's servers, so the two compared below must have
    // been copied from the form.
    imported.settingSocks = V2rayOutboundSocks{};

    // Capturing begins only now, right before the call, so that output from building the form does
    // not count towards the single line expected.
    testsupport::LogCapture log;
    const V2rayOutbound rewritten = form.applyServerToOutbound(imported);
    EXPECT_EQ(rewritten.settingSocks, form.serverSocks5);

    // Both output channels are joined, so a second message on either of them would be noticed. The
    // size is checked with ASSERT because front() on an empty list is undefined.
    const QStringList lines = log.printLines() + log.nslogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QLatin1String("self.serverSocks5"))) << lines.front().toStdString();
    // The second server's address must be in the line, which shows that the log lists further
    // servers and that the credential check below is not passing merely because they were dropped.
    EXPECT_TRUE(lines.front().contains(QLatin1String("second.example"))) << lines.front().toStdString();
    // User names count as credentials along with the passwords, and both servers' users are looked
    // for, not just those of the first.
    for (const char* secret : {"alice-name", "alice-secret", "bob-name", "bob-secret"})
        EXPECT_FALSE(lines.front().contains(QLatin1String(secret))) << lines.front().toStdString();
}

}  // namespace
