/*
 * Takes share links through the import, the profile store and the config writer, then hands the
 * resulting config.json to a real v2ray process. One test runs the core in its checking mode over
 * a table of link forms; the other starts an HTTP origin, an ss-server and the core on loopback
 * and fetches a page through that chain. Both go through importAndWrite, which leaves its result
 * in the file at Paths::coreConfigPath(), so a link has to be checked or used before the next one
 * is imported. A missing executable is a test failure here, not a skip.
 */
#include "support/RuntimeFixtures.h"
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/CoreConfigWriter.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QProcess>

#include <httplib.h>

#include <thread>
#include <vector>

// Imported links handed to the real core: every configuration they give must pass
// "v2ray -test", and a Shadowsocks link must carry traffic through a real ss-server.
namespace {

using namespace std::chrono_literals;
using testsupport::b64;
using testsupport::b64url;

const QString kCore = QStringLiteral("/usr/bin/v2ray");
const QString kSsServer = QStringLiteral("/usr/bin/ss-server");
const QString kId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// Imports `link`, stores it as the stores' callers do and writes config.json for it.
std::shared_ptr<V2rayItem> importAndWrite(const QString& link, QString* error) {
    const std::unique_ptr<ImportUri> result = ImportUri::fromLink(link, true);
    // A null result and a result marked invalid both count as failures. Only the second has an
    // error text of its own to pass on, so the first gets a fixed one.
    if (!result || !result->isValid) {
        *error = result ? result->error : QStringLiteral("no result");
        return nullptr;
    }
    V2rayServer::addProfile(result->remark, result->json, true, result->uri, QString());
    // The new profile is picked up from the end of the list, which relies on addProfile appending.
    const std::shared_ptr<V2rayItem> profile = V2rayServer::profiles().back();
    writeCoreConfigFile(profile);
    return profile;
}

class ImportedLinksCore : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // to start a core that is not there.
        ASSERT_TRUE(QFileInfo(kCore).isExecutable()) << "the v2ray core is missing; run scripts/install-deps.sh";
    }
};

TEST_F(ImportedLinksCore, EveryImportedLinkPassesTheCoreTest) {
    // Stops right after the id's value with its quote still open. That is why each tail appended
    // to it begins with `",` before the next key.
    const QString jsonHead = QStringLiteral(R"({"v":"2","ps":"p","add":"203.0.113.7","port":"443","id":")") + kId;
    struct Case {
        const char* name;
        QString link;
    };
    // The core of this platform takes only the AEAD Shadowsocks ciphers.
    const std::vector<Case> cases = {
        {"vmess JSON, ws over TLS",
         QStringLiteral("vmess://") +
             b64(jsonHead +
                 QStringLiteral(
                     R"(","aid":"0","net":"ws","type":"none","host":"cdn.example","path":"/ray","tls":"tls"})"))},
        {"vmess JSON, h2",
         QStringLiteral("vmess://") +
             b64(jsonHead +
                 QStringLiteral(
                     R"(","aid":"4","net":"h2","type":"none","host":"h2.example","path":"/h2","tls":"tls"})"))},
        {"vmess JSON, tcp with numbers",
         QStringLiteral("vmess://") + b64(QStringLiteral(R"({"add":"203.0.113.7","port":10086,"id":")") + kId +
                                          QStringLiteral(R"(","aid":64,"net":"tcp","type":"none","tls":""})"))},
        {"vmess JSON, kcp with a header",
         QStringLiteral("vmess://") +
             b64(jsonHead + QStringLiteral(R"(","aid":"0","net":"kcp","type":"wechat-video"})"))},
        {"vmess JSON, quic",
         QStringLiteral("vmess://") +
             b64(jsonHead + QStringLiteral(R"(","aid":"0","net":"quic","type":"srtp","tls":"tls"})"))},
        {"vmess JSON, missing keys and nulls",
         QStringLiteral("vmess://") + b64(QStringLiteral(R"({"add":"203.0.113.7","port":"443","id":")") + kId +
                                          QStringLiteral(R"(","net":null})"))},
        {"vmess user and host, ws with every parameter",
         QStringLiteral("vmess://") + b64url(QStringLiteral("auto:") + kId + QStringLiteral("@203.0.113.7:443")) +
             QStringLiteral("?network=ws&h2path=/ws&h2host=cdn.example&tls=1&allowInsecure=0&tlsServer=s.example&"
                            "mux=1&muxConcurrency=4&remark=a%20b")},
        {"vmess user and host, kcp",
         QStringLiteral("vmess://") +
             b64url(QStringLiteral("chacha20-poly1305:") + kId + QStringLiteral("@v.example:443")) +
             QStringLiteral("?network=kcp&kcpHeader=utp&uplinkCapacity=10&downlinkCapacity=30")},
        {"ss SIP002", QStringLiteral("ss://") + b64url(QStringLiteral("aes-128-gcm:test")) +
                          QStringLiteral("@192.168.100.1:8888#Example1")},
        {"ss SIP002 with plugin", QStringLiteral("ss://") + b64url(QStringLiteral("chacha20-ietf-poly1305:pw")) +
                                      QStringLiteral("@192.168.100.1:8888/?plugin=obfs-local%3Bobfs%3Dhttp#Example2")},
        {"ss plain user information", QStringLiteral("ss://aes-256-gcm:p%40ss%3Aword@192.168.100.1:8888#Example3")},
        {"ss legacy with a trailing newline", QStringLiteral("ss://") +
                                                  b64(QStringLiteral("aes-256-gcm:p@ss:w/o?r#d@203.0.113.8:8388\n")) +
                                                  QStringLiteral("#My Server")},
        {"ss IPv6",
         QStringLiteral("ss://") + b64url(QStringLiteral("aes-128-gcm:pw")) + QStringLiteral("@[2001:db8::1]:8388")},
        {"ssr with remarks and group",
         QStringLiteral("ssr://") +
             b64url(QStringLiteral("203.0.113.9:8389:auth_aes128_md5:aes-256-gcm:tls1.2_ticket_auth:") +
                    b64url(QStringLiteral("pw")) + QStringLiteral("/?obfsparam=&remarks=") +
                    b64url(QStringLiteral("香港")) + QStringLiteral("&group=") + b64url(QStringLiteral("g")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::shared_ptr<V2rayItem> profile = importAndWrite(c.link, &error);
        // The assertion ends the whole test at the first link that does not import, because there
        // would be no new file to check. The EXPECT further down lets the remaining cases run.
        ASSERT_TRUE(profile) << error.toStdString();
        const ProcessRunner::Result run = ProcessRunner::runForOutput(
            kCore, {QStringLiteral("-test"), QStringLiteral("-config"), Paths::coreConfigPath()}, 30s);
        const QString output = QString::fromUtf8(run.output);
        // Both the success of the run and the printed confirmation are required, so a core that
        // ends without having checked the file does not pass. A failure prints the core's output
        // together with the configuration it was given.
        EXPECT_TRUE(run.succeeded() && output.contains(QStringLiteral("Configuration OK.")))
            << output.toStdString() << "\n"
            << testsupport::readFile(Paths::coreConfigPath()).toStdString();
    }
}

// A child process killed when the test ends, however it ends.
class Child {
public:
    // Merging the channels lets output() see what the program writes to stderr as well. A failed
    // start is not reported here; callers notice it when the port they wait for never opens.
    Child(const QString& program, const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, arguments);
        process_.waitForStarted(10000);
    }
    ~Child() {
        // Waiting after the kill lets the process end before process_ is destroyed and before the
        // next object in the test is torn down.
        process_.kill();
        process_.waitForFinished(10000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // readAll() takes the bytes out of QProcess, so they are gathered in output_ and each call
    // returns everything read so far. The wait of up to 100 ms lets QProcess take in data without
    // an event loop, and it paces callers that poll.
    QString output() {
        process_.waitForReadyRead(100);
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }

private:
    QProcess process_;
    QString output_;
};

// The request travels from the client to the core's local HTTP port, on to ss-server and from
// there to the origin. The chain is started from its far end, and the ports of ss-server and the
// core are awaited before use. Locals are destroyed in reverse order, so the core is killed first,
// then ss-server, and the origin stops last.
TEST_F(ImportedLinksCore, ShadowsocksLinkCarriesTrafficThroughSsServer) {
    ASSERT_TRUE(QFileInfo(kSsServer).isExecutable()) << "ss-server is missing; run scripts/install-deps.sh";

    httplib::Server origin;
    origin.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hello through shadowsocks", "text/plain");
    });
    // Binding on this thread makes the port number known before serving starts.
    // listen_after_bind() then blocks in its own thread until stop() is called.
    const int originPort = origin.bind_to_any_port("127.0.0.1");
    ASSERT_GT(originPort, 0);
    std::thread serving([&] { origin.listen_after_bind(); });
    // Destroying a joinable std::thread calls std::terminate, and any ASSERT below may return
    // early. This guard stops the server and joins the thread on every such path; it is declared
    // after both, so it is destroyed before them.
    struct Stop {
        httplib::Server& server;
        std::thread& thread;
        ~Stop() {
            server.stop();
            thread.join();
        }
    } stop{origin, serving};

    const quint16 ssPort = testsupport::freeLoopbackPort();
    // The ":" and "@" are also the separators of the legacy link text. The password comes out
    // whole only if the method is cut at the first ":" and the host at the last "@".
    const QString password = QStringLiteral("correct horse:battery@staple");
    Child ssServer(kSsServer, {QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                               QString::number(ssPort), QStringLiteral("-k"), password, QStringLiteral("-m"),
                               QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("-v")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::canConnect("127.0.0.1", ssPort); }, 10s))
        << ssServer.output().toStdString();

    quint16 socksPort = 0;
    quint16 httpPort = 0;
    // Nothing holds a port between its being picked and the core's binding it, so two picks may
    // give the same number. Both are drawn again until the three ports differ.
    do {
        socksPort = testsupport::freeLoopbackPort();
        httpPort = testsupport::freeLoopbackPort();
    } while (socksPort == httpPort || socksPort == ssPort || httpPort == ssPort);
    // The ports must be stored before importAndWrite runs, because the configuration it writes is
    // what tells the core where to listen.
    UserDefaults::standard().setString(keyText(SettingsKey::localSockPort), QString::number(socksPort));
    UserDefaults::standard().setString(keyText(SettingsKey::localHttpPort), QString::number(httpPort));

    // The legacy form, so the password's ":" and "@" travel as they are.
    const QString link = QStringLiteral("ss://") +
                         b64(QStringLiteral("chacha20-ietf-poly1305:") + password + QStringLiteral("@127.0.0.1:") +
                             QString::number(ssPort)) +
                         QStringLiteral("#end to end");
    QString error;
    const std::shared_ptr<V2rayItem> profile = importAndWrite(link, &error);
    ASSERT_TRUE(profile) << error.toStdString();
    EXPECT_EQ(profile->remark, QStringLiteral("end to end"));

    Child core(kCore, {QStringLiteral("-config"), Paths::coreConfigPath()});
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::canConnect("127.0.0.1", httpPort); }, 15s))
        << core.output().toStdString();

    httplib::Client client("127.0.0.1", originPort);
    client.set_proxy("127.0.0.1", httpPort);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    const httplib::Result answer = client.Get("/hello");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << "\n" << core.output().toStdString();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "hello through shadowsocks");
    // The request went through the Shadowsocks server, not around it.
    const QString target = QStringLiteral("127.0.0.1:") + QString::number(originPort);
    // The origin is on loopback, so a correct body alone would not show which way the request
    // went. ss-server runs with -v and is expected to print the address it connects to, which is
    // the origin's port and not its own. The line may arrive after the answer, hence the polling.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ssServer.output().contains(target); }, 5s))
        << ssServer.output().toStdString();
}

}  // namespace
