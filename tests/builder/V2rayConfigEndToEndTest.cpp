/*
 * Runs the client configuration made from a V2rayConfig form in the installed core and checks with
 * curl where the traffic ends up. For each test the fixture keeps a local HTTP origin, an upstream
 * server process and a client core. A test starts the upstream first, since its port goes into the
 * form, then stores the client settings, and then creates the form, which reads those settings
 * while it is constructed. startClient validates the form, writes its text to a file and launches
 * the core, and the fetch helpers then send requests through the two local listeners. The origin's
 * record of Host headers tells whether a request arrived, independently of what curl reports.
 */
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"

#include <httplib.h>

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Forms filled as a user or a profile builder fills them become texts that the real core
// runs: traffic from curl goes through the core's local SOCKS and HTTP listeners, through a
// real upstream (a second core, or ss-server) on 127.0.0.1, to a local HTTP origin.
namespace {

using namespace std::chrono_literals;

const QString kCore = QStringLiteral("/usr/bin/v2ray");
const QString kSsServer = QStringLiteral("/usr/bin/ss-server");
const QString kCurl = QStringLiteral("/usr/bin/curl");
const QString kOpenssl = QStringLiteral("/usr/bin/openssl");
// Goes into both the vmess server's client list and the form; the two sides have to agree or the
// server refuses the connection.
const char* const kEndToEndUserId = "b831381d-6324-4d53-ad4f-8cda48b30811";
// A name that resolves to the origin's address, so only the rule keeps it from the origin.
const char* const kBlockedDomain = "localhost";

// Answers every GET with a fixed body and records the Host header of each request.
class HttpOrigin {
public:
    // A std::thread destroyed while still joinable terminates the process, so the thread is joined
    // here even if nobody called stop().
    ~HttpOrigin() { stop(); }

    // Listens on a port the system picks; that port, or 0.
    quint16 start() {
        // Handlers run on the server's own threads while the test thread may read hosts_, hence
        // the lock. The host is recorded before the body is set, so a client that has received
        // "origin-ok" can rely on its request being in the list.
        server_.Get("/.*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                hosts_.push_back(request.get_header_value("Host"));
            }
            response.set_content("origin-ok", "text/plain");
        });
        // Binding happens on the calling thread, so the port is known before the accept loop
        // starts in thread_. A failed bind gives a value that is not positive and leaves no thread
        // behind.
        const int port = server_.bind_to_any_port("127.0.0.1");
        if (port <= 0) return 0;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return static_cast<quint16>(port);
    }

    // Can be called twice, as it is by TearDown and then the destructor: the second time the
    // thread is no longer joinable and the join is skipped. The same check covers a start() that
    // failed.
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Returns a copy made under the lock, so the caller can iterate over it while requests are
    // still coming in.
    std::vector<std::string> hosts() {
        std::lock_guard lock(mutex_);
        return hosts_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> hosts_;
};

enum class Route { Socks, Http };

struct Fetch {
    bool succeeded = false;  // curl ended well
    QString status;          // the HTTP status the listener gave
    QString body;
    // All three conditions are needed. curl is run without an option to fail on HTTP errors, so a
    // refusal by the HTTP listener can still end with success, and only the status and body show
    // that the answer came from the origin.
    bool reachedOrigin() const {
        return succeeded && status == QLatin1String("200") && body == QLatin1String("origin-ok");
    }
};

class V2rayConfigEndToEnd : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // A failed ASSERT returns from SetUp, so a missing program is reported by its path and the
        // origin is not started.
        for (const QString& program : {kCore, kSsServer, kCurl, kOpenssl})
            ASSERT_TRUE(QFileInfo(program).isExecutable())
                << program.toStdString() << " is installed by scripts/install-deps.sh";
        originPort_ = origin_.start();
        ASSERT_NE(originPort_, 0);
    }

    void TearDown() override {
        // The client goes before the upstream it talks to, and the origin after both. A test that
        // stopped early may have left either pointer null, for which reset() does nothing. The
        // base class comes last because the configuration and log files lie under its home().
        client_.reset();
        server_.reset();
        origin_.stop();
        IsolatedTest::TearDown();
    }

    QString file(const QString& name) const { return home().path() + u'/' + name; }

    // The size is compared in UTF-8 bytes, since write() counts bytes and a QString length counts
    // UTF-16 units. Truncating makes a second write to the same path replace the first.
    static bool writeText(const QString& path, const QString& text) {
        QFile out(path);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text.toUtf8()) == text.toUtf8().size();
    }

    // The upstream side: a second core with a hand-written configuration for a port. The
    // port it listens on, or 0.
    quint16 startServerCore(const std::function<QString(quint16 port)>& configText) {
        const QString path = file(QStringLiteral("server.json"));
        server_ = std::make_unique<testsupport::PeerProcess>();
        const quint16 port = server_->startOnOwnPort(
            kCore,
            [&](quint16 port) {
                // The port is part of the file and not of the command line, so the file can be
                // written only here, once the port is given, and before the core is started with
                // these arguments.
                writeText(path, configText(port));
                return QStringList{QStringLiteral("-config"), path};
            },
            file(QStringLiteral("server.log")));
        // ASSERT macros need a void function, so this records a non-fatal failure and returns 0;
        // the tests stop on that value with ASSERT_NE.
        if (port == 0) ADD_FAILURE() << "server core: " << server_->output().toStdString();
        return port;
    }

    // Port, password and cipher are passed as arguments, so no file is written. The cipher is
    // fixed here, and the form must name the same one.
    quint16 startSsServer(const QString& password) {
        server_ = std::make_unique<testsupport::PeerProcess>();
        const quint16 port = server_->startOnOwnPort(
            kSsServer,
            [&](quint16 port) {
                return QStringList{QStringLiteral("-s"),  QStringLiteral("127.0.0.1"),  QStringLiteral("-p"),
                                   QString::number(port), QStringLiteral("-k"),         password,
                                   QStringLiteral("-m"),  QStringLiteral("aes-256-gcm")};
            },
            file(QStringLiteral("ss-server.log")));
        if (port == 0) ADD_FAILURE() << "ss-server: " << server_->output().toStdString();
        return port;
    }

    // A fresh form made from the stored settings: local ports of our own and one block rule.
    void storeClientSettings() {
        // Must run before the V2rayConfig is constructed, because the form copies the settings at
        // that moment. The ports are also kept in the fixture for startClient and fetch.
        socksPort_ = testsupport::leasedLoopbackPort();
        httpPort_ = testsupport::leasedLoopbackPort();
        UserDefaults& store = UserDefaults::standard();
        store.set(keyText(SettingsKey::localSockPort), QString::number(socksPort_));
        store.set(keyText(SettingsKey::localHttpPort), QString::number(httpPort_));
        store.set(keyText(SettingsKey::routingBlockDomains), QStringList{QString::fromLatin1(kBlockedDomain)});
        store.set(keyText(SettingsKey::v2rayLogLevel), QStringLiteral("info"));
    }

    // Checks the form as every profile builder does, makes its text and runs the core on it.
    bool startClient(V2rayConfig& form) {
        if (!form.validateServerFields()) {
            ADD_FAILURE() << "form refused: " << form.error.toStdString();
            return false;
        }
        const QString text = form.makeConfigText();
        // Requires indented output with "log" as the first key. It is an EXPECT, so a mismatch is
        // reported and the core is still run on the text.
        EXPECT_TRUE(text.startsWith(QLatin1String("{\n  \"log\": {"))) << "not formatted: " << text.toStdString();
        const QString path = file(QStringLiteral("client.json"));
        if (!writeText(path, text)) return false;
        client_ = std::make_unique<testsupport::PeerProcess>();
        // The SOCKS port is handed to start(), while the HTTP listener is polled separately for up
        // to ten seconds, as fetch() needs both. If start() fails, the wait is skipped.
        const bool started =
            client_->start(kCore, {QStringLiteral("-config"), path}, file(QStringLiteral("client.log")), socksPort_) &&
            testsupport::waitUntil([&] { return testsupport::loopbackPortAccepts(httpPort_); }, 10s);
        if (!started)
            ADD_FAILURE() << "client core: " << client_->output().toStdString() << "\nconfig:\n" << text.toStdString();
        return started;
    }

    Fetch fetch(Route route, const QString& host) {
        const QString url = QStringLiteral("http://%1:%2/hello").arg(host).arg(originPort_);
        // The status goes on a line of its own after the body: the HTTP listener answers a
        // refused request with an error status of its own (sometimes only its status line).
        QStringList args{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"),
                         QStringLiteral("--write-out"), QStringLiteral("\n%{http_code}")};
        // With --socks5-hostname curl hands the name to the listener unresolved. If curl resolved
        // it first, the core would see just an address and the domain rule would have no name to
        // match.
        if (route == Route::Socks)
            args << QStringLiteral("--socks5-hostname") << QStringLiteral("127.0.0.1:%1").arg(socksPort_);
        else
            args << QStringLiteral("-x") << QStringLiteral("http://127.0.0.1:%1").arg(httpPort_);
        args << url;
        // The outer limit of 20 seconds is longer than curl's own 10, so a stalled request
        // normally ends with curl's result and not with a killed process.
        const ProcessRunner::Result run = ProcessRunner::runForOutput(kCurl, args, 20s);
        const QString output = QString::fromUtf8(run.output);
        // The last newline is the one added by --write-out, so newlines within the body do no
        // harm. For "origin-ok\n200" the split is at 9, giving status "200" and body "origin-ok".
        // Without a newline the split is -1: mid(0) makes the whole output the status and the body
        // is empty.
        const qsizetype split = output.lastIndexOf(u'\n');
        return {run.succeeded(), output.mid(split + 1), split < 0 ? QString() : output.left(split)};
    }

    // Plain traffic reaches the origin through both listeners; the blocked domain does not.
    void expectTrafficRouted() {
        for (Route route : {Route::Socks, Route::Http}) {
            SCOPED_TRACE(route == Route::Socks ? "through SOCKS" : "through HTTP");
            const Fetch passed = fetch(route, QStringLiteral("127.0.0.1"));
            EXPECT_TRUE(passed.reachedOrigin()) << passed.status.toStdString() << " " << passed.body.toStdString();
            const Fetch blocked = fetch(route, QString::fromLatin1(kBlockedDomain));
            EXPECT_FALSE(blocked.reachedOrigin()) << blocked.status.toStdString() << " " << blocked.body.toStdString();
        }
        // Two routes with one permitted request each make two entries. A blocked request that
        // slipped through would add a third with the blocked name in its Host header, even if its
        // reply was lost on the way back.
        const std::vector<std::string> hosts = origin_.hosts();
        EXPECT_EQ(hosts.size(), 2u);
        for (const std::string& host : hosts) EXPECT_EQ(host.find(kBlockedDomain), std::string::npos) << host;
        // HasFailure() also covers failures from earlier in the test; the logs are attached just
        // then, to keep passing runs quiet.
        if (HasFailure()) {
            ADD_FAILURE() << "client log:\n"
                          << client_->output().toStdString() << "\nserver log:\n"
                          << (server_ ? server_->output().toStdString() : std::string());
        }
    }

    // Returns void and hands the paths back through pointers so that ASSERT_TRUE can be used
    // inside. The key is written without a passphrase because the core reads it unattended, and
    // the certificate's name matches the server name set in fillWsTlsForm.
    void makeCertificate(QString* certificate, QString* key) {
        *certificate = file(QStringLiteral("cert.pem"));
        *key = file(QStringLiteral("key.pem"));
        const ProcessRunner::Result run = ProcessRunner::runForOutput(
            kOpenssl,
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), *key, QStringLiteral("-out"), *certificate, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=DNS:localhost")},
            30s);
        ASSERT_TRUE(run.succeeded());
    }

    // The ws+tls upstream: a core with a vmess inbound over websocket and TLS.
    quint16 startWsTlsServer() {
        QString certificate;
        QString key;
        makeCertificate(&certificate, &key);
        // A fatal failure inside makeCertificate returns from that helper alone, so it has to be
        // checked for here.
        if (HasFatalFailure()) return 0;
        return startServerCore([&](quint16 port) {
            // The first arg() fills %1; the call with three strings then fills %2 to %4 in one
            // pass, so a percent sign within a path is not taken for a placeholder.
            return QStringLiteral(
                       R"({"log":{"loglevel":"warning"},"inbounds":[{"port":%1,"listen":"127.0.0.1","protocol":"vmess",)"
                       R"("settings":{"clients":[{"id":"%2","alterId":0}]},)"
                       R"("streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/ws"},)"
                       R"("tlsSettings":{"certificates":[{"certificateFile":"%3","keyFile":"%4"}]}}}],)"
                       R"("outbounds":[{"protocol":"freedom","settings":{}}]})")
                .arg(port)
                .arg(QString::fromLatin1(kEndToEndUserId), certificate, key);
        });
    }

    // Mirrors startWsTlsServer: the same user, path and alterId 0, which replaces the fresh form's
    // 64. The allowInsecure switch is left alone, as it is the one difference between the two TLS
    // tests.
    static void fillWsTlsForm(V2rayConfig& form, quint16 port) {
        form.serverVmess.address = "127.0.0.1";
        form.serverVmess.port = port;
        form.serverVmess.users.front().id = kEndToEndUserId;
        form.serverVmess.users.front().alterId = 0;
        form.streamNetwork = QStringLiteral("ws");
        form.streamWs = WsSettings{.path = "/ws", .headers = {.host = "localhost"}};
        form.streamTlsSecurity = QStringLiteral("tls");
        form.streamTlsServerName = QStringLiteral("localhost");
    }

    HttpOrigin origin_;
    quint16 originPort_ = 0;
    quint16 socksPort_ = 0;
    quint16 httpPort_ = 0;
    std::unique_ptr<testsupport::PeerProcess> server_;
    std::unique_ptr<testsupport::PeerProcess> client_;
};

TEST_F(V2rayConfigEndToEnd, VmessOverTcpWithMultiplexing) {
    const quint16 port = startServerCore([](quint16 port) {
        return QStringLiteral(
                   R"({"log":{"loglevel":"warning"},"inbounds":[{"port":%1,"listen":"127.0.0.1","protocol":"vmess",)"
                   R"("settings":{"clients":[{"id":"%2","alterId":64}]}}],)"
                   R"("outbounds":[{"protocol":"freedom","settings":{}}]})")
            .arg(port)
            .arg(QString::fromLatin1(kEndToEndUserId));
    });
    ASSERT_NE(port, 0);
    storeClientSettings();
    // Has to come before the form is declared; a later change to the store would not reach it.
    UserDefaults::standard().set(keyText(SettingsKey::enableMux), true);
    V2rayConfig form;
    form.serverVmess.address = "127.0.0.1";
    form.serverVmess.port = port;
    form.serverVmess.users.front().id = kEndToEndUserId;  // alterId stays at the form's 64
    ASSERT_TRUE(startClient(form));
    expectTrafficRouted();
}

TEST_F(V2rayConfigEndToEnd, VmessOverWebSocketAndTlsWithInsecureAllowed) {
    const quint16 port = startWsTlsServer();
    ASSERT_NE(port, 0);
    storeClientSettings();
    V2rayConfig form;
    fillWsTlsForm(form, port);
    form.streamTlsAllowInsecure = true;  // the certificate is self-signed
    ASSERT_TRUE(startClient(form));
    expectTrafficRouted();
}

// Counterpart of the previous test with the same server and form, except that the self-signed
// certificate is not accepted. The client core still starts, since its listeners open without
// contacting the upstream; the failure shows when traffic is sent.
TEST_F(V2rayConfigEndToEnd, FreshFormVerifiesTheTlsPeer) {
    const quint16 port = startWsTlsServer();
    ASSERT_NE(port, 0);
    storeClientSettings();
    V2rayConfig form;
    fillWsTlsForm(form, port);  // allowInsecure left as a fresh form has it
    ASSERT_TRUE(startClient(form));
    EXPECT_FALSE(fetch(Route::Socks, QStringLiteral("127.0.0.1")).reachedOrigin());
    EXPECT_FALSE(fetch(Route::Http, QStringLiteral("127.0.0.1")).reachedOrigin());
    // An unsuccessful fetch could also mean a lost reply, so the empty record is what proves that
    // no request got past the TLS check.
    EXPECT_TRUE(origin_.hosts().empty());
}

TEST_F(V2rayConfigEndToEnd, ShadowsocksAgainstSsServer) {
    const quint16 port = startSsServer(QStringLiteral("ss-secret-word"));
    ASSERT_NE(port, 0);
    storeClientSettings();
    V2rayConfig form;
    form.serverProtocol = QStringLiteral("shadowsocks");
    form.serverShadowsocks.address = "127.0.0.1";
    form.serverShadowsocks.port = port;
    form.serverShadowsocks.password = "ss-secret-word";
    form.serverShadowsocks.method = "aes-256-gcm";
    ASSERT_TRUE(startClient(form));
    expectTrafficRouted();
}

TEST_F(V2rayConfigEndToEnd, SocksServerWithAUser) {
    const quint16 port = startServerCore([](quint16 port) {
        return QStringLiteral(
                   R"({"log":{"loglevel":"warning"},"inbounds":[{"port":%1,"listen":"127.0.0.1","protocol":"socks",)"
                   R"("settings":{"auth":"password","accounts":[{"user":"quorrin","pass":"socks-secret"}],)"
                   R"("udp":false}}],"outbounds":[{"protocol":"freedom","settings":{}}]})")
            .arg(port);
    });
    ASSERT_NE(port, 0);
    storeClientSettings();
    V2rayConfig form;
    form.serverProtocol = QStringLiteral("socks");
    // Assigns over the single server entry that a fresh form already holds. The credentials must
    // equal the account in the server's inbound, which accepts password logins.
    form.serverSocks5.servers.front() = V2rayOutboundSockServer{
        .address = "127.0.0.1",
        .port = port,
        .users = std::vector<V2rayOutboundSockUser>{{.user = "quorrin", .pass = "socks-secret", .level = 0}}};
    ASSERT_TRUE(startClient(form));
    expectTrafficRouted();
}

}  // namespace
