/*
 * Pins the exact JSON that the model types write, from single settings blocks up to the whole
 * document. Most tests are tables: a case builds a value and calls toJson(), and expectWrites
 * compares the result with an expected text, key order included. The later tests look at number
 * types, at the agreement between written keys and the CodingKeys enumerations, and at encode(),
 * which gives the final text or nothing. Across the tables runs one question: whether an unset or
 * empty member leaves no key, writes null, or writes an empty value.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/model/V2rayStruct.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

class V2rayStructWriting : public testsupport::IsolatedTest {};

// The value is built inside a function so that this happens during the loop, under the trace that
// names the case.
struct WriteCase {
    const char* name;
    std::function<Json()> write;
    const char* expected;  // JSON text; compared key order included
};

void expectWrites(const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing and dumping the expected text removes its spacing, while ordered_json keeps its
        // key order. So {"port": "53"} matches {"port":"53"} but not {"port":53}, and two keys in
        // swapped order do not match either.
        EXPECT_EQ(c.write().dump(), Json::parse(c.expected).dump());
    }
}

// Changes the protocol and nothing else, so the settings of that protocol keep their default
// state. For some protocols this means a default object, for others null.
V2rayInbound inboundWith(V2rayProtocolInbound protocol) {
    V2rayInbound inbound;
    inbound.protocol = protocol;
    return inbound;
}

// Leaves all settings unset; unless the caller adds the block that belongs to the protocol,
// "settings" is written as null.
V2rayOutbound outboundWith(V2rayProtocolOutbound protocol) {
    V2rayOutbound outbound;
    outbound.protocol = protocol;
    return outbound;
}

// The log, dns and routing sections are plain members and appear even in a default document. The
// other sections are optional and appear once they hold a value, however empty that value is.
TEST_F(V2rayStructWriting, Document) {
    expectWrites({
        {"default document: exactly log, dns, routing", [] { return V2rayStruct{}.toJson(); },
         R"({"log": {"loglevel": "info", "error": "", "access": ""}, "dns": {},
             "routing": {"settings": {"domainStrategy": "AsIs", "rules": []}}})"},
        {"every section present, in the writing order",
         [] {
             // The sections are assigned in the reverse of the order expected below, which shows
             // that the order of the output does not depend on the order of assignment. An empty
             // list is written as [] and an empty section as {}; neither is dropped.
             V2rayStruct doc;
             doc.transport = V2rayTransport{};
             doc.outbounds = std::vector<V2rayOutbound>{};
             doc.outboundDetour = std::vector<V2rayOutbound>{};
             doc.outbound = V2rayOutbound{};
             doc.inbounds = std::vector<V2rayInbound>{};
             doc.inboundDetour = std::vector<V2rayInbound>{};
             doc.inbound = V2rayInbound{};
             doc.policy = V2rayPolicy{};
             doc.stats = V2rayStats{};
             doc.api = V2rayApi{};
             return doc.toJson();
         },
         R"({"log": {"loglevel": "info", "error": "", "access": ""}, "api": {}, "dns": {}, "stats": {},
             "routing": {"settings": {"domainStrategy": "AsIs", "rules": []}}, "policy": {},
             "inbound": {"port": "1080", "listen": "127.0.0.1", "protocol": "socks",
                         "settings": {"auth": "noauth", "udp": true}},
             "inboundDetour": [], "inbounds": [],
             "outbound": {"protocol": "freedom", "tag": "", "settings": null},
             "outboundDetour": [], "outbounds": [], "transport": {}})"},
        {"log level none, IPIfNonMatch, dns servers empty",
         [] {
             V2rayStruct doc;
             doc.log.loglevel = V2rayLog::LogLevel::none;
             doc.log.error = "/tmp/error.log";
             // A list that is present but empty gives "servers": [], whereas the default dns,
             // whose list is unset, gives {}.
             doc.dns.servers = std::vector<std::string>{};
             doc.routing.settings.domainStrategy = V2rayRoutingSetting::DomainStrategy::IPIfNonMatch;
             return doc.toJson();
         },
         R"({"log": {"loglevel": "none", "error": "/tmp/error.log", "access": ""}, "dns": {"servers": []},
             "routing": {"settings": {"domainStrategy": "IPIfNonMatch", "rules": []}}})"},
        {"dns servers",
         [] {
             V2rayDns dns;
             dns.servers = std::vector<std::string>{"1.1.1.1", "localhost"};
             return dns.toJson();
         },
         R"({"servers": ["1.1.1.1", "localhost"]})"},
    });
}

// In a rule, domain and ip start out as empty lists and are written as [], while port, network,
// source, user, inboundTag and protocol start out unset and have no key. Resetting a member
// removes its key again.
TEST_F(V2rayStructWriting, RoutingRules) {
    expectWrites({
        {"default rule", [] { return V2rayRoutingSettingRule{}.toJson(); },
         R"({"type": "field", "domain": [], "ip": [], "outboundTag": "direct"})"},
        {"domain none leaves no key",
         [] {
             V2rayRoutingSettingRule rule;
             // The reset is needed to get rid of the key, because a default rule would write
             // "domain": [].
             rule.domain.reset();
             rule.ip = {"geoip:private"};
             rule.outboundTag = "block";
             return rule.toJson();
         },
         R"({"type": "field", "ip": ["geoip:private"], "outboundTag": "block"})"},
        {"port and network are texts; every key in order",
         [] {
             V2rayRoutingSettingRule rule;
             // Members are set here to cover all keys of a rule. The port goes out as the text
             // "53", with its quotes, and outboundTag comes last.
             rule.port = "53";
             rule.network = "udp";
             rule.source = {"10.0.0.1"};
             rule.user = {"a@b"};
             rule.inboundTag = {"socks-in"};
             rule.protocol = {"http", "tls"};
             rule.outboundTag = "proxy";
             return rule.toJson();
         },
         R"({"type": "field", "domain": [], "ip": [], "port": "53", "network": "udp", "source": ["10.0.0.1"],
             "user": ["a@b"], "inboundTag": ["socks-in"], "protocol": ["http", "tls"], "outboundTag": "proxy"})"},
        {"rule without an outbound tag",
         [] {
             V2rayRoutingSettingRule rule;
             // A default rule carries the tag "direct", so the absence of a tag has to be asked
             // for explicitly.
             rule.outboundTag.reset();
             return rule.toJson();
         },
         R"({"type": "field", "domain": [], "ip": []})"},
    });
}

// The protocol alone selects which settings are written under the single key "settings". Socks and
// http settings are plain members with defaults, so they can be written at once; shadowsocks and
// vmess settings are optional and give null until they are assigned.
TEST_F(V2rayStructWriting, Inbound) {
    expectWrites({
        {"default inbound", [] { return V2rayInbound{}.toJson(); },
         R"({"port": "1080", "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"http", [] { return inboundWith(V2rayProtocolInbound::http).toJson(); },
         R"({"port": "1080", "listen": "127.0.0.1", "protocol": "http", "settings": {"timeout": 360}})"},
        {"shadowsocks without settings writes null",
         [] { return inboundWith(V2rayProtocolInbound::shadowsocks).toJson(); },
         R"({"port": "1080", "listen": "127.0.0.1", "protocol": "shadowsocks", "settings": null})"},
        {"vmess without settings writes null", [] { return inboundWith(V2rayProtocolInbound::vmess).toJson(); },
         R"({"port": "1080", "listen": "127.0.0.1", "protocol": "vmess", "settings": null})"},
        {"other protocols' settings and allocate are never written",
         [] {
             // The protocol stays socks, so the three blocks filled for other protocols must leave
             // no trace, and neither may allocate. The result is the same text as for a default
             // inbound.
             V2rayInbound inbound;
             inbound.settingShadowsocks = V2rayInboundShadowsocks{};
             inbound.settingVMess = V2rayInboundVMess{};
             inbound.settingHttp.timeout = 5;
             inbound.allocate = V2rayInboundAllocate{};
             return inbound.toJson();
         },
         R"({"port": "1080", "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"tag, stream settings and sniffing in order",
         [] {
             // The optional keys tag, streamSettings and sniffing come between protocol and
             // settings, in that order. A default sniffing block lists both destinations, tls
             // before http.
             V2rayInbound inbound;
             inbound.port = "10800";
             inbound.tag = "socks-in";
             inbound.streamSettings = V2rayStreamSettings{};
             inbound.sniffing = V2rayInboundSniffing{};
             inbound.sniffing->enabled = true;
             return inbound.toJson();
         },
         R"({"port": "10800", "listen": "127.0.0.1", "protocol": "socks", "tag": "socks-in",
             "streamSettings": {"network": "tcp", "security": "none"},
             "sniffing": {"enabled": true, "destOverride": ["tls", "http"]},
             "settings": {"auth": "noauth", "udp": true}})"},
        {"socks accounts empty list and every field",
         [] {
             V2rayInboundSocks socks;
             socks.auth = "password";
             // An empty account list and a user level of 0 are values, so both are written. In a
             // default block accounts, ip and userLevel are unset and have no key, as the first
             // case shows.
             socks.accounts = std::vector<V2rayInboundSockAccount>{};
             socks.udp = false;
             socks.ip = "127.0.0.1";
             socks.userLevel = 0;
             return socks.toJson();
         },
         R"({"auth": "password", "accounts": [], "udp": false, "ip": "127.0.0.1", "userLevel": 0})"},
        {"socks account with only a user",
         [] { return V2rayInboundSockAccount{.user = "u", .pass = std::nullopt}.toJson(); }, R"({"user": "u"})"},
        {"http every field",
         [] {
             V2rayInboundHttp http;
             // Written although it is false, because the member is optional and now holds a value.
             // The timeout of 360 comes from the default.
             http.allowTransparent = false;
             http.userLevel = 1;
             http.accounts = std::vector<V2rayInboundHttpAccount>{{.user = "u", .pass = "p"}};
             return http.toJson();
         },
         R"({"timeout": 360, "allowTransparent": false, "userLevel": 1, "accounts": [{"user": "u", "pass": "p"}]})"},
        {"shadowsocks settings",
         [] {
             // Gives all seven fields, to pin their order. The next case leaves the three texts
             // email, method and password unset, and their keys disappear, while udp, level, ota
             // and network remain with their defaults.
             return V2rayInboundShadowsocks{.email = "a@b",
                                            .method = "aes-256-gcm",
                                            .password = "pw",
                                            .udp = true,
                                            .level = 1,
                                            .ota = false,
                                            .network = "tcp,udp"}
                 .toJson();
         },
         R"({"email": "a@b", "method": "aes-256-gcm", "password": "pw", "udp": true, "level": 1, "ota": false,
             "network": "tcp,udp"})"},
        {"shadowsocks settings without texts", [] { return V2rayInboundShadowsocks{}.toJson(); },
         R"({"udp": false, "level": 0, "ota": false, "network": "tcp"})"},
        {"vmess settings with only disableInsecureEncryption", [] { return V2rayInboundVMess{}.toJson(); },
         R"({"disableInsecureEncryption": false})"},
        {"vmess settings: default under its own key",
         [] {
             V2rayInboundVMess vmess;
             vmess.clients = std::vector<V2RayInboundVMessClient>{
                 {.id = "b831381d-6324-4d53-ad4f-8cda48b30811", .level = 1, .alterId = 0, .email = "a@b"},
                 {.id = std::nullopt, .level = 0, .alterId = 4, .email = std::nullopt}};
             // The member has a trailing underscore because default is a C++ keyword; the key in
             // the JSON is plain "default". The second client above has neither id nor email, so
             // its object holds just the two numbers.
             vmess.default_ = V2RayInboundVMessDefault{.level = 2, .alterId = 8};
             vmess.detour = V2RayInboundVMessDetour{.to = "dyn"};
             vmess.disableInsecureEncryption = true;
             return vmess.toJson();
         },
         R"({"clients": [{"id": "b831381d-6324-4d53-ad4f-8cda48b30811", "level": 1, "alterId": 0, "email": "a@b"},
                         {"level": 0, "alterId": 4}],
             "default": {"level": 2, "alterId": 8}, "detour": {"to": "dyn"}, "disableInsecureEncryption": true})"},
        {"vmess detour without a value", [] { return V2RayInboundVMessDetour{}.toJson(); }, "{}"},
        {"sniffing with http only",
         [] {
             // The given list replaces the default pair of destinations and does not add to it, so
             // "http" stands alone.
             return V2rayInboundSniffing{.enabled = false, .destOverride = {V2rayInboundSniffing::Dest::http}}.toJson();
         },
         R"({"enabled": false, "destOverride": ["http"]})"},
        {"proxy settings without a tag", [] { return ProxySettings{}.toJson(); }, "{}"},
        {"proxy settings written as Tag", [] { return ProxySettings{.Tag = "direct"}.toJson(); },
         R"({"Tag": "direct"})"},
    });
}

// An outbound writes protocol, tag and settings in any state, with null for settings that are
// missing. The block is again chosen by protocol, but here even the default protocol, freedom, has
// no settings until some are assigned.
TEST_F(V2rayStructWriting, Outbound) {
    expectWrites({
        {"default outbound", [] { return V2rayOutbound{}.toJson(); },
         R"({"protocol": "freedom", "tag": "", "settings": null})"},
        {"tag none writes null",
         [] {
             V2rayOutbound outbound;
             // Unlike an inbound's tag or a rule's outboundTag, which lose their key when unset,
             // an outbound's tag stays as null. An empty tag is a third form and is written as "".
             outbound.tag.reset();
             return outbound.toJson();
         },
         R"({"protocol": "freedom", "tag": null, "settings": null})"},
        {"freedom settings without redirect",
         [] {
             V2rayOutbound outbound;
             outbound.tag = "direct";
             outbound.settingFreedom =
                 V2rayOutboundFreedom{.domainStrategy = "UseIP", .redirect = std::nullopt, .userLevel = 0};
             return outbound.toJson();
         },
         R"({"protocol": "freedom", "tag": "direct", "settings": {"domainStrategy": "UseIP", "userLevel": 0}})"},
        {"freedom settings with redirect",
         [] {
             return V2rayOutboundFreedom{.domainStrategy = "AsIs", .redirect = "127.0.0.1:53", .userLevel = 1}.toJson();
         },
         R"({"domainStrategy": "AsIs", "redirect": "127.0.0.1:53", "userLevel": 1})"},
        {"blackhole response type none",
         [] {
             V2rayOutbound outbound = outboundWith(V2rayProtocolOutbound::blackhole);
             outbound.tag = "block";
             // The block needs both the matching protocol and an assigned value. A default block
             // would write "response": {}, because the type inside it is optional.
             outbound.settingBlackhole = V2rayOutboundBlackhole{.response = {.type = "none"}};
             return outbound.toJson();
         },
         R"({"protocol": "blackhole", "tag": "block", "settings": {"response": {"type": "none"}}})"},
        {"blackhole response without a type", [] { return V2rayOutboundBlackhole{}.toJson(); }, R"({"response": {}})"},
        {"empty sendThrough leaves no key",
         [] {
             V2rayOutbound outbound;
             // Here an empty text counts as unset, in contrast to the tag, whose empty text is
             // written.
             outbound.sendThrough = "";
             return outbound.toJson();
         },
         R"({"protocol": "freedom", "tag": "", "settings": null})"},
        {"every key in the writing order",
         [] {
             // All optional keys are filled to pin their order, with settings last. The default
             // socks block brings one server with an empty address, port 0 and no users key.
             V2rayOutbound outbound = outboundWith(V2rayProtocolOutbound::socks);
             outbound.tag = "proxy";
             outbound.sendThrough = "0.0.0.0";
             outbound.streamSettings = V2rayStreamSettings{};
             outbound.proxySettings = ProxySettings{.Tag = "direct"};
             outbound.mux = V2rayOutboundMux{.enabled = true, .concurrency = 8};
             outbound.settingSocks = V2rayOutboundSocks{};
             return outbound.toJson();
         },
         R"({"protocol": "socks", "tag": "proxy", "streamSettings": {"network": "tcp", "security": "none"},
             "sendThrough": "0.0.0.0", "proxySettings": {"Tag": "direct"},
             "mux": {"enabled": true, "concurrency": 8},
             "settings": {"servers": [{"address": "", "port": 0}]}})"},
        {"vmess writes only its own settings",
         [] {
             V2rayOutbound outbound = outboundWith(V2rayProtocolOutbound::vmess);
             // Blocks for two other protocols are filled as well, and the output must hold the
             // vmess block alone. That block shows its defaults: one server on port 443 with one
             // user, alterId 64 and security "auto".
             outbound.settingFreedom = V2rayOutboundFreedom{};
             outbound.settingSocks = V2rayOutboundSocks{};
             outbound.settingVMess = V2rayOutboundVMess{};
             return outbound.toJson();
         },
         R"({"protocol": "vmess", "tag": "", "settings": {"vnext": [{"address": "", "port": 443,
             "users": [{"id": "", "alterId": 64, "level": 0, "security": "auto"}]}]}})"},
        {"vmess without vmess settings writes null",
         [] {
             V2rayOutbound outbound = outboundWith(V2rayProtocolOutbound::vmess);
             // Filled settings of another protocol are no substitute: with nothing for vmess, the
             // result is null and not the freedom block.
             outbound.settingFreedom = V2rayOutboundFreedom{};
             return outbound.toJson();
         },
         R"({"protocol": "vmess", "tag": "", "settings": null})"},
        {"default shadowsocks settings", [] { return V2rayOutboundShadowsocks{}.toJson(); },
         R"({"servers": [{"email": "", "address": "", "port": 0, "method": "aes-256-cfb", "password": "",
             "ota": false, "level": 0}]})"},
        {"socks server with an empty user list",
         [] {
             // An empty list of users is written as [], whereas a default server has no users key,
             // as seen in the case with all keys.
             return V2rayOutboundSockServer{
                 .address = "10.0.0.1", .port = 1080, .users = std::vector<V2rayOutboundSockUser>{}}
                 .toJson();
         },
         R"({"address": "10.0.0.1", "port": 1080, "users": []})"},
        {"socks server with a user",
         [] {
             return V2rayOutboundSockServer{
                 .address = "10.0.0.1",
                 .port = 1080,
                 .users = std::vector<V2rayOutboundSockUser>{{.user = "u", .pass = "p", .level = 0}}}
                 .toJson();
         },
         R"({"address": "10.0.0.1", "port": 1080, "users": [{"user": "u", "pass": "p", "level": 0}]})"},
        {"default http settings", [] { return V2rayOutboundHttp{}.toJson(); },
         R"({"servers": [{"address": "", "port": 0, "users": [{"user": "", "pass": ""}]}]})"},
        {"dns settings without a port",
         [] { return V2rayOutboundDns{.network = "udp", .address = "1.1.1.1", .port = std::nullopt}.toJson(); },
         R"({"network": "udp", "address": "1.1.1.1"})"},
        {"dns settings with a port",
         [] { return V2rayOutboundDns{.network = "tcp", .address = "1.1.1.1", .port = 53}.toJson(); },
         R"({"network": "tcp", "address": "1.1.1.1", "port": 53})"},
        {"dns and http protocols pick their own settings",
         [] {
             V2rayOutbound dns = outboundWith(V2rayProtocolOutbound::dns);
             // The empty address is kept as "", but the unset port leaves no key. Both outbounds
             // are returned in one array, so this case covers the choice of settings for dns and
             // for http together.
             dns.settingDns = V2rayOutboundDns{.network = "udp", .address = "", .port = std::nullopt};
             V2rayOutbound http = outboundWith(V2rayProtocolOutbound::http);
             http.settingHttp = V2rayOutboundHttp{};
             return Json::array({dns.toJson(), http.toJson()});
         },
         R"([{"protocol": "dns", "tag": "", "settings": {"network": "udp", "address": ""}},
             {"protocol": "http", "tag": "", "settings": {"servers": [{"address": "", "port": 0,
                                                                      "users": [{"user": "", "pass": ""}]}]}}])"},
    });
}

// Network and security are written in any state, and the blocks follow only when they hold a
// value. The same TLS block is used by stream settings and by the transport section.
TEST_F(V2rayStructWriting, StreamSettingsAndTls) {
    expectWrites({
        {"default stream settings", [] { return V2rayStreamSettings{}.toJson(); },
         R"({"network": "tcp", "security": "none"})"},
        {"empty tlsSettings is an empty object",
         [] {
             V2rayStreamSettings stream;
             stream.security = V2rayStreamSettings::Security::tls;
             // An assigned block without content gives {}, which is not the same as leaving the
             // key out. Its own members are all optional, so none of them shows up.
             stream.tlsSettings = TlsSettings{};
             return stream.toJson();
         },
         R"({"network": "tcp", "security": "tls", "tlsSettings": {}})"},
        {"tls: allowInsecure false kept, alpn one text",
         [] {
             return TlsSettings{.serverName = "example.com",
                                .alpn = "h2,http/1.1",
                                .allowInsecure = false,
                                .allowInsecureCiphers = true,
                                .certificates = std::nullopt}
                 .toJson();
         },
         R"({"serverName": "example.com", "alpn": "h2,http/1.1", "allowInsecure": false,
             "allowInsecureCiphers": true})"},
        {"certificates: a list of one object, PEM texts as lines",
         [] {
             TlsSettings tls;
             // The PEM texts are split into lines. The first ends with a line break, yet gives
             // three entries and no empty fourth, and the second, "K1\r\nK2", gives "K1" and "K2"
             // with no carriage return left over. The model holds a single certificate, but the
             // output wraps it in a list.
             tls.certificates = TlsCertificates{.usage = TlsCertificates::Usage::encipherment,
                                                .certificateFile = std::nullopt,
                                                .keyFile = std::nullopt,
                                                .certificate = "-----BEGIN C-----\nAAA\n-----END C-----\n",
                                                .key = "K1\r\nK2"};
             return tls.toJson();
         },
         R"({"certificates": [{"usage": "encipherment", "certificate": ["-----BEGIN C-----", "AAA", "-----END C-----"],
                               "key": ["K1", "K2"]}]})"},
        {"certificates: files, empty PEM texts leave no key",
         [] {
             // Inline texts that are empty are treated like unset ones, so a certificate given by
             // files is not joined by empty inline entries.
             return TlsCertificates{.usage = TlsCertificates::Usage::verify,
                                    .certificateFile = "/c.pem",
                                    .keyFile = "/k.pem",
                                    .certificate = "",
                                    .key = ""}
                 .toJson();
         },
         R"({"usage": "verify", "certificateFile": "/c.pem", "keyFile": "/k.pem"})"},
        {"certificates with nothing",
         [] {
             TlsSettings tls;
             // The assigned but empty certificate still yields a list with one object, [{}], not
             // an empty list.
             tls.certificates = TlsCertificates{};
             return tls.toJson();
         },
         R"({"certificates": [{}]})"},
        {"sockopt zero values keep all three keys",
         [] {
             V2rayStreamSettings stream;
             // The three socket options are plain members, so their zero values are written as
             // soon as the block exists.
             stream.sockopt = V2rayStreamSettingSockopt{};
             return stream.toJson();
         },
         R"({"network": "tcp", "security": "none", "sockopt": {"mark": 0, "tcpFastOpen": false, "tproxy": "off"}})"},
        {"every stream field in order",
         [] {
             // The blocks are written whatever the network is: h2 is selected, yet those for tcp,
             // kcp, ws and the others appear too. Nothing filters them, so a caller that wants a
             // small document must leave unused blocks unset.
             V2rayStreamSettings stream;
             stream.network = V2rayStreamSettings::Network::h2;
             stream.security = V2rayStreamSettings::Security::tls;
             stream.quicSettings = QuicSettings{};
             stream.dsSettings = DsSettings{};
             stream.httpSettings = HttpSettings{};
             stream.wsSettings = WsSettings{};
             stream.kcpSettings = KcpSettings{};
             stream.tcpSettings = TcpSettings{};
             stream.tlsSettings = TlsSettings{};
             stream.sockopt = V2rayStreamSettingSockopt{
                 .mark = 255, .tcpFastOpen = true, .tproxy = V2rayStreamSettingSockopt::Tproxy::redirect};
             return stream.toJson();
         },
         R"({"network": "h2", "security": "tls", "sockopt": {"mark": 255, "tcpFastOpen": true, "tproxy": "redirect"},
             "tlsSettings": {}, "tcpSettings": {"header": {"type": "none"}},
             "kcpSettings": {"mtu": 0, "tti": 0, "uplinkCapacity": 0, "downlinkCapacity": 0, "congestion": false,
                             "readBufferSize": 0, "writeBufferSize": 0, "header": {"type": "none"}},
             "wsSettings": {"path": "", "headers": {"host": ""}}, "httpSettings": {"host": [], "path": ""},
             "dsSettings": {"path": ""}, "quicSettings": {"security": "none", "key": "", "header": {"type": "none"}}})"},
        {"empty transport section", [] { return V2rayTransport{}.toJson(); }, "{}"},
        {"transport section in order",
         [] {
             // Blocks are assigned in the reverse of the expected order here as well. The section
             // has no network, security or sockopt keys and keeps the relative order that the
             // blocks have in stream settings.
             V2rayTransport transport;
             transport.quicSettings = QuicSettings{.security = "aes-128-gcm", .key = "k", .header = {.type = "srtp"}};
             transport.dsSettings = DsSettings{.path = "/run/v.sock"};
             transport.tlsSettings = TlsSettings{};
             transport.tlsSettings->serverName = "a";
             return transport.toJson();
         },
         R"({"tlsSettings": {"serverName": "a"}, "dsSettings": {"path": "/run/v.sock"},
             "quicSettings": {"security": "aes-128-gcm", "key": "k", "header": {"type": "srtp"}}})"},
    });
}

// Covers the blocks of the individual networks. Keys that look alike differ between them: the tcp
// request writes "Host" with a list, ws writes "host" in lower case with one text, and the http
// block writes "host" with a list.
TEST_F(V2rayStructWriting, NetworkTransports) {
    expectWrites({
        {"tcp header none alone", [] { return TcpSettings{}.toJson(); }, R"({"header": {"type": "none"}})"},
        {"tcp http request: every header key, Pragma a text",
         [] {
             TcpSettingHeader header;
             header.type = "http";
             header.request = TcpSettingHeaderRequest{.version = "1.1", .method = "GET", .path = {}, .headers = {}};
             header.request->headers.host = {"www.example.com"};
             header.request->headers.pragma = "no-cache";
             return header.toJson();
         },
         R"({"type": "http", "request": {"version": "1.1", "method": "GET", "path": [],
             "headers": {"Host": ["www.example.com"], "User-Agent": [], "Accept-Encoding": [], "Connection": [],
                         "Pragma": "no-cache"}}})"},
        {"tcp http response without fields",
         [] {
             TcpSettingHeader header;
             header.type = "http";
             // A response behaves differently from a request: its members are optional, so a
             // default one is just {}.
             header.response = TcpSettingHeaderResponse{};
             return header.toJson();
         },
         R"({"type": "http", "response": {}})"},
        {"tcp response headers with only Pragma",
         [] {
             TcpSettingHeaderResponseHeaders headers;
             // The other three headers are unset lists and have no key, where the same gap in a
             // request would be written as [].
             headers.pragma = "no-cache";
             return headers.toJson();
         },
         R"({"Pragma": "no-cache"})"},
        {"tcp response: status a text, every key",
         [] {
             // All members are filled, to pin the key order and the spelling of the header names.
             // The status is the text "200", not a number.
             return TcpSettingHeaderResponse{
                 .version = "1.1",
                 .status = "200",
                 .reason = "OK",
                 .headers = TcpSettingHeaderResponseHeaders{.contentType = {{"text/html"}},
                                                            .transferEncoding = {{"chunked"}},
                                                            .connection = {{"keep-alive"}},
                                                            .pragma = "no-cache"}}
                 .toJson();
         },
         R"({"version": "1.1", "status": "200", "reason": "OK",
             "headers": {"Content-Type": ["text/html"], "Transfer-Encoding": ["chunked"], "Connection": ["keep-alive"],
                         "Pragma": "no-cache"}})"},
        {"kcp: all eight keys, congestion false",
         [] {
             // All members are plain values, so false and small numbers are written like any
             // other, and a default block would give the same eight keys with zeros.
             return KcpSettings{.mtu = 1350,
                                .tti = 50,
                                .uplinkCapacity = 5,
                                .downlinkCapacity = 20,
                                .congestion = false,
                                .readBufferSize = 2,
                                .writeBufferSize = 1,
                                .header = {.type = "wechat-video"}}
                 .toJson();
         },
         R"({"mtu": 1350, "tti": 50, "uplinkCapacity": 5, "downlinkCapacity": 20, "congestion": false,
             "readBufferSize": 2, "writeBufferSize": 1, "header": {"type": "wechat-video"}})"},
        {"ws empty: host in lower case, one text", [] { return WsSettings{}.toJson(); },
         R"({"path": "", "headers": {"host": ""}})"},
        {"ws with host", [] { return WsSettings{.path = "/ws", .headers = {.host = "example.com"}}.toJson(); },
         R"({"path": "/ws", "headers": {"host": "example.com"}})"},
        {"http host list",
         [] {
             return HttpSettings{.host = {"a.com", "b.com"}, .path = "/h2"}.toJson();
         },
         R"({"host": ["a.com", "b.com"], "path": "/h2"})"},
    });
}

TEST_F(V2rayStructWriting, IntegersStayIntegers) {
    // The core rejects a port or level given as a text or a float.
    V2rayOutboundVMessItem item;
    item.port = 10086;
    const Json written = item.toJson();
    // The check is true for whole numbers alone; 10086.0 or "10086" would fail it. Reading through
    // a const value requires the key to exist, which holds because a default item already contains
    // one user.
    EXPECT_TRUE(written["port"].is_number_integer());
    EXPECT_TRUE(written["users"][0]["alterId"].is_number_integer());
    EXPECT_EQ(written.dump(),
              R"({"address":"","port":10086,"users":[{"id":"","alterId":64,"level":0,"security":"auto"}]})");
    // ... while the inbound port is a text.
    EXPECT_TRUE(V2rayInbound{}.toJson()["port"].is_string());
}

// Compares the keys that are really written with the CodingKeys enumerations of the three main
// types, so adding a key on one side alone is noticed. Each optional member that has a key must be
// filled first, or its key would be missing from the output.
TEST_F(V2rayStructWriting, InboundAndOutboundWriteExactlyTheirKeySets) {
    V2rayInbound inbound;
    inbound.tag = "t";
    inbound.streamSettings = V2rayStreamSettings{};
    inbound.sniffing = V2rayInboundSniffing{};
    // Set on purpose although it has no coding key: the written keys must still equal the
    // enumeration, so allocate must not appear.
    inbound.allocate = V2rayInboundAllocate{};
    std::vector<std::string> inboundKeys;
    // The JSON is kept in a variable because items() refers to it during the loop; called on the
    // temporary result of toJson(), it would be left pointing at a destroyed value.
    const Json inboundJson = inbound.toJson();
    for (const auto& [key, unused] : inboundJson.items()) inboundKeys.push_back(key);
    std::vector<std::string> inboundCodingKeys;
    for (auto key : enumCases<V2rayInbound::CodingKeys>()) inboundCodingKeys.emplace_back(enumText(key));
    // Vectors are compared, and ordered_json yields keys in the order they were inserted, so this
    // pins the order of the enumeration as well as its contents.
    EXPECT_EQ(inboundKeys, inboundCodingKeys);

    V2rayOutbound outbound;
    outbound.sendThrough = "0.0.0.0";
    outbound.streamSettings = V2rayStreamSettings{};
    outbound.proxySettings = ProxySettings{};
    outbound.mux = V2rayOutboundMux{};
    // Sets are used for the outbound, so only the presence of the keys is compared here. Their
    // order is pinned by the outbound table above.
    std::set<std::string> outboundKeys;
    const Json outboundJson = outbound.toJson();
    for (const auto& [key, unused] : outboundJson.items()) outboundKeys.insert(key);
    std::set<std::string> outboundCodingKeys;
    for (auto key : enumCases<V2rayOutbound::CodingKeys>()) outboundCodingKeys.emplace(enumText(key));
    EXPECT_EQ(outboundKeys, outboundCodingKeys);

    // The log, dns and routing keys need no assignment, since those sections are always written.
    // Empty values are enough for the rest, because a section counts as present once it is
    // assigned.
    V2rayStruct doc;
    doc.api = V2rayApi{};
    doc.stats = V2rayStats{};
    doc.policy = V2rayPolicy{};
    doc.inbound = V2rayInbound{};
    doc.inboundDetour = std::vector<V2rayInbound>{};
    doc.inbounds = std::vector<V2rayInbound>{};
    doc.outbound = V2rayOutbound{};
    doc.outboundDetour = std::vector<V2rayOutbound>{};
    doc.outbounds = std::vector<V2rayOutbound>{};
    doc.transport = V2rayTransport{};
    std::vector<std::string> documentKeys;
    const Json documentJson = doc.toJson();
    for (const auto& [key, unused] : documentJson.items()) documentKeys.push_back(key);
    std::vector<std::string> documentCodingKeys;
    for (auto key : enumCases<V2rayStruct::CodingKeys>()) documentCodingKeys.emplace_back(enumText(key));
    EXPECT_EQ(documentKeys, documentCodingKeys);
}

TEST_F(V2rayStructWriting, EncodeGivesCompactTextOrNothing) {
    V2rayStruct doc;
    // The adjacent raw strings join into one text without any spaces. The content is that of the
    // default document in the first table, which ties encode() to the same sections in the same
    // order.
    EXPECT_EQ(doc.encode(), std::optional<std::string>(R"({"log":{"loglevel":"info","error":"","access":""},)"
                                                       R"("dns":{},"routing":{"settings":{"domainStrategy":"AsIs",)"
                                                       R"("rules":[]}}})"));

    // Non-ASCII texts pass unchanged; a text that is not UTF-8 cannot be written, and the
    // writer says so instead of giving half a document.
    V2rayRoutingSettingRule rule;
    rule.domain = {"例子.中国"};
    doc.routing.settings.rules = {rule};
    // Fatal on failure, because the next line looks into the result, which must hold a text.
    ASSERT_TRUE(doc.encode().has_value());
    EXPECT_NE(doc.encode()->find("例子.中国"), std::string::npos);

    // The bytes FF and FE cannot occur in UTF-8. The rule was copied into the document earlier, so
    // the list has to be assigned again below for this change to arrive there.
    rule.domain = {std::string("bad\xff\xfe")};
    doc.routing.settings.rules = {rule};
    EXPECT_EQ(doc.encode(), std::nullopt);
}

}  // namespace
