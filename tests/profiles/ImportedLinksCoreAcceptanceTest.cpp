/*
 * Drives share links through import, storage and configuration writing, then hands the result to
 * the installed core. The first test walks a table of links and compares each import error
 * exactly; where none is expected, it asks the core to check the configuration just written. The
 * second starts a server and a core for each kind of link and fetches a page through both. The two
 * tests share importAndWrite, which leaves its result in the single file at
 * Paths::coreConfigPath(), so a configuration must be used before the next import replaces it. The
 * link builders keep the encoding rules of each form in one place.
 */
#include "support/CoreCheck.h"
#include "support/PeerProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/CoreConfigWriter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>

#include <httplib.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Imported links handed to the real core. A link either gives a profile whose configuration
// the core takes ("v2ray -test"), or it is refused with the reason; a profile the core
// cannot run is never stored. One link of each kind carries traffic through the core and a
// real upstream (ss-server, or a second core for vmess) to a local HTTP origin.
namespace {

using namespace std::chrono_literals;
using testsupport::b64;
using testsupport::b64url;

// Both programs are named by absolute path, so the search path plays no part in which binary runs.
// The fixture refuses to run a test unless both are executable.
const QString kLinksCore = QStringLiteral("/usr/bin/v2ray");
const QString kLinksSsServer = QStringLiteral("/usr/bin/ss-server");
// The vmess links and the client list of the vmess upstream both use this id. The two sides have
// to agree, or the upstream would not recognise the client.
const QString kLinksId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// Imports `link`, stores it as the stores' callers do and writes config.json for it.
std::shared_ptr<V2rayItem> importAndWrite(const QString& link, QString* error) {
    const std::unique_ptr<ImportUri> result = ImportUri::fromLink(link, true);
    // A missing result and an invalid one are both refusals, and both return before addProfile.
    // That early return is what keeps a refused link out of the stored profiles.
    if (!result || !result->isValid) {
        *error = result ? result->error : QStringLiteral("no result");
        return nullptr;
    }
    V2rayServer::addProfile(result->remark, result->json, true, result->uri, QString());
    // The new profile is taken to be the last in the list, which relies on addProfile appending.
    // If profiles were ever inserted elsewhere or sorted, the configuration would be written for
    // the wrong one.
    const std::shared_ptr<V2rayItem> profile = V2rayServer::profiles().back();
    writeCoreConfigFile(profile);
    return profile;
}

// "ss://" + base64(method ":" password) "@" host ":" port [query] ["#" remark]: the form most
// servers print.
QString sip002(const QString& method, const QString& password, const QString& server, const QString& tail = {}) {
    return QStringLiteral("ss://") + b64url(method + u':' + password) + u'@' + server + tail;
}

// "ss://" + base64(method ":" password "@" host ":" port) ["#" remark]: the legacy form.
QString legacySs(const QString& plain, const QString& remark = {}) {
    return QStringLiteral("ss://") + b64(plain) + (remark.isEmpty() ? QString() : u'#' + remark);
}

// "ssr://" + base64(host ":" port ":" protocol ":" method ":" obfs ":" base64(password) ...).
QString ssr(const QString& server, const QString& protocol, const QString& method, const QString& obfs,
            const QString& password, const QString& parameters = {}) {
    return QStringLiteral("ssr://") +
           b64url(server + u':' + protocol + u':' + method + u':' + obfs + u':' + b64url(password) + parameters);
}

// Adds to the isolated environment the demand that both real programs are installed, and a place
// for the files of a run.
class ImportedLinksCoreAcceptance : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the tests rely on the environment it prepares. A
        // failed assertion below is fatal in SetUp, so GoogleTest skips the test body and reports
        // a missing program as a failure, not as a skipped test.
        IsolatedTest::SetUp();
        ASSERT_TRUE(QFileInfo(kLinksCore).isExecutable()) << "the v2ray core is missing; run scripts/install-deps.sh";
        ASSERT_TRUE(QFileInfo(kLinksSsServer).isExecutable()) << "ss-server is missing; run scripts/install-deps.sh";
    }

    // Server configurations and logs are placed under the test's own home directory, next to
    // nothing that belongs to the user.
    QString file(const QString& name) const { return home().path() + u'/' + name; }
};

// Table-driven: a case with an expected error must give exactly that text and no profile, while a
// case without one must give a profile whose written configuration the core accepts.
TEST_F(ImportedLinksCoreAcceptance, LinksOfEveryKindGiveAProfileTheCoreTakesOrTheReason) {
    // Ends inside the open string of "id", after the id itself. Whatever is appended must start
    // with the closing quote, which is why the pieces that follow begin with `","aid"` and the
    // like.
    const QString jsonHead = QStringLiteral(R"({"v":"2","ps":"p","add":"203.0.113.7","port":"443","id":")") + kLinksId;
    const QString server = QStringLiteral("192.168.100.1:8888");
    struct Case {
        const char* name;
        QString link;
        QString error;  // "" when the link gives a profile
    };
    // Errors are compared whole, so they also fix which reason wins when several apply. A link
    // with both rc4-md5 and simple-obfs expects "unsupported plugin: simple-obfs", and an ssr link
    // with auth_chain_a and http_post expects the protocol to be named. Method names are expected
    // in lower case: CAMELLIA-256-CFB is reported as camellia-256-cfb.
    const std::vector<Case> cases = {
        // vmess, as it always imported.
        {"vmess JSON, ws over TLS",
         QStringLiteral("vmess://") +
             b64(jsonHead +
                 QStringLiteral(
                     R"(","aid":"0","net":"ws","type":"none","host":"cdn.example","path":"/ray","tls":"tls"})")),
         ""},
        {"vmess JSON, h2",
         QStringLiteral("vmess://") +
             b64(jsonHead +
                 QStringLiteral(
                     R"(","aid":"4","net":"h2","type":"none","host":"h2.example","path":"/h2","tls":"tls"})")),
         ""},
        {"vmess JSON, tcp with numbers",
         QStringLiteral("vmess://") + b64(QStringLiteral(R"({"add":"203.0.113.7","port":10086,"id":")") + kLinksId +
                                          QStringLiteral(R"(","aid":64,"net":"tcp","type":"none","tls":""})")),
         ""},
        {"vmess JSON, kcp with a header",
         QStringLiteral("vmess://") +
             b64(jsonHead + QStringLiteral(R"(","aid":"0","net":"kcp","type":"wechat-video"})")),
         ""},
        {"vmess JSON, quic",
         QStringLiteral("vmess://") +
             b64(jsonHead + QStringLiteral(R"(","aid":"0","net":"quic","type":"srtp","tls":"tls"})")),
         ""},
        {"vmess JSON, missing keys and nulls",
         QStringLiteral("vmess://") + b64(QStringLiteral(R"({"add":"203.0.113.7","port":"443","id":")") + kLinksId +
                                          QStringLiteral(R"(","net":null})")),
         ""},
        {"vmess user and host, ws with every parameter",
         QStringLiteral("vmess://") + b64url(QStringLiteral("auto:") + kLinksId + QStringLiteral("@203.0.113.7:443")) +
             QStringLiteral("?network=ws&h2path=/ws&h2host=cdn.example&tls=1&allowInsecure=0&tlsServer=s.example&"
                            "mux=1&muxConcurrency=4&remark=a%20b"),
         ""},
        {"vmess user and host, kcp",
         QStringLiteral("vmess://") +
             b64url(QStringLiteral("chacha20-poly1305:") + kLinksId + QStringLiteral("@v.example:443")) +
             QStringLiteral("?network=kcp&kcpHeader=utp&uplinkCapacity=10&downlinkCapacity=30"),
         ""},

        // ss with the ciphers the core runs, in every shape.
        {"ss SIP002, aes-128-gcm", sip002("aes-128-gcm", "test", server, "#Example1"), ""},
        {"ss SIP002, chacha20-ietf-poly1305", sip002("chacha20-ietf-poly1305", "pw", server), ""},
        {"ss plain user information, aes-256-gcm", QStringLiteral("ss://aes-256-gcm:p%40ss%3Aword@") + server, ""},
        {"ss legacy, chacha20-poly1305", legacySs("chacha20-poly1305:pw@203.0.113.8:8388"), ""},
        {"ss legacy in capitals with a trailing newline",
         legacySs("AES-256-GCM:p@ss:w/o?r#d@203.0.113.8:8388\n", "My Server"), ""},
        {"ss IPv6", sip002("aes-128-gcm", "pw", "[2001:db8::1]:8388"), ""},
        {"ss without encryption: none", sip002("none", "pw", "203.0.113.9:8388"), ""},
        {"ss without encryption: plain", QStringLiteral("ss://plain:pw@203.0.113.9:8389"), ""},
        {"ss SIP002 with an empty plugin item", sip002("aes-256-gcm", "pw", server, "/?plugin=#e"), ""},

        // ss with ciphers the core refuses.
        {"ss stream cipher aes-256-cfb", sip002("aes-256-cfb", "pw", server), "unsupported method: aes-256-cfb"},
        {"ss stream cipher rc4-md5, legacy", legacySs("rc4-md5:pw@203.0.113.8:8388"), "unsupported method: rc4-md5"},
        {"ss stream cipher chacha20", QStringLiteral("ss://chacha20:pw@") + server, "unsupported method: chacha20"},
        {"ss stream cipher chacha20-ietf", sip002("chacha20-ietf", "pw", server), "unsupported method: chacha20-ietf"},
        {"ss stream cipher bf-cfb", sip002("bf-cfb", "pw", server), "unsupported method: bf-cfb"},
        {"ss stream cipher salsa20", sip002("salsa20", "pw", server), "unsupported method: salsa20"},
        {"ss stream cipher aes-128-ctr", sip002("aes-128-ctr", "pw", server), "unsupported method: aes-128-ctr"},
        {"ss stream cipher camellia-256-cfb in capitals", sip002("CAMELLIA-256-CFB", "pw", server),
         "unsupported method: camellia-256-cfb"},
        {"ss AEAD cipher this core lacks: aes-192-gcm", sip002("aes-192-gcm", "pw", server),
         "unsupported method: aes-192-gcm"},
        {"ss AEAD cipher this core lacks: xchacha20-ietf-poly1305", sip002("xchacha20-ietf-poly1305", "pw", server),
         "unsupported method: xchacha20-ietf-poly1305"},
        {"ss 2022 cipher, aes-128",
         QStringLiteral("ss://2022-blake3-aes-128-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOBA%3D%3D@") + server,
         "unsupported method: 2022-blake3-aes-128-gcm"},
        {"ss 2022 cipher, aes-256",
         sip002("2022-blake3-aes-256-gcm", "YctPZ6U7xPPcU+gp3u+OBOn4tSa9gg9zTjTVA7VR6Ys=", server),
         "unsupported method: 2022-blake3-aes-256-gcm"},
        {"ss 2022 cipher, chacha20", legacySs("2022-blake3-chacha20-poly1305:a2V5@203.0.113.8:8388"),
         "unsupported method: 2022-blake3-chacha20-poly1305"},
        {"ss method no one knows", sip002("rot13", "pw", server), "unsupported method: rot13"},

        // ss behind a plugin.
        {"ss SIP002 with obfs-local",
         sip002("chacha20-ietf-poly1305", "pw", server, "/?plugin=obfs-local%3Bobfs%3Dhttp#Example2"),
         "unsupported plugin: obfs-local"},
        {"ss SIP002 with v2ray-plugin",
         sip002("aes-256-gcm", "pw", server, "/?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Bhost%3Dcdn.example"),
         "unsupported plugin: v2ray-plugin"},
        {"ss legacy with the plugin inside the encoded text",
         legacySs("aes-256-gcm:pw@h.example:443/?plugin=obfs-local;obfs=tls"), "unsupported plugin: obfs-local"},
        {"ss with a plugin and a stream cipher: the plugin first",
         sip002("rc4-md5", "pw", server, "/?plugin=simple-obfs"), "unsupported plugin: simple-obfs"},

        // ssr.
        {"ssr origin and plain, with remarks and group",
         ssr("203.0.113.9:8389", "origin", "aes-256-gcm", "plain", "pw",
             QStringLiteral("/?obfsparam=&protoparam=&remarks=") + b64url(QStringLiteral("香港")) +
                 QStringLiteral("&group=") + b64url(QStringLiteral("g"))),
         ""},
        {"ssr origin and plain, chacha20-ietf-poly1305",
         ssr("203.0.113.9:8390", "origin", "chacha20-ietf-poly1305", "plain", "pw"), ""},
        {"ssr origin and plain with a stream cipher", ssr("203.0.113.9:8391", "origin", "aes-256-cfb", "plain", "pw"),
         "unsupported method: aes-256-cfb"},
        {"ssr with a protocol", ssr("203.0.113.9:8392", "auth_aes128_md5", "aes-256-gcm", "plain", "pw"),
         "unsupported ssr protocol: auth_aes128_md5"},
        {"ssr with an obfs", ssr("203.0.113.9:8393", "origin", "aes-256-gcm", "tls1.2_ticket_auth", "pw"),
         "unsupported ssr obfs: tls1.2_ticket_auth"},
        {"ssr with a compatible obfs", ssr("203.0.113.9:8394", "origin", "aes-256-gcm", "http_simple_compatible", "pw"),
         "unsupported ssr obfs: http_simple_compatible"},
        {"ssr with protocol, obfs and a stream cipher: the protocol first",
         ssr("203.0.113.9:8395", "auth_chain_a", "none", "http_post", "pw"), "unsupported ssr protocol: auth_chain_a"},
    };

    // The final count is measured against this baseline, so it does not depend on how many
    // profiles exist at the start. With two links stored and three refused, the list must have
    // grown by exactly two.
    const std::size_t before = V2rayServer::profiles().size();
    std::size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that every case starts with an empty error; importAndWrite
        // does not clear it, and an old message would otherwise spoil the comparison for the next
        // accepted link.
        QString error;
        const std::shared_ptr<V2rayItem> profile = importAndWrite(c.link, &error);
        EXPECT_EQ(error, c.error);
        if (!c.error.isEmpty()) {
            EXPECT_FALSE(profile);
            continue;
        }
        // Fatal, unlike the checks above: without a profile no new configuration was written, and
        // the core would be judging the file left by an earlier case.
        ASSERT_TRUE(profile);
        ++stored;
        // The path is the same for every case, so the check has to follow the import directly,
        // while the file still belongs to this link.
        const testsupport::CoreVerdict verdict = testsupport::checkConfigFileWithCore(Paths::coreConfigPath());
        EXPECT_TRUE(verdict.accepted) << verdict.output.toStdString() << "\n"
                                      << testsupport::readFile(Paths::coreConfigPath()).toStdString();
    }
    // A refused link leaves nothing behind.
    EXPECT_EQ(V2rayServer::profiles().size(), before + stored);
}

// A local HTTP origin that answers one path, on its own thread for as long as it lives.
class Origin {
public:
    // Binding happens here and only the serving loop runs on the thread, so port() is final once
    // the constructor returns. If binding fails no thread is started and the port is not positive,
    // which the test asserts on before using it.
    Origin() {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello through the proxy", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() makes the serving loop return, and only then can join() finish. The join must happen
    // before the members go, because the thread uses server_ through `this` and destroying a
    // joinable std::thread ends the process.
    ~Origin() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// One server to send traffic through. The link and arguments are functions because the port is
// known only once the server is being started; the same port then has to reach the server and the
// link alike.
struct Upstream {
    const char* kind;
    // The link to this upstream when it listens on `port`.
    std::function<QString(quint16 port)> link;
    // The executable to start, either ss-server or a second instance of the core.
    QString program;
    std::function<QStringList(quint16 port, const QString& configPath)> arguments;
    QString serverConfig;  // for a core upstream: its configuration, "%1" the port
};

TEST_F(ImportedLinksCoreAcceptance, OneLinkOfEachKindCarriesTrafficThroughTheCore) {
    Origin origin;
    ASSERT_GT(origin.port(), 0);
    // A password with the characters the link forms must carry unchanged.
    const QString password = QStringLiteral("correct horse:battery@staple");
    // Builds the argument function for one method. The inner lambda copies the password and
    // method, since it is called long after this call and its reference parameter are gone. The
    // "-v" matters: the last check of a round looks for the destination address in the server's
    // output.
    const auto ssServer = [password](const QString& method) {
        return [password, method](quint16 port, const QString&) {
            return QStringList{QStringLiteral("-s"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), QString::number(port),
                               QStringLiteral("-k"), password,
                               QStringLiteral("-m"), method,
                               QStringLiteral("-v")};
        };
    };
    // The port is ignored here because a core takes it from its configuration file, where it
    // replaces "%1".
    const auto coreServer = [](quint16, const QString& configPath) {
        return QStringList{QStringLiteral("-config"), configPath};
    };
    // Every link carries the remark "end to end" in the way its form allows: a fragment, an
    // encoded `remarks` parameter or the JSON "ps". One comparison in the loop then covers them
    // all. The core configurations log at "info" so that their output can be searched for the
    // destination.
    const std::vector<Upstream> upstreams = {
        {"ss SIP002, aes-256-gcm",
         [password](quint16 port) {
             return sip002(QStringLiteral("aes-256-gcm"), password,
                           QStringLiteral("127.0.0.1:") + QString::number(port), QStringLiteral("#end to end"));
         },
         kLinksSsServer, ssServer(QStringLiteral("aes-256-gcm")), QString()},
        {"ss legacy, chacha20-ietf-poly1305",
         [password](quint16 port) {
             return legacySs(QStringLiteral("chacha20-ietf-poly1305:") + password + QStringLiteral("@127.0.0.1:") +
                                 QString::number(port),
                             QStringLiteral("end to end"));
         },
         kLinksSsServer, ssServer(QStringLiteral("chacha20-ietf-poly1305")), QString()},
        {"ssr origin and plain, aes-128-gcm",
         [password](quint16 port) {
             return ssr(QStringLiteral("127.0.0.1:") + QString::number(port), QStringLiteral("origin"),
                        QStringLiteral("aes-128-gcm"), QStringLiteral("plain"), password,
                        QStringLiteral("/?remarks=") + b64url(QStringLiteral("end to end")));
         },
         kLinksSsServer, ssServer(QStringLiteral("aes-128-gcm")), QString()},
        {"ss without encryption, to a core",
         [password](quint16 port) {
             return sip002(QStringLiteral("none"), password, QStringLiteral("127.0.0.1:") + QString::number(port),
                           QStringLiteral("#end to end"));
         },
         kLinksCore, coreServer,
         QStringLiteral(R"({"log": {"loglevel": "info"}, "inbounds": [{"port": %1, "listen": "127.0.0.1",
              "protocol": "shadowsocks", "settings": {"method": "none", "password": "correct horse:battery@staple"}}],
              "outbounds": [{"protocol": "freedom"}]})")},
        {"vmess JSON, tcp, to a core",
         [](quint16 port) {
             // The port is a JSON string here, and "aid" 0 matches the "alterId" 0 in the
             // upstream's client entry.
             return QStringLiteral("vmess://") +
                    b64(QStringLiteral(R"({"v":"2","ps":"end to end","add":"127.0.0.1","port":")") +
                        QString::number(port) + QStringLiteral(R"(","id":")") + kLinksId +
                        QStringLiteral(R"(","aid":"0","net":"tcp","type":"none","host":"","path":"","tls":""})"));
         },
         kLinksCore, coreServer,
         QStringLiteral(R"({"log": {"loglevel": "info"}, "inbounds": [{"port": %1, "listen": "127.0.0.1",
              "protocol": "vmess", "settings": {"clients": [{"id": ")") +
             kLinksId + QStringLiteral(R"(", "alterId": 0}]}}], "outbounds": [{"protocol": "freedom"}]})")},
    };

    // Numbers the files of a round, such as upstream-2.json, upstream-2.log and core-2.log, so
    // that a later round does not overwrite the logs of an earlier one.
    int round = 0;
    for (const Upstream& u : upstreams) {
        SCOPED_TRACE(u.kind);
        ++round;
        // Each round begins with an empty list, so the profile that importAndWrite picks up can
        // only be the one for this upstream.
        V2rayServer::removeAllProfiles();
        const QString serverConfig = file(QStringLiteral("upstream-%1.json").arg(round));
        testsupport::PeerProcess upstream;
        // The upstream starts first because its port goes into the link. Zero means it did not
        // start, and its output is then shown.
        const quint16 upstreamPort = upstream.startOnOwnPort(
            u.program,
            [&](quint16 port) {
                // The configuration is written before the arguments are returned, so the file is
                // in place when the program reads it. QString::arg fills in the port, so the text
                // must hold no other "%" followed by a digit. For ss-server the text is empty and
                // no file is written.
                if (!u.serverConfig.isEmpty()) testsupport::writeFile(serverConfig, u.serverConfig.arg(port).toUtf8());
                return u.arguments(port, serverConfig);
            },
            file(QStringLiteral("upstream-%1.log").arg(round)));
        ASSERT_NE(upstreamPort, 0) << upstream.output().toStdString();

        // The ports are stored before importAndWrite because the configuration written there must
        // make the core listen on them. Set afterwards, they would come too late for this round's
        // core.
        const quint16 socksPort = testsupport::leasedLoopbackPort();
        const quint16 httpPort = testsupport::leasedLoopbackPort();
        UserDefaults::standard().setString(keyText(SettingsKey::localSockPort), QString::number(socksPort));
        UserDefaults::standard().setString(keyText(SettingsKey::localHttpPort), QString::number(httpPort));

        QString error;
        const std::shared_ptr<V2rayItem> profile = importAndWrite(u.link(upstreamPort), &error);
        ASSERT_TRUE(profile) << error.toStdString();
        EXPECT_EQ(profile->remark, QStringLiteral("end to end"));

        testsupport::PeerProcess core;
        // The core runs on the very file the import wrote. httpPort is passed along as the port
        // expected of it, and is also where the client below sends its request.
        ASSERT_TRUE(core.start(kLinksCore, {QStringLiteral("-config"), Paths::coreConfigPath()},
                               file(QStringLiteral("core-%1.log").arg(round)), httpPort))
            << core.output().toStdString();

        httplib::Client client("127.0.0.1", origin.port());
        // The client is addressed to the origin but connects to the core's HTTP port, so the path
        // is client, core, upstream, origin.
        client.set_proxy("127.0.0.1", httpPort);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        const httplib::Result answer = client.Get("/hello");
        // The result is false when no response arrived, and it may only be dereferenced after this
        // check. The core's output is added because the cause of a failure is likely to be found
        // there.
        ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << "\n" << core.output().toStdString();
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "hello through the proxy");
        // The request went through the upstream, not around it.
        const QString target = QStringLiteral("127.0.0.1:") + QString::number(origin.port());
        // A correct answer alone would not prove the route, since the origin can also be reached
        // directly on loopback. The upstream's output may trail the response, so it is polled for
        // up to five seconds instead of being read once.
        EXPECT_TRUE(testsupport::waitUntil([&] { return upstream.output().contains(target); }, 5s))
            << upstream.output().toStdString();
    }
}

}  // namespace
