#include "support/TestEnvironment.h"

#include "Quorrin/builder/JsonReader.h"
#include "Quorrin/builder/V2rayConfig.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

// Reading core JSON texts into the form and the document: the messages, what is kept, what
// falls back, and which form fields each piece may change.
namespace {

// Model values compared as plain JSON (member order aside), which shows absent and empty
// fields apart the way the core sees them.
template <typename T>
nlohmann::json asJson(const T& value) {
    return nlohmann::json::parse(value.toJson().dump());
}

nlohmann::json parseJson(const std::string& text) { return nlohmann::json::parse(text); }

QStringList messages(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list.append(QString::fromUtf8(text));
    return list;
}

class ConfigImport : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        config = std::make_unique<V2rayConfig>();
        // Local listener values that no imported text uses, so copies are easy to see.
        config->socksPort = QStringLiteral("7001");
        config->socksHost = QStringLiteral("127.0.0.2");
        config->httpPort = QStringLiteral("7002");
        config->httpHost = QStringLiteral("127.0.0.3");
        config->enableMux = true;
        config->mux = 5;
    }

    std::unique_ptr<V2rayConfig> config;
};

// ---------------------------------------------------------------------------------------
// Transport settings

TEST_F(ConfigImport, TransportSettingsAreReadFilledOrLeftAbsent) {
    const struct {
        const char* label;
        std::string node;
        std::string expected;
    } cases[] = {
        {"nothing", R"({})", R"({})"},
        {"empty and non-object settings are dropped",
         R"({"wsSettings": {}, "tcpSettings": [1], "kcpSettings": "x", "quicSettings": null, "dsSettings": 3})",
         R"({})"},
        {"ws path only", R"({"wsSettings": {"path": "/a"}})",
         R"({"wsSettings": {"path": "/a", "headers": {"host": ""}}})"},
        {"ws host", R"({"wsSettings": {"headers": {"host": "h.example", "Host": "ignored"}}})",
         R"({"wsSettings": {"path": "", "headers": {"host": "h.example"}}})"},
        {"tls server name only", R"({"tlsSettings": {"serverName": "x"}})",
         R"({"tlsSettings": {"serverName": "x", "alpn": "", "allowInsecure": false, "allowInsecureCiphers": false}})"},
        {"alpn list kept as one text", R"({"tlsSettings": {"alpn": ["h2", "http/1.1"], "allowInsecure": true}})",
         R"({"tlsSettings": {"serverName": "", "alpn": "h2,http/1.1", "allowInsecure": true, "allowInsecureCiphers": false}})"},
        {"tcp header type compared exactly; request read whatever the type",
         R"({"tcpSettings": {"header": {"type": "HTTP", "request": {"version": "1.1"}}}})",
         R"({"tcpSettings": {"header": {"type": "none", "request": {"version": "1.1", "method": "", "path": [],
             "headers": {"Host": [], "User-Agent": [], "Accept-Encoding": [], "Connection": [], "Pragma": ""}}}}})"},
        {"tcp request headers; a text where a list belongs is split like the core does",
         R"({"tcpSettings": {"header": {"type": "http", "request": {"method": "GET", "path": ["/", "/a"],
             "headers": {"Host": "a.example,b.example", "User-Agent": ["UA"], "Pragma": "no-cache"}}}}})",
         R"({"tcpSettings": {"header": {"type": "http", "request": {"version": "", "method": "GET", "path": ["/", "/a"],
             "headers": {"Host": ["a.example", "b.example"], "User-Agent": ["UA"], "Accept-Encoding": [],
                         "Connection": [], "Pragma": "no-cache"}}}}})"},
        {"tcp response: reason not read, no headers",
         R"({"tcpSettings": {"header": {"type": "http", "response": {"version": "1.1", "status": "200", "reason": "OK"}}}})",
         R"({"tcpSettings": {"header": {"type": "http", "response": {"version": "1.1", "status": "200"}}}})"},
        {"tcp response headers; a numeric status is read as its text",
         R"({"tcpSettings": {"header": {"response": {"status": 404, "headers": {"Content-Type": ["text/html"]}}}}})",
         R"({"tcpSettings": {"header": {"type": "none", "response": {"version": "", "status": "404",
             "headers": {"Content-Type": ["text/html"], "Transfer-Encoding": [], "Connection": [], "Pragma": ""}}}}})"},
        {"kcp members missing take the form's creation values", R"({"kcpSettings": {"mtu": 1200}})",
         R"({"kcpSettings": {"mtu": 1200, "tti": 20, "uplinkCapacity": 50, "downlinkCapacity": 20, "congestion": false,
             "readBufferSize": 1, "writeBufferSize": 1, "header": {"type": "none"}}})"},
        {"kcp members present are taken, 0 and texts included",
         R"({"kcpSettings": {"mtu": "1350", "tti": 0, "uplinkCapacity": 5, "downlinkCapacity": 6, "congestion": true,
             "readBufferSize": 2, "writeBufferSize": 3, "header": {"type": "srtp"}}})",
         R"({"kcpSettings": {"mtu": 1350, "tti": 0, "uplinkCapacity": 5, "downlinkCapacity": 6, "congestion": true,
             "readBufferSize": 2, "writeBufferSize": 3, "header": {"type": "srtp"}}})"},
        {"kcp header type compared exactly", R"({"kcpSettings": {"header": {"type": "SRTP"}}})",
         R"({"kcpSettings": {"mtu": 1350, "tti": 20, "uplinkCapacity": 50, "downlinkCapacity": 20, "congestion": false,
             "readBufferSize": 1, "writeBufferSize": 1, "header": {"type": "none"}}})"},
        {"http host list and path", R"({"httpSettings": {"host": ["a.example"], "path": "/h2"}})",
         R"({"httpSettings": {"host": ["a.example"], "path": "/h2"}})"},
        {"http without host", R"({"httpSettings": {"path": "/h2"}})",
         R"({"httpSettings": {"host": [], "path": "/h2"}})"},
        {"domain socket", R"({"dsSettings": {"path": "/run/ds.sock"}})", R"({"dsSettings": {"path": "/run/ds.sock"}})"},
        {"quic security outside its list", R"({"quicSettings": {"key": "k", "security": "aes-256-gcm"}})",
         R"({"quicSettings": {"security": "none", "key": "k", "header": {"type": "none"}}})"},
        {"quic values inside the lists",
         R"({"quicSettings": {"security": "chacha20-poly1305", "header": {"type": "wechat-video"}}})",
         R"({"quicSettings": {"security": "chacha20-poly1305", "key": "", "header": {"type": "wechat-video"}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const V2rayConfig before = *config;
        const V2rayTransport transport = config->importTransportSettings(JsonNode::parse(c.node));
        EXPECT_EQ(asJson(transport), parseJson(c.expected));
        // The transport reader never touches the form or the messages.
        EXPECT_TRUE(config->errors.isEmpty());
        EXPECT_EQ(config->streamKcp, before.streamKcp);
        EXPECT_EQ(config->streamNetwork, before.streamNetwork);
    }
    EXPECT_EQ(config->importTransportSettings(JsonNode()), V2rayTransport{});
}

TEST_F(ConfigImport, KcpValuesForMissingMembersAreThoseOfAFreshForm) {
    const V2rayTransport transport =
        config->importTransportSettings(JsonNode::parse(R"({"kcpSettings": {"header": {"type": "none"}}})"));
    ASSERT_TRUE(transport.kcpSettings.has_value());
    EXPECT_EQ(*transport.kcpSettings, V2rayConfig().streamKcp);
}

TEST_F(ConfigImport, CertificatesAreReadAsObjectOrListWithTheirPemTextsJoined) {
    const struct {
        const char* label;
        std::string certificates;
        bool expectCertificate;
        TlsCertificates::Usage usage;
        std::string keyFile;
        std::string certificate;
        std::string key;
    } cases[] = {
        {"object, usage outside the list", R"({"usage": "sign", "keyFile": "/k.pem"})", true,
         TlsCertificates::Usage::encipherment, "/k.pem", "", ""},
        {"list as the core reads it, lines joined",
         R"([{"usage": "issue", "certificate": ["-----BEGIN-----", "QUJD", "-----END-----"], "key": ["K1", "K2"]},
             {"usage": "verify", "keyFile": "/second.pem"}])",
         true, TlsCertificates::Usage::issue, "", "-----BEGIN-----\nQUJD\n-----END-----", "K1\nK2"},
        {"PEM as one text", R"({"usage": "verify", "certificate": "A\nB\n", "key": "K"})", true,
         TlsCertificates::Usage::verify, "", "A\nB\n", "K"},
        {"empty object", R"({})", false, {}, "", "", ""},
        {"empty list", R"([])", false, {}, "", "", ""},
        {"list whose first element is not an object", R"(["x", {"keyFile": "/k"}])", false, {}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const V2rayTransport transport = config->importTransportSettings(
            JsonNode::parse(R"({"tlsSettings": {"serverName": "s", "certificates": )" + c.certificates + "}}"));
        ASSERT_TRUE(transport.tlsSettings.has_value());
        ASSERT_EQ(transport.tlsSettings->certificates.has_value(), c.expectCertificate);
        if (!c.expectCertificate) continue;
        const TlsCertificates& read = *transport.tlsSettings->certificates;
        EXPECT_EQ(read.usage, c.usage);
        EXPECT_EQ(read.keyFile, c.keyFile);
        EXPECT_EQ(read.certificateFile, "");
        EXPECT_EQ(read.certificate, c.certificate);
        EXPECT_EQ(read.key, c.key);
    }
}

TEST_F(ConfigImport, WrittenCertificatesReadBackToTheSameValue) {
    TlsSettings tls;
    tls.serverName = "s.example";
    tls.alpn = "h2,http/1.1";
    tls.allowInsecure = false;
    tls.allowInsecureCiphers = false;
    TlsCertificates certificate;
    certificate.usage = TlsCertificates::Usage::encipherment;
    certificate.certificateFile = "";
    certificate.keyFile = "";
    certificate.certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
    certificate.key = "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----";
    tls.certificates = certificate;
    V2rayTransport written;
    written.tlsSettings = tls;

    const V2rayTransport read = config->importTransportSettings(JsonNode::parse(written.toJson().dump()));
    EXPECT_EQ(read, written);
}

// ---------------------------------------------------------------------------------------
// Stream settings

TEST_F(ConfigImport, StreamNetworkSecurityAndSocketOptions) {
    const struct {
        const char* label;
        std::string node;
        const char* prefix;
        std::string expected;
        QStringList errors;
        QString streamNetwork;
        QString streamTlsSecurity;
    } cases[] = {
        {"network missing", R"({"security": "tls"})", "outbound", R"({"network": "tcp", "security": "tls"})",
         messages({"invalid outbound.streamSettings.network"}), "kcp", "tls"},
        {"network in capitals", R"({"network": "WS"})", "inbound", R"({"network": "tcp", "security": "none"})",
         messages({"invalid inbound.streamSettings.network"}), "kcp", "none"},
        {"h2",
         R"({"network": "h2", "security": "none"})",
         "outbound",
         R"({"network": "h2", "security": "none"})",
         {},
         "h2",
         "none"},
        {"domainsocket on an inbound",
         R"({"network": "domainsocket", "security": "tls"})",
         "inbound",
         R"({"network": "domainsocket", "security": "tls"})",
         {},
         "domainsocket",
         "tls"},
        {"security outside the list",
         R"({"network": "ws", "security": "xtls"})",
         "outbound",
         R"({"network": "ws", "security": "none"})",
         {},
         "ws",
         "none"},
        {"empty sockopt",
         R"({"network": "tcp", "sockopt": {}})",
         "outbound",
         R"({"network": "tcp", "security": "none"})",
         {},
         "tcp",
         "none"},
        {"sockopt mark only",
         R"({"network": "tcp", "sockopt": {"mark": 255}})",
         "outbound",
         R"({"network": "tcp", "security": "none", "sockopt": {"mark": 255, "tcpFastOpen": false, "tproxy": "off"}})",
         {},
         "tcp",
         "none"},
        {"sockopt tproxy",
         R"({"network": "tcp", "sockopt": {"tproxy": "redirect", "tcpFastOpen": true}})",
         "inbound",
         R"({"network": "tcp", "security": "none", "sockopt": {"mark": 0, "tcpFastOpen": true, "tproxy": "redirect"}})",
         {},
         "tcp",
         "none"},
        {"sockopt tproxy outside the list",
         R"({"network": "tcp", "sockopt": {"tproxy": "Redirect"}})",
         "outbound",
         R"({"network": "tcp", "security": "none", "sockopt": {"mark": 0, "tcpFastOpen": false, "tproxy": "off"}})",
         {},
         "tcp",
         "none"},
        {"quic settings on an inbound",
         R"({"network": "quic", "quicSettings": {"key": "k"}})",
         "inbound",
         R"({"network": "quic", "security": "none", "quicSettings": {"security": "none", "key": "k", "header": {"type": "none"}}})",
         {},
         "quic",
         "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        config->errors.clear();
        config->streamNetwork = QStringLiteral("kcp");
        config->streamTlsSecurity = QStringLiteral("tls");
        const V2rayStreamSettings stream =
            config->importStreamSettings(JsonNode::parse(c.node), QString::fromUtf8(c.prefix));
        EXPECT_EQ(asJson(stream), parseJson(c.expected));
        EXPECT_EQ(config->errors, c.errors);
        EXPECT_EQ(config->streamNetwork, c.streamNetwork);
        EXPECT_EQ(config->streamTlsSecurity, c.streamTlsSecurity);
    }
}

TEST_F(ConfigImport, OnlyAnOutboundsTransportFillsTheFormsTransportFields) {
    const JsonNode node = JsonNode::parse(R"({"network": "ws", "wsSettings": {"path": "/a"}})");
    config->streamWs.path = "/before";
    config->streamTcp.header.type = "http";
    const TcpSettings tcpBefore = config->streamTcp;

    config->importStreamSettings(node, QStringLiteral("inbound"));
    EXPECT_EQ(config->streamNetwork, QStringLiteral("ws"));
    EXPECT_EQ(config->streamTlsSecurity, QStringLiteral("none"));
    EXPECT_EQ(config->streamWs.path, "/before");

    config->importStreamSettings(node, QStringLiteral("outbound"));
    EXPECT_EQ(config->streamWs.path, "/a");
    EXPECT_EQ(config->streamWs.headers.host, "");
    EXPECT_EQ(config->streamTcp, tcpBefore);

    // Every piece an outbound carries replaces its form field whole.
    config->importStreamSettings(
        JsonNode::parse(R"({"network": "kcp", "kcpSettings": {"mtu": 1000}, "httpSettings": {"host": ["h"]},
                            "dsSettings": {"path": "/d"}, "quicSettings": {"key": "q"},
                            "tcpSettings": {"header": {"type": "http"}}})"),
        QStringLiteral("outbound"));
    EXPECT_EQ(config->streamKcp.mtu, 1000);
    EXPECT_EQ(config->streamKcp.tti, 20);
    EXPECT_EQ(config->streamH2.host, std::vector<std::string>{"h"});
    EXPECT_EQ(config->streamH2.path, "");
    EXPECT_EQ(config->streamDs.path, "/d");
    EXPECT_EQ(config->streamQuic.key, "q");
    EXPECT_EQ(config->streamTcp.header.type, "http");
    EXPECT_FALSE(config->streamTcp.header.request.has_value());
    EXPECT_EQ(config->streamWs.path, "/a");
}

TEST_F(ConfigImport, TlsFormFieldsChangeOnlyWithTlsSettingsOfAnOutbound) {
    config->streamTlsServerName = QStringLiteral("kept.example");
    config->streamTlsAllowInsecure = true;

    config->importStreamSettings(JsonNode::parse(R"({"network": "tcp", "security": "tls", "tlsSettings": {}})"),
                                 QStringLiteral("outbound"));
    EXPECT_EQ(config->streamTlsServerName, QStringLiteral("kept.example"));
    EXPECT_TRUE(config->streamTlsAllowInsecure);

    config->importStreamSettings(
        JsonNode::parse(R"({"network": "tcp", "tlsSettings": {"serverName": "in.example", "allowInsecure": false}})"),
        QStringLiteral("inbound"));
    EXPECT_EQ(config->streamTlsServerName, QStringLiteral("kept.example"));
    EXPECT_TRUE(config->streamTlsAllowInsecure);

    config->streamTlsAllowInsecure = false;
    config->importStreamSettings(JsonNode::parse(R"({"network": "tcp", "tlsSettings": {"allowInsecure": true}})"),
                                 QStringLiteral("outbound"));
    EXPECT_EQ(config->streamTlsServerName, QString());
    EXPECT_TRUE(config->streamTlsAllowInsecure);
}

// ---------------------------------------------------------------------------------------
// Inbounds

TEST_F(ConfigImport, InboundsAreCheckedAndTheLocalListenersTakeTheFormsPortsAndHosts) {
    const struct {
        const char* label;
        std::string node;
        QStringList errors;
        std::string expected;
    } cases[] = {
        {"port 1024 rejected", R"({"protocol": "socks", "port": 1024})", messages({"invalid inbound.port"}),
         R"({"port": "1024", "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"port 1025 accepted",
         R"({"protocol": "socks", "port": 1025})",
         {},
         R"({"port": "1025", "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"port 65534 accepted",
         R"({"protocol": "vmess", "port": 65534})",
         {},
         R"({"port": "65534", "listen": "127.0.0.1", "protocol": "vmess", "settings": null})"},
        {"port 65535 rejected", R"({"protocol": "vmess", "port": 65535})", messages({"invalid inbound.port"}),
         R"({"port": "65535", "listen": "127.0.0.1", "protocol": "vmess", "settings": null})"},
        {"port written as text, as this system writes it",
         R"({"protocol": "vmess", "port": "10086"})",
         {},
         R"({"port": "10086", "listen": "127.0.0.1", "protocol": "vmess", "settings": null})"},
        {"port range", R"({"protocol": "vmess", "port": "1000-2000"})", messages({"invalid inbound.port"}),
         R"({"port": "0", "listen": "127.0.0.1", "protocol": "vmess", "settings": null})"},
        {"port missing", R"({"protocol": "socks"})", messages({"missing inbound.port", "invalid inbound.port"}),
         R"({"port": "0", "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"protocol missing", R"({"port": 1080})", messages({"missing inbound.protocol"}),
         R"({"port": "1080", "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"protocol in capitals", R"({"protocol": "Socks", "port": 99999, "listen": "0.0.0.0"})",
         messages({"invalid inbound.protocol"}),
         R"({"port": "1080", "listen": "127.0.0.1", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"socks with settings becomes the local SOCKS listener",
         R"({"protocol": "socks", "port": 2000, "listen": "0.0.0.0", "tag": "in", "settings": {"udp": false},
             "sniffing": {"enabled": true}})",
         {},
         R"({"port": "7001", "listen": "127.0.0.2", "protocol": "socks", "tag": "in",
             "settings": {"auth": "", "udp": true, "ip": "", "userLevel": 0}})"},
        {"socks with accounts and udp",
         R"({"protocol": "socks", "port": 2000, "settings": {"auth": "password", "accounts": [{"user": "u", "pass": "p"}],
             "udp": true, "ip": "127.0.0.1", "userLevel": 2}})",
         {},
         R"({"port": "7001", "listen": "127.0.0.2", "protocol": "socks",
             "settings": {"auth": "password", "accounts": [{"user": "u", "pass": "p"}], "udp": true, "ip": "127.0.0.1",
                          "userLevel": 2}})"},
        {"socks without settings keeps its own port and listen",
         R"({"protocol": "socks", "port": 2000, "listen": "0.0.0.0"})",
         {},
         R"({"port": "2000", "listen": "0.0.0.0", "protocol": "socks", "settings": {"auth": "noauth", "udp": true}})"},
        {"http timeout 0",
         R"({"protocol": "http", "port": 3128, "settings": {"timeout": 0}})",
         {},
         R"({"port": "7002", "listen": "127.0.0.3", "protocol": "http", "settings": {"timeout": 0}})"},
        {"http without timeout",
         R"({"protocol": "http", "port": 3128, "settings": {"allowTransparent": false}})",
         {},
         R"({"port": "7002", "listen": "127.0.0.3", "protocol": "http",
             "settings": {"timeout": 360, "allowTransparent": false}})"},
        {"http accounts and level",
         R"({"protocol": "http", "port": 3128, "settings": {"accounts": [{"user": "u"}], "userLevel": 1}})",
         {},
         R"({"port": "7002", "listen": "127.0.0.3", "protocol": "http",
             "settings": {"timeout": 360, "userLevel": 1, "accounts": [{"user": "u", "pass": ""}]}})"},
        {"shadowsocks method kept",
         R"({"protocol": "shadowsocks", "port": 8388, "settings": {"method": "aes-256-gcm",
             "password": "pw", "udp": true, "network": "tcp,udp"}})",
         {},
         R"({"port": "8388", "listen": "127.0.0.1", "protocol": "shadowsocks", "settings": {"email": "",
             "method": "aes-256-gcm", "password": "pw", "udp": true, "level": 0, "ota": false, "network": "tcp"}})"},
        {"shadowsocks method in capitals: kept, and refused",
         R"({"protocol": "shadowsocks", "port": 8388, "settings": {"method": "AES-256-GCM"}})",
         messages({"unsupported method: AES-256-GCM"}),
         R"({"port": "8388", "listen": "127.0.0.1", "protocol": "shadowsocks", "settings": {"email": "",
             "method": "AES-256-GCM", "password": "", "udp": false, "level": 0, "ota": false, "network": "tcp"}})"},
        {"shadowsocks stream cipher of the method list: kept, and refused",
         R"({"protocol": "shadowsocks", "port": 8388, "settings": {"method": "aes-256-cfb", "password": "pw"}})",
         messages({"unsupported method: aes-256-cfb"}),
         R"({"port": "8388", "listen": "127.0.0.1", "protocol": "shadowsocks", "settings": {"email": "",
             "method": "aes-256-cfb", "password": "pw", "udp": false, "level": 0, "ota": false, "network": "tcp"}})"},
        {"shadowsocks without a method", R"({"protocol": "shadowsocks", "port": 8388, "settings": {"password": "pw"}})",
         messages({"unsupported method: "}),
         R"({"port": "8388", "listen": "127.0.0.1", "protocol": "shadowsocks", "settings": {"email": "",
             "method": "", "password": "pw", "udp": false, "level": 0, "ota": false, "network": "tcp"}})"},
        {"vmess with empty clients",
         R"({"protocol": "vmess", "port": 10086, "settings": {"clients": []}})",
         {},
         R"({"port": "10086", "listen": "127.0.0.1", "protocol": "vmess", "settings": {"disableInsecureEncryption": false}})"},
        {"vmess client with an id only, default and detour",
         R"({"protocol": "vmess", "port": 10086, "settings": {"clients": [{"id": "c"}], "default": {"level": 1},
             "detour": {"to": "d"}, "disableInsecureEncryption": true}})",
         {},
         R"({"port": "10086", "listen": "127.0.0.1", "protocol": "vmess", "settings": {
             "clients": [{"id": "c", "level": 0, "alterId": 0, "email": ""}], "default": {"level": 1, "alterId": 0},
             "detour": {"to": "d"}, "disableInsecureEncryption": true}})"},
        {"inbound stream settings",
         R"({"protocol": "vmess", "port": 10086, "streamSettings": {"network": "ws", "wsSettings": {"path": "/v"}}})",
         {},
         R"({"port": "10086", "listen": "127.0.0.1", "protocol": "vmess", "settings": null,
             "streamSettings": {"network": "ws", "security": "none", "wsSettings": {"path": "/v", "headers": {"host": ""}}}})"},
        {"inbound stream settings without a network",
         R"({"protocol": "vmess", "port": 10086, "streamSettings": {"security": "none"}})",
         messages({"invalid inbound.streamSettings.network"}),
         R"({"port": "10086", "listen": "127.0.0.1", "protocol": "vmess", "settings": null,
             "streamSettings": {"network": "tcp", "security": "none"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        config->errors.clear();
        config->enableUdp = true;
        const V2rayInbound inbound = config->importInbound(JsonNode::parse(c.node));
        EXPECT_EQ(config->errors, c.errors);
        EXPECT_EQ(asJson(inbound), parseJson(c.expected));
        EXPECT_FALSE(inbound.sniffing.has_value());
        EXPECT_FALSE(inbound.allocate.has_value());
        // The form's listeners are never changed by an import, nor its UDP setting.
        EXPECT_TRUE(config->enableUdp);
        EXPECT_EQ(config->socksPort, QStringLiteral("7001"));
        EXPECT_EQ(config->httpPort, QStringLiteral("7002"));
    }
}

// ---------------------------------------------------------------------------------------
// Outbounds

TEST_F(ConfigImport, OutboundsGetTheirTagByProtocolAndTheirSettingsRead) {
    const struct {
        const char* label;
        std::string node;
        QStringList errors;
        std::string expected;
    } cases[] = {
        {"protocol missing", R"({"tag": "x", "settings": {"domainStrategy": "UseIP"}})",
         messages({"missing outbound.protocol"}), R"({"protocol": "freedom", "tag": "", "settings": null})"},
        {"protocol outside the list", R"({"protocol": "vless", "tag": "x"})", messages({"invalid outbound.protocol"}),
         R"({"protocol": "freedom", "tag": "", "settings": null})"},
        {"freedom with a tag of its own",
         R"({"protocol": "freedom", "tag": "out", "settings": {"domainStrategy": "UseIP"}})",
         {},
         R"({"protocol": "freedom", "tag": "direct", "settings": {"domainStrategy": "UseIP", "redirect": "", "userLevel": 0}})"},
        {"blackhole without settings",
         R"({"protocol": "blackhole"})",
         {},
         R"({"protocol": "blackhole", "tag": "block", "settings": null})"},
        {"blackhole with a response type",
         R"({"protocol": "blackhole", "settings": {"response": {"type": "http"}}})",
         {},
         R"({"protocol": "blackhole", "tag": "block", "settings": {"response": {"type": "http"}}})"},
        {"blackhole with an empty response",
         R"({"protocol": "blackhole", "settings": {"response": {}}})",
         {},
         R"({"protocol": "blackhole", "tag": "block", "settings": null})"},
        {"blackhole with an empty response type",
         R"({"protocol": "blackhole", "settings": {"response": {"type": ""}}})",
         {},
         R"({"protocol": "blackhole", "tag": "block", "settings": null})"},
        {"dns with a tag of its own",
         R"({"protocol": "dns", "tag": "dns-out", "settings": {"address": "1.1.1.1"}})",
         {},
         R"({"protocol": "dns", "tag": "proxy", "settings": {"network": "", "address": "1.1.1.1", "port": 0}})"},
        {"vmess: mux from the form, a text's mux ignored",
         R"({"protocol": "vmess", "mux": {"enabled": false, "concurrency": 99}, "sendThrough": "10.0.0.1",
             "settings": {"vnext": [{"address": "v.example", "port": 443,
                                     "users": [{"id": "u1", "security": "none"}]}]}})",
         {},
         R"({"protocol": "vmess", "tag": "proxy", "sendThrough": "10.0.0.1", "mux": {"enabled": true, "concurrency": 5},
             "settings": {"vnext": [{"address": "v.example", "port": 443,
                                     "users": [{"id": "u1", "alterId": 0, "level": 0, "security": "none"}]}]}})"},
        {"vmess user security outside the list, item without users",
         R"({"protocol": "vmess", "settings": {"vnext": [{"address": "a", "port": "443",
             "users": [{"id": "u", "alterId": 4, "security": "AUTO"}]}, {"address": "b"}]}})",
         {},
         R"({"protocol": "vmess", "tag": "proxy", "mux": {"enabled": true, "concurrency": 5},
             "settings": {"vnext": [{"address": "a", "port": 443, "users": [{"id": "u", "alterId": 4, "level": 0,
                                     "security": "auto"}]}, {"address": "b", "port": 0, "users": []}]}})"},
        {"vmess without settings has no mux",
         R"({"protocol": "vmess", "settings": {}})",
         {},
         R"({"protocol": "vmess", "tag": "proxy", "settings": null})"},
        {"shadowsocks method the core does not run: kept, and refused; no mux",
         R"({"protocol": "shadowsocks", "mux": {"enabled": true}, "settings": {"servers": [{"address": "s", "port": 8388,
             "method": "chacha20-poly1305-x", "password": "pw", "ota": true, "level": 1, "email": "e"}]}})",
         messages({"unsupported method: chacha20-poly1305-x"}),
         R"({"protocol": "shadowsocks", "tag": "proxy", "settings": {"servers": [{"email": "e", "address": "s",
             "port": 8388, "method": "chacha20-poly1305-x", "password": "pw", "ota": true, "level": 1}]}})"},
        {"shadowsocks methods outside the method list that the core runs; every server checked",
         R"({"protocol": "shadowsocks", "settings": {"servers": [
             {"address": "a", "port": 1, "method": "chacha20-poly1305", "password": "pw"},
             {"address": "b", "port": 2, "method": "none", "password": "pw"},
             {"address": "c", "port": 3, "method": "2022-blake3-aes-256-gcm", "password": "pw"},
             {"address": "d", "port": 4, "method": "rc4-md5", "password": "pw"}]}})",
         messages({"unsupported method: 2022-blake3-aes-256-gcm", "unsupported method: rc4-md5"}),
         R"({"protocol": "shadowsocks", "tag": "proxy", "settings": {"servers": [
             {"email": "", "address": "a", "port": 1, "method": "chacha20-poly1305", "password": "pw", "ota": false, "level": 0},
             {"email": "", "address": "b", "port": 2, "method": "none", "password": "pw", "ota": false, "level": 0},
             {"email": "", "address": "c", "port": 3, "method": "2022-blake3-aes-256-gcm", "password": "pw", "ota": false,
              "level": 0},
             {"email": "", "address": "d", "port": 4, "method": "rc4-md5", "password": "pw", "ota": false, "level": 0}]}})"},
        {"socks server with address and port only",
         R"({"protocol": "socks", "settings": {"servers": [{"address": "k", "port": 1080}]}})",
         {},
         R"({"protocol": "socks", "tag": "proxy", "settings": {"servers": [{"address": "k", "port": 1080, "users": []}]}})"},
        {"socks users",
         R"({"protocol": "socks", "settings": {"servers": [{"address": "k", "port": 1080,
             "users": [{"user": "u", "pass": "p", "level": 3}]}]}})",
         {},
         R"({"protocol": "socks", "tag": "proxy", "settings": {"servers": [{"address": "k", "port": 1080,
             "users": [{"user": "u", "pass": "p", "level": 3}]}]}})"},
        {"http servers",
         R"({"protocol": "http", "settings": {"servers": [{"address": "h", "port": 3128,
             "users": [{"user": "u"}]}, {"address": "i", "port": 8080}]}})",
         {},
         R"({"protocol": "http", "tag": "proxy", "settings": {"servers": [
             {"address": "h", "port": 3128, "users": [{"user": "u", "pass": ""}]},
             {"address": "i", "port": 8080, "users": []}]}})"},
        {"a settings list that is missing gives an empty list",
         R"({"protocol": "shadowsocks", "settings": {"x": 1}})",
         {},
         R"({"protocol": "shadowsocks", "tag": "proxy", "settings": {"servers": []}})"},
        {"outbound stream settings without a network",
         R"({"protocol": "freedom", "streamSettings": {"security": "tls"}})",
         messages({"invalid outbound.streamSettings.network"}),
         R"({"protocol": "freedom", "tag": "direct", "settings": null,
             "streamSettings": {"network": "tcp", "security": "tls"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        config->errors.clear();
        const V2rayOutbound outbound = config->importOutbound(JsonNode::parse(c.node));
        EXPECT_EQ(config->errors, c.errors);
        EXPECT_EQ(asJson(outbound), parseJson(c.expected));
        EXPECT_FALSE(outbound.proxySettings.has_value());
    }
}

TEST_F(ConfigImport, TheFirstServerOutboundDecidesTheProtocolAndEveryOneFillsItsServerField) {
    const V2rayConfig fresh;
    // A dns outbound and an unusable one change no form field.
    config->importOutbound(JsonNode::parse(R"({"protocol": "dns", "settings": {"address": "1.1.1.1"}})"));
    config->importOutbound(JsonNode::parse(R"({"protocol": "Vmess", "settings": {"vnext": [{"address": "x"}]}})"));
    EXPECT_FALSE(config->foundServerProtocol);
    EXPECT_EQ(config->serverProtocol, QStringLiteral("vmess"));
    EXPECT_EQ(config->serverVmess, fresh.serverVmess);

    config->importOutbound(JsonNode::parse(
        R"({"protocol": "shadowsocks", "settings": {"servers": [{"address": "s1", "port": 1, "method": "aes-128-gcm"},
                                                               {"address": "s2"}]}})"));
    config->importOutbound(JsonNode::parse(
        R"({"protocol": "vmess", "settings": {"vnext": [{"address": "v1", "port": 2, "users": [{"id": "a"}]}]}})"));
    config->importOutbound(JsonNode::parse(
        R"({"protocol": "vmess", "settings": {"vnext": [{"address": "v2", "port": 3, "users": [{"id": "b"}]}]}})"));
    EXPECT_TRUE(config->foundServerProtocol);
    EXPECT_EQ(config->serverProtocol, QStringLiteral("shadowsocks"));
    EXPECT_EQ(config->serverShadowsocks.address, "s1");
    EXPECT_EQ(config->serverShadowsocks.method, "aes-128-gcm");
    EXPECT_EQ(config->serverVmess.address, "v2");
    ASSERT_EQ(config->serverVmess.users.size(), 1u);
    EXPECT_EQ(config->serverVmess.users[0].id, "b");
    EXPECT_EQ(config->serverVmess.users[0].alterId, 0);

    // A vmess outbound with an empty vnext, and a socks one without settings, keep the fields.
    config->importOutbound(JsonNode::parse(R"({"protocol": "vmess", "settings": {"vnext": []}})"));
    config->importOutbound(JsonNode::parse(R"({"protocol": "socks"})"));
    EXPECT_EQ(config->serverVmess.address, "v2");
    EXPECT_EQ(config->serverSocks5, fresh.serverSocks5);

    // A socks outbound whose settings hold no servers still replaces the socks field.
    config->importOutbound(JsonNode::parse(R"({"protocol": "socks", "settings": {"servers": []}})"));
    EXPECT_TRUE(config->serverSocks5.servers.empty());
    EXPECT_EQ(config->serverProtocol, QStringLiteral("shadowsocks"));
}

TEST_F(ConfigImport, ASocksOutboundWithoutSettingsFirstDecidesTheProtocolOnly) {
    const V2rayOutboundSocks before = config->serverSocks5;
    config->importOutbound(JsonNode::parse(R"({"protocol": "socks"})"));
    EXPECT_EQ(config->serverProtocol, QStringLiteral("socks"));
    EXPECT_TRUE(config->foundServerProtocol);
    EXPECT_EQ(config->serverSocks5, before);

    config->importOutbound(
        JsonNode::parse(R"({"protocol": "socks", "settings": {"servers": [{"address": "k", "port": 1080}]}})"));
    ASSERT_EQ(config->serverSocks5.servers.size(), 1u);
    EXPECT_EQ(config->serverSocks5.servers[0].address, "k");
    ASSERT_TRUE(config->serverSocks5.servers[0].users.has_value());
    EXPECT_TRUE(config->serverSocks5.servers[0].users->empty());
}

// ---------------------------------------------------------------------------------------
// Whole documents

TEST_F(ConfigImport, DocumentsReportTheirSectionsInErrorAndErrors) {
    const struct {
        const char* label;
        QString text;
        QStringList errors;
        QString error;
        bool isValid;
    } cases[] = {
        {"empty text", QString(), messages({"invalid json"}), "before", false},
        {"not JSON", QStringLiteral("{\"outbounds\": ["), messages({"invalid json"}), "before", false},
        {"a list at the top", QStringLiteral("[{\"protocol\": \"freedom\"}]"), messages({"missing outbound"}),
         "missing inbound", false},
        {"a bare number at the top", QStringLiteral("3"), messages({"missing outbound"}), "missing inbound", false},
        {"outbounds only", QStringLiteral(R"({"outbounds": [{"protocol": "freedom"}]})"), {}, "missing inbound", true},
        {"empty lists", QStringLiteral(R"({"inbounds": [], "outbounds": []})"), messages({"missing outbounds"}),
         "missing inbounds", false},
        {"lists of the wrong kind", QStringLiteral(R"({"inbounds": {"protocol": "socks"}, "outbounds": "x"})"),
         messages({"missing outbounds"}), "missing inbounds", false},
        {"single items of the wrong kind", QStringLiteral(R"({"inbound": [], "outbound": {}})"),
         messages({"missing outbound"}), "missing inbound", false},
        {"messages in the order found",
         QStringLiteral(R"({"inbounds": [{"port": 2000}], "outbounds": [{"protocol": "trojan"}]})"),
         messages({"missing inbound.protocol", "invalid outbound.protocol"}), "before", false},
        {"inbound messages before outbound ones, stream messages in place",
         QStringLiteral(R"({"outbounds": [{"protocol": "vmess", "streamSettings": {"network": "grpc"}}],
                            "inbounds": [{"protocol": "socks", "port": 1}]})"),
         messages({"invalid inbound.port", "invalid outbound.streamSettings.network"}), "before", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        V2rayConfig fresh;
        fresh.error = QStringLiteral("before");
        fresh.isValid = !c.isValid;
        fresh.importConfigJson(c.text);
        EXPECT_EQ(fresh.errors, c.errors);
        EXPECT_EQ(fresh.error, c.error);
        EXPECT_EQ(fresh.isValid, c.isValid);
    }
}

TEST_F(ConfigImport, TextsThatAreNotJsonChangeNothingButTheMessages) {
    config->importConfigJson(QStringLiteral(R"({"inbound": {"protocol": "socks", "port": 1080},
                                               "outbound": {"protocol": "freedom"},
                                               "transport": {"dsSettings": {"path": "/d"}}})"));
    const V2rayStruct before = config->v2ray;
    config->isNewVersion = false;
    config->errors = messages({"old"});
    config->importConfigJson(QStringLiteral("not json"));
    EXPECT_EQ(config->errors, messages({"invalid json"}));
    EXPECT_FALSE(config->isValid);
    EXPECT_FALSE(config->isNewVersion);
    EXPECT_EQ(config->v2ray, before);
}

TEST_F(ConfigImport, OutboundsOnlyGiveTheListLayoutAndAnEmptyTransport) {
    config->isNewVersion = false;
    config->importConfigJson(QStringLiteral(R"({"outbounds": [{"protocol": "freedom", "tag": "x"}]})"));
    EXPECT_TRUE(config->isValid);
    EXPECT_TRUE(config->errors.isEmpty());
    EXPECT_EQ(config->error, QStringLiteral("missing inbound"));
    EXPECT_TRUE(config->isNewVersion);
    ASSERT_TRUE(config->v2ray.outbounds.has_value());
    ASSERT_EQ(config->v2ray.outbounds->size(), 1u);
    EXPECT_EQ(config->v2ray.outbounds->at(0).protocol, V2rayProtocolOutbound::freedom);
    EXPECT_EQ(config->v2ray.outbounds->at(0).tag, "direct");
    EXPECT_EQ(config->v2ray.transport, V2rayTransport{});
    EXPECT_FALSE(config->v2ray.inbound.has_value());
    EXPECT_FALSE(config->v2ray.inbounds.has_value());
}

TEST_F(ConfigImport, SingleItemLayoutWithDetoursIsReadAndLeavesTheLayoutFlagAlone) {
    config->isNewVersion = false;
    config->importConfigJson(QStringLiteral(R"({
        "inbound": {"protocol": "socks", "port": 1080},
        "inboundDetour": [{"protocol": "vmess", "port": 10086}],
        "outbound": {"protocol": "vmess", "settings": {"vnext": [{"address": "v", "port": 1}]}},
        "outboundDetour": [{"protocol": "freedom"}, {"protocol": "blackhole"}]})"));
    EXPECT_TRUE(config->isValid);
    EXPECT_TRUE(config->errors.isEmpty());
    EXPECT_FALSE(config->isNewVersion);
    ASSERT_TRUE(config->v2ray.inbound.has_value());
    EXPECT_EQ(config->v2ray.inbound->port, "1080");
    ASSERT_TRUE(config->v2ray.inboundDetour.has_value());
    EXPECT_EQ(config->v2ray.inboundDetour->at(0).protocol, V2rayProtocolInbound::vmess);
    ASSERT_TRUE(config->v2ray.outbound.has_value());
    EXPECT_EQ(config->v2ray.outbound->tag, "proxy");
    ASSERT_TRUE(config->v2ray.outboundDetour.has_value());
    ASSERT_EQ(config->v2ray.outboundDetour->size(), 2u);
    EXPECT_EQ(config->v2ray.outboundDetour->at(1).tag, "block");
    EXPECT_FALSE(config->v2ray.inbounds.has_value());
    EXPECT_FALSE(config->v2ray.outbounds.has_value());
    EXPECT_EQ(config->serverVmess.address, "v");
}

TEST_F(ConfigImport, LayoutsAreDecidedPerSection) {
    const struct {
        const char* label;
        QString text;
        QString error;
        bool inbounds, inbound, inboundDetour, outbounds, outbound, outboundDetour;
    } cases[] = {
        {"list inbounds with a single outbound; the inbound detour is not read",
         QStringLiteral(
             R"({"inbounds": [{"protocol": "socks", "port": 1080}], "inboundDetour": [{"protocol": "vmess", "port": 2000}],
                            "outbound": {"protocol": "freedom"}})"),
         "before", true, false, false, false, true, false},
        {"a single inbound with an outbound list; the outbound detour is not read",
         QStringLiteral(R"({"inbound": {"protocol": "socks", "port": 1080}, "outbounds": [{"protocol": "freedom"}],
                            "outboundDetour": [{"protocol": "blackhole"}]})"),
         "before", false, true, false, true, false, false},
        {"an inbound detour without its inbound is still read",
         QStringLiteral(
             R"({"inboundDetour": [{"protocol": "vmess", "port": 2000}], "outbound": {"protocol": "freedom"}})"),
         "missing inbound", false, false, true, false, true, false},
        {"detours that are not lists are ignored",
         QStringLiteral(R"({"inbound": {"protocol": "socks", "port": 1080}, "inboundDetour": {"protocol": "vmess"},
                            "outbound": {"protocol": "freedom"}, "outboundDetour": []})"),
         "before", false, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        V2rayConfig fresh;
        fresh.error = QStringLiteral("before");
        fresh.importConfigJson(c.text);
        EXPECT_TRUE(fresh.isValid) << fresh.errors.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(fresh.error, c.error);
        EXPECT_EQ(fresh.v2ray.inbounds.has_value(), c.inbounds);
        EXPECT_EQ(fresh.v2ray.inbound.has_value(), c.inbound);
        EXPECT_EQ(fresh.v2ray.inboundDetour.has_value(), c.inboundDetour);
        EXPECT_EQ(fresh.v2ray.outbounds.has_value(), c.outbounds);
        EXPECT_EQ(fresh.v2ray.outbound.has_value(), c.outbound);
        EXPECT_EQ(fresh.v2ray.outboundDetour.has_value(), c.outboundDetour);
    }
}

TEST_F(ConfigImport, ASecondImportKeepsWhatTheSecondTextDoesNotName) {
    config->importConfigJson(QStringLiteral(R"({
        "inbound": {"protocol": "vmess", "port": 10086},
        "outbounds": [{"protocol": "socks", "settings": {"servers": [{"address": "first", "port": 1}]}}],
        "transport": {"dsSettings": {"path": "/d"}}})"));
    ASSERT_TRUE(config->isValid);
    config->error = QStringLiteral("kept");

    config->importConfigJson(QStringLiteral(R"({
        "inbounds": [{"protocol": "http", "port": 3128}],
        "outbounds": [{"protocol": "vmess", "settings": {"vnext": [{"address": "second", "port": 2}]}},
                      {"protocol": "bogus"}]})"));
    EXPECT_EQ(config->errors, messages({"invalid outbound.protocol"}));
    EXPECT_FALSE(config->isValid);
    EXPECT_EQ(config->error, QStringLiteral("kept"));
    // The first text's single inbound stays beside the second text's list.
    ASSERT_TRUE(config->v2ray.inbound.has_value());
    EXPECT_EQ(config->v2ray.inbound->protocol, V2rayProtocolInbound::vmess);
    ASSERT_TRUE(config->v2ray.inbounds.has_value());
    EXPECT_EQ(config->v2ray.inbounds->at(0).protocol, V2rayProtocolInbound::http);
    ASSERT_EQ(config->v2ray.outbounds->size(), 2u);
    EXPECT_EQ(config->v2ray.outbounds->at(1), V2rayOutbound{});
    // The server protocol was decided by the first text; the vmess server is still filled.
    EXPECT_EQ(config->serverProtocol, QStringLiteral("socks"));
    EXPECT_EQ(config->serverSocks5.servers.at(0).address, "first");
    EXPECT_EQ(config->serverVmess.address, "second");
    // The transport is read again on every import.
    EXPECT_EQ(config->v2ray.transport, V2rayTransport{});

    // A third text with empty lists keeps the second one's lists and reports the outbounds.
    config->importConfigJson(QStringLiteral(R"({"inbounds": [], "outbounds": []})"));
    EXPECT_EQ(config->errors, messages({"missing outbounds"}));
    EXPECT_EQ(config->error, QStringLiteral("missing inbounds"));
    EXPECT_EQ(config->v2ray.inbounds->size(), 1u);
    EXPECT_EQ(config->v2ray.outbounds->size(), 2u);
}

TEST_F(ConfigImport, AnInboundsStreamSettingsAfterTheOutboundsDecideTheNetwork) {
    // Inbounds are read before outbounds, so the outbound's network wins here ...
    config->importConfigJson(QStringLiteral(R"({
        "inbounds": [{"protocol": "vmess", "port": 10086, "streamSettings": {"network": "kcp", "security": "tls"}}],
        "outbounds": [{"protocol": "vmess", "streamSettings": {"network": "ws"}}]})"));
    EXPECT_EQ(config->streamNetwork, QStringLiteral("ws"));
    EXPECT_EQ(config->streamTlsSecurity, QStringLiteral("none"));

    // ... and an inbound's stream settings overwrite the form's network when no outbound has any.
    config->importConfigJson(QStringLiteral(R"({
        "inbounds": [{"protocol": "vmess", "port": 10086, "streamSettings": {"network": "quic", "security": "tls",
                      "quicSettings": {"key": "in"}}}],
        "outbounds": [{"protocol": "vmess"}]})"));
    EXPECT_TRUE(config->isValid);
    EXPECT_EQ(config->streamNetwork, QStringLiteral("quic"));
    EXPECT_EQ(config->streamTlsSecurity, QStringLiteral("tls"));
    EXPECT_EQ(config->streamQuic.key, "");
}

// The UDP setting the user saved is what the local SOCKS listener runs, whatever a stored
// text says, both ways.
TEST_F(ConfigImport, SocksInboundsTakeTheFormsUdpSettingNotTheTexts) {
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved on" : "saved off");
        // The text says the other way.
        QString text = QStringLiteral(R"({
            "inbounds": [{"protocol": "socks", "port": 1080, "settings": {"udp": TEXT}},
                         {"protocol": "socks", "port": 1081, "settings": {"auth": "noauth"}}],
            "outbounds": [{"protocol": "freedom"}]})");
        text.replace(QStringLiteral("TEXT"), saved ? QStringLiteral("false") : QStringLiteral("true"));
        config->enableUdp = saved;
        config->importConfigJson(text);
        EXPECT_EQ(config->enableUdp, saved);
        EXPECT_EQ(config->v2ray.inbounds->at(0).settingSocks.udp, saved);
        EXPECT_EQ(config->v2ray.inbounds->at(1).settingSocks.udp, saved);
        // The listener the build makes in their place.
        EXPECT_EQ(parseJson(config->makeConfigText().toStdString())["inbounds"][0]["settings"]["udp"], saved);
    }
}

}  // namespace
