/*
 * Exports server profiles as share links and checks the outcome, then imports links and compares
 * the configuration with the one that went in. A fill function sets up a V2rayConfig, profileFrom
 * turns its text into a V2rayItem, and ShareUri::buildLink leaves its outcome in the uri, remark
 * and error members that the tests read. shareOf decodes a vmess link into a record for field
 * checks, while linkFields cuts a configuration down to what a link can carry before two are
 * compared. Each case builds a new ShareUri, so no result carries over from the case before.
 */
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/ShareUri.h"
#include "Quorrin/profiles/V2rayItem.h"

#include <QByteArray>

#include <functional>
#include <vector>

namespace {

using nlohmann::json;
using testsupport::proxyOutbound;

const char* const kShareId = "b831381d-6324-4d53-ad4f-8cda48b30811";

// A profile as the store keeps it: the configuration text of a form set up by `fill`.
V2rayItem profileFrom(const QString& remark, const std::function<void(V2rayConfig&)>& fill) {
    V2rayConfig config;
    fill(config);
    return V2rayItem(QStringLiteral("config.TEST"), remark, config.makeConfigText(), true, QString(), QString(),
                     QStringLiteral("-1ms"));
}

void vmessServer(V2rayConfig& config, const char* network) {
    config.serverProtocol = QStringLiteral("vmess");
    config.serverVmess.address = "203.0.113.7";
    config.serverVmess.port = 443;
    // front() needs a non-empty list, so this relies on a new V2rayConfig already holding one
    // vmess user.
    config.serverVmess.users.front().id = kShareId;
    config.serverVmess.users.front().alterId = 64;
    config.streamNetwork = QString::fromLatin1(network);
}

void ssServer(V2rayConfig& config) {
    config.serverProtocol = QStringLiteral("shadowsocks");
    config.serverShadowsocks.address = "203.0.113.8";
    config.serverShadowsocks.port = 8388;
    config.serverShadowsocks.method = "aes-256-gcm";
    // The characters @ : / ? and # are all delimiters in a URI, so this password survives the
    // round trip below only if the export encodes them and the import undoes it.
    config.serverShadowsocks.password = "p@ss:w/o?r#d";
}

// The JSON record inside a "vmess://" link; every one of its eleven keys must be a text.
VmessShare shareOf(const QString& link) {
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns one. A bad link therefore runs on to the end and yields a default
    // record.
    EXPECT_TRUE(link.startsWith(QLatin1String("vmess://")));
    const QByteArray decoded = QByteArray::fromBase64(link.mid(8).toLatin1());
    const json object = json::parse(decoded.toStdString(), nullptr, false);
    const std::optional<VmessShare> share = VmessShare::fromJson(object);
    EXPECT_TRUE(share.has_value()) << decoded.toStdString();
    return share.value_or(VmessShare{});
}

class ShareUriTest : public testsupport::IsolatedTest {};

// Each case fills in the ws, h2, kcp and tcp settings together, so host and path must be picked by
// network and not by which settings exist. For ws the record gets cdn.example and /ray, for h2 it
// gets h2.example and /h2, and for tcp two empty texts.
TEST_F(ShareUriTest, VmessLinkCarriesTheTransportByNetwork) {
    struct Case {
        const char* network;
        const char* tls;
        const char* host;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"ws", "tls", "cdn.example", "/ray"},
        {"h2", "tls", "h2.example", "/h2"},
        {"tcp", "none", "", ""},
        {"kcp", "none", "", ""},
        {"quic", "none", "", ""},
        {"http", "none", "", ""},  // only "h2" and "ws" carry host and path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network);
        const V2rayItem profile = profileFrom(QStringLiteral("香港 01"), [&](V2rayConfig& config) {
            vmessServer(config, c.network);
            config.streamTlsSecurity = QString::fromLatin1(c.tls);
            config.streamWs.path = "/ray";
            config.streamWs.headers.host = "cdn.example";
            // Two hosts go in, but the expected record names h2.example alone: the first one is
            // carried.
            config.streamH2.host = {"h2.example", "second.example"};
            config.streamH2.path = "/h2";
            config.streamKcp.header.type = "wechat-video";
            config.streamTcp.header.type = "http";
        });
        ShareUri share;
        share.buildLink(profile);
        ASSERT_EQ(share.error, QString());
        EXPECT_EQ(share.remark, profile.remark);
        VmessShare expected;
        expected.ps = QStringLiteral("香港 01");
        expected.add = QStringLiteral("203.0.113.7");
        expected.port = QStringLiteral("443");
        expected.id = QString::fromLatin1(kShareId);
        expected.aid = QStringLiteral("64");
        expected.net = QString::fromLatin1(c.network);
        expected.host = QString::fromUtf8(c.host);
        expected.path = QString::fromUtf8(c.path);
        expected.tls = QString::fromLatin1(c.tls);
        EXPECT_EQ(shareOf(share.uri), expected);  // "v" "2" and "type" "none" whatever the header
    }
}

TEST_F(ShareUriTest, FailuresLeaveNoLink) {
    struct Case {
        const char* name;
        QString json;
        QString error;
    };
    // This text is generated the same way as a working profile's, so the error has to come from
    // the protocol, not from parsing.
    const QString socks = profileFrom(QStringLiteral("s"), [](V2rayConfig& config) {
                              config.serverProtocol = QStringLiteral("socks");
                              config.serverSocks5.servers.front().address = "203.0.113.9";
                              config.serverSocks5.servers.front().port = 1080;
                          }).json();
    // A profile stored before methods were checked, with a cipher the core refuses.
    QString streamCipher = profileFrom(QStringLiteral("ss"), ssServer).json();
    // Edits the finished text, quotes included, so that only a whole value matches. If the text no
    // longer held "aes-256-gcm" in this form, nothing would be replaced and the case would get a
    // link instead of the error.
    streamCipher.replace(QStringLiteral("\"aes-256-gcm\""), QStringLiteral("\"aes-256-cfb\""));
    const std::vector<Case> cases = {
        {"empty text", QString(), QStringLiteral("invalid json")},
        {"not JSON", QStringLiteral("hello"), QStringLiteral("invalid json")},
        {"socks", socks, QStringLiteral("not support")},
        {"ss with a method the core does not run", streamCipher, QStringLiteral("unsupported method: aes-256-cfb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareUri share;
        share.buildLink(V2rayItem(QStringLiteral("config.X"), QStringLiteral("remark"), c.json, true, QString(),
                                  QString(), QStringLiteral("-1ms")));
        EXPECT_EQ(share.error, c.error);
        EXPECT_EQ(share.uri, QString());
        // The remark is checked just for text that does not parse; for the two other errors its
        // value is left open.
        if (c.error == QLatin1String("invalid json")) {
            EXPECT_EQ(share.remark, QString());
        }
    }
}

TEST_F(ShareUriTest, ARemarkWithoutUtf8FormGivesNoVmessLink) {
    // A lone surrogate has no UTF-8 form, so the record cannot be encoded.
    const V2rayItem profile =
        profileFrom(QStringLiteral("bad ") + QChar(0xD800), [](V2rayConfig& c) { vmessServer(c, "tcp"); });
    ShareUri share;
    share.buildLink(profile);
    EXPECT_EQ(share.error, QStringLiteral("encode uri error"));
    EXPECT_EQ(share.uri, QString());
}

// What a link carries, read from a configuration text.
struct LinkFields {
    json server;
    json network;
    json security;
    json transport;

    bool operator==(const LinkFields&) const = default;
};

LinkFields linkFields(const QString& configText) {
    const json outbound = proxyOutbound(configText);
    LinkFields fields;
    // Without a proxy outbound all fields stay null. Two such results compare equal, so a caller
    // has to rule this out first, as the round-trip test does with server.
    if (!outbound.is_object()) return fields;
    // outbound is const, so operator[] cannot add a missing key and must not be given one; the
    // keys read here have to be in the text.
    const json& stream = outbound["streamSettings"];
    fields.network = stream["network"];
    fields.security = stream["security"];
    if (outbound["protocol"] == "vmess") {
        json server = outbound["settings"]["vnext"][0];
        // The link carries neither the user's level nor its security.
        for (json& user : server["users"]) {
            user.erase("level");
            user.erase("security");
        }
        fields.server = server;
        const std::string network = fields.network.get<std::string>();
        // For tcp and other networks transport stays null, so their settings are not compared.
        if (network == "ws") fields.transport = stream["wsSettings"];
        if (network == "h2") fields.transport = stream["httpSettings"];
        if (network == "kcp") fields.transport = stream["kcpSettings"];
    } else {
        json server = outbound["settings"]["servers"][0];
        // The email is dropped as well, so a difference there does not count. Network and security
        // are still compared for shadowsocks, with transport null.
        server.erase("email");
        fields.server = server;
    }
    return fields;
}

TEST_F(ShareUriTest, ExportThenImportGivesTheSameFields) {
    struct Case {
        const char* name;
        QString remark;
        std::function<void(V2rayConfig&)> fill;
    };
    const std::vector<Case> cases = {
        {"vmess over ws", QStringLiteral("ws"),
         [](V2rayConfig& c) {
             vmessServer(c, "ws");
             c.streamTlsSecurity = QStringLiteral("tls");
             c.streamWs.path = "/ray";
             c.streamWs.headers.host = "cdn.example";
         }},
        {"vmess over h2", QStringLiteral("h2"),
         [](V2rayConfig& c) {
             vmessServer(c, "h2");
             c.streamTlsSecurity = QStringLiteral("tls");
             // One host only, since the link carries just the first; a second would be lost and
             // the comparison would fail.
             c.streamH2.host = {"h2.example"};
             c.streamH2.path = "/h2";
         }},
        {"vmess over tcp", QStringLiteral("tcp"), [](V2rayConfig& c) { vmessServer(c, "tcp"); }},
        {"vmess over kcp", QStringLiteral("kcp"), [](V2rayConfig& c) { vmessServer(c, "kcp"); }},
        {"ss, remark with a blank", QStringLiteral("a b"), ssServer},
        {"ss, remark in another script", QStringLiteral("中文"), ssServer},
        {"ss, remark with %", QStringLiteral("50%off"), ssServer},
        {"ss, remark with #", QStringLiteral("x#y"), ssServer},
        {"ss, IPv6 server", QStringLiteral("v6"),
         [](V2rayConfig& c) {
             ssServer(c);
             // This address has colons of its own, so the link must keep them apart from the colon
             // before port 8388.
             c.serverShadowsocks.address = "2001:db8::1";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const V2rayItem profile = profileFrom(c.remark, c.fill);
        ShareUri share;
        share.buildLink(profile);
        ASSERT_EQ(share.error, QString());

        const std::unique_ptr<ImportUri> imported = ImportUri::fromLink(share.uri, true);
        ASSERT_TRUE(imported);
        ASSERT_TRUE(imported->isValid) << imported->error.toStdString();
        EXPECT_EQ(imported->remark, c.remark);
        EXPECT_EQ(imported->uri, share.uri);
        const LinkFields before = linkFields(profile.json());
        // Guards the comparison below, which two all-null results would pass.
        ASSERT_FALSE(before.server.is_null());
        EXPECT_EQ(linkFields(imported->json), before) << imported->json.toStdString();
    }
}

}  // namespace
