/*
 * Fills a V2rayConfig form, makes its text, imports that text into a fresh form and repeats this
 * once more, giving three generations of text. The forms read from the first and second texts must
 * equal the one filled in, and the third text must equal the second. The first text is not
 * compared with the second, so the first import may still change the wording as long as the form
 * stays the same. The second text is also handed to the core, which must accept it.
 */
#include "support/CoreCheck.h"
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/UserDefaults.h"

#include <QVariant>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The text a form makes is the text profiles store; reading it back must give the same form
// and, from the second generation on, the same text byte for byte.
namespace {

const char* const kUserId = "b831381d-6324-4d53-ad4f-8cda48b30811";

// One round trip. The settings go into the defaults store and describe the local side, such as
// ports, mux and routing, while fill describes the server and its stream on a fresh form.
struct RoundTripCase {
    std::string name;
    std::vector<std::pair<SettingsKey, QVariant>> settings;
    std::function<void(V2rayConfig&)> fill;
};

// Relies on a new form already having one vmess user, since it writes to users.front() without
// adding one. The level, alterId and security are set so that losing them on the way would show up
// in the comparison.
void vmessServer(V2rayConfig& form, const char* network) {
    form.serverProtocol = QStringLiteral("vmess");
    form.serverVmess.address = "vmess.example";
    form.serverVmess.port = 443;
    form.serverVmess.users.front().id = kUserId;
    form.serverVmess.users.front().alterId = 4;
    form.serverVmess.users.front().level = 1;
    form.serverVmess.users.front().security = "aes-128-gcm";
    form.streamNetwork = QString::fromUtf8(network);
}

// Used by the ws and h2 cases, after vmessServer has set the network; it touches just the three
// tls fields that expectSameForm compares.
void tls(V2rayConfig& form, const char* serverName) {
    form.streamTlsSecurity = QStringLiteral("tls");
    form.streamTlsServerName = QString::fromUtf8(serverName);
    form.streamTlsAllowInsecure = false;
}

// The form fields that a text carries back.
void expectSameForm(const V2rayConfig& read, const V2rayConfig& made) {
    // Compared field by field, so a failure names the part that was lost. The settings of every
    // transport are compared, not just those of the chosen network, so the import must also leave
    // the unused ones equal to those of the form it came from.
    EXPECT_EQ(read.serverProtocol, made.serverProtocol);
    EXPECT_EQ(read.serverVmess, made.serverVmess);
    EXPECT_EQ(read.serverShadowsocks, made.serverShadowsocks);
    EXPECT_EQ(read.serverSocks5, made.serverSocks5);
    EXPECT_EQ(read.streamNetwork, made.streamNetwork);
    EXPECT_EQ(read.streamTcp, made.streamTcp);
    EXPECT_EQ(read.streamKcp, made.streamKcp);
    EXPECT_EQ(read.streamWs, made.streamWs);
    EXPECT_EQ(read.streamH2, made.streamH2);
    EXPECT_EQ(read.streamDs, made.streamDs);
    EXPECT_EQ(read.streamQuic, made.streamQuic);
    EXPECT_EQ(read.streamTlsSecurity, made.streamTlsSecurity);
    EXPECT_EQ(read.streamTlsServerName, made.streamTlsServerName);
    EXPECT_EQ(read.streamTlsAllowInsecure, made.streamTlsAllowInsecure);
    // No fill function sets this field; a case influences it through the enableUdp setting, as
    // shadowsocks-udp-on does.
    EXPECT_EQ(read.enableUdp, made.enableUdp);
}

class ImportRoundTrip : public testsupport::IsolatedTest {};

TEST_F(ImportRoundTrip, MadeTextsReadBackToTheSameFormAndSettleAfterOneGeneration) {
    using Key = SettingsKey;
    // Between them the cases cover each stream network the form offers a field for, three server
    // protocols, and the settings that shape the local side. Numbers such as the ports, the mux
    // concurrency and the routing rule are stored as text, while switches are stored as booleans.
    const std::vector<RoundTripCase> cases = {
        {"vmess-tcp-mux-off", {{Key::enableMux, false}}, [](V2rayConfig& form) { vmessServer(form, "tcp"); }},
        {"vmess-tcp-http-header-mux-on",
         {{Key::enableMux, true}, {Key::muxConcurrent, QStringLiteral("16")}},
         [](V2rayConfig& form) {
             vmessServer(form, "tcp");
             form.streamTcp.header.type = "http";
             TcpSettingHeaderRequest request;
             request.version = "1.1";
             request.method = "GET";
             // Two paths here and two hosts below, so that a list cut down to its first entry
             // would be noticed.
             request.path = {"/", "/index"};
             request.headers.host = {"a.example", "b.example"};
             request.headers.userAgent = {"Mozilla/5.0"};
             request.headers.pragma = "no-cache";
             form.streamTcp.header.request = request;
         }},
        {"vmess-ws-tls",
         {},
         [](V2rayConfig& form) {
             vmessServer(form, "ws");
             form.streamWs.path = "/ws";
             form.streamWs.headers.host = "ws.example";
             tls(form, "ws.example");
         }},
        {"vmess-h2-tls",
         {},
         [](V2rayConfig& form) {
             vmessServer(form, "h2");
             form.streamH2.host = {"h2.example"};
             form.streamH2.path = "/h2";
             tls(form, "h2.example");
         }},
        {"vmess-kcp",
         {},
         [](V2rayConfig& form) {
             vmessServer(form, "kcp");
             form.streamKcp.mtu = 1200;
             form.streamKcp.tti = 30;
             form.streamKcp.congestion = true;
             form.streamKcp.header.type = "wechat-video";
         }},
        {"vmess-quic",
         {},
         [](V2rayConfig& form) {
             vmessServer(form, "quic");
             form.streamQuic.security = "aes-128-gcm";
             form.streamQuic.key = "secret";
             form.streamQuic.header.type = "srtp";
         }},
        {"vmess-domainsocket",
         {},
         [](V2rayConfig& form) {
             vmessServer(form, "domainsocket");
             form.streamDs.path = "/run/quorrin-test.sock";
         }},
        {"shadowsocks-udp-on",
         {{Key::enableUdp, true}},
         [](V2rayConfig& form) {
             form.serverProtocol = QStringLiteral("shadowsocks");
             form.serverShadowsocks.address = "ss.example";
             form.serverShadowsocks.port = 8388;
             form.serverShadowsocks.method = "aes-256-gcm";
             form.serverShadowsocks.password = "pass word";
             form.serverShadowsocks.email = "u@example.com";
         }},
        {"socks-with-users",
         {},
         [](V2rayConfig& form) {
             form.serverProtocol = QStringLiteral("socks");
             form.serverSocks5.servers.front().address = "socks.example";
             form.serverSocks5.servers.front().port = 1080;
             // Two users with different levels, so that a dropped user, a changed order or a level
             // taken from the wrong user breaks the equality.
             form.serverSocks5.servers.front().users = std::vector<V2rayOutboundSockUser>{
                 {.user = "u1", .pass = "p1", .level = 0}, {.user = "u2", .pass = "p2", .level = 2}};
         }},
        {"sniffing-on-other-ports",
         {{Key::enableSniffing, true},
          {Key::localSockPort, QStringLiteral("11080")},
          {Key::localHttpPort, QStringLiteral("11081")}},
         [](V2rayConfig& form) { vmessServer(form, "tcp"); }},
        {"preset-lan", {{Key::routingRule, QStringLiteral("1")}}, [](V2rayConfig& form) { vmessServer(form, "tcp"); }},
        {"preset-cn", {{Key::routingRule, QStringLiteral("2")}}, [](V2rayConfig& form) { vmessServer(form, "tcp"); }},
        {"preset-lan-and-cn-with-lists",
         {{Key::routingRule, QStringLiteral("3")},
          {Key::routingProxyDomains, QStringList{QStringLiteral("proxied.example")}},
          {Key::routingBlockIps, QStringList{QStringLiteral("10.9.9.9")}}},
         [](V2rayConfig& form) { vmessServer(form, "ws"); }},
    };

    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty settings store.
        testsupport::ScopedHome caseHome;
        // Stored before the form is constructed, so the settings are in place for whichever later
        // step reads them: construction, making the text or importing it.
        for (const auto& [key, value] : c.settings) UserDefaults::standard().set(keyText(key), value);

        V2rayConfig made;
        c.fill(made);
        // Shows that the case itself describes a complete server. Being fatal, a failure here also
        // ends the cases that follow.
        ASSERT_TRUE(made.validateServerFields()) << made.error.toStdString();
        const QString first = made.makeConfigText();
        ASSERT_FALSE(first.isEmpty());

        // A new object, so that anything equal to made must have come from the text or the
        // settings and not from the filled form.
        V2rayConfig read;
        read.importConfigJson(first);
        EXPECT_TRUE(read.isValid);
        // Checked besides isValid, so an import that reports a problem and still calls the result
        // valid does not pass.
        EXPECT_TRUE(read.errors.isEmpty()) << read.errors.join(QStringLiteral(", ")).toStdString();
        expectSameForm(read, made);
        const QString second = read.makeConfigText();

        V2rayConfig again;
        again.importConfigJson(second);
        EXPECT_TRUE(again.isValid);
        expectSameForm(again, made);
        const QString third = again.makeConfigText();
        // Both texts were made from imported forms. A difference would mean that a stored profile
        // changes again with every import and save.
        EXPECT_EQ(third, second);

        const QString path = caseHome.path() + QStringLiteral("/second.json");
        // The second text is the settled one, so acceptance here also speaks for the generations
        // after it.
        const testsupport::CoreVerdict verdict = testsupport::checkConfigTextWithCore(second, path);
        EXPECT_TRUE(verdict.accepted) << verdict.output.toStdString() << "\n" << second.toStdString();
    }
}

}  // namespace
