/*
 * Feeds documents built from model values through the whole chain of encoding, a file on disk and
 * a run of the v2ray program. Small builders assemble an outbound, its stream settings and the
 * client document around it, and the fixture's check() turns the result into a verdict. One test
 * walks through client outbounds, one covers a server document with TLS certificates, and one
 * makes sure that a bad user id is refused. The programs v2ray and openssl must be installed at
 * the fixed paths used here.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/model/V2rayStruct.h"
#include "platform/ProcessRunner.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <string>
#include <vector>

// Documents made from model values are handed to the real core, which parses and builds the
// whole configuration with "-test" and says "Configuration OK." only when it accepts it.
namespace {

using namespace std::chrono_literals;

const QString kV2rayCore = QStringLiteral("/usr/bin/v2ray");
// A well-formed UUID, shared by the client and server documents. The last test swaps it for a text
// that is not one.
const char* const kCoreUserId = "b831381d-6324-4d53-ad4f-8cda48b30811";

// The output travels with the answer so that a failed expectation can print what the core
// complained about.
struct CoreVerdict {
    bool accepted = false;
    QString output;
};

class V2rayCoreAcceptance : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing core shows up
        // as this one message and as a failed test, not as a string of refused documents.
        ASSERT_TRUE(QFileInfo(kV2rayCore).isExecutable()) << "the v2ray core is missing; run scripts/install-deps.sh";
    }

    QString folder() const { return home().path(); }

    // Encodes the document, writes it to name.json in the test's folder and runs the core on it.
    // The name must differ between documents of one test, or the later file replaces the earlier
    // one. Since the method returns a value, it can use only EXPECT macros; ASSERT needs a
    // function returning void.
    CoreVerdict check(const V2rayStruct& document, const QString& name) const {
        const std::optional<std::string> text = document.encode();
        EXPECT_TRUE(text.has_value());
        const QString path = folder() + QStringLiteral("/") + name + QStringLiteral(".json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // After a failed encode, which is already recorded above, an empty text is written so that
        // the run can still go on to a verdict.
        file.write(text.value_or("").c_str());
        // Closing flushes QFile's buffer; the core, a separate process, could otherwise read an
        // incomplete file.
        file.close();
        const ProcessRunner::Result run =
            ProcessRunner::runForOutput(kV2rayCore, {QStringLiteral("-test"), QStringLiteral("-config"), path}, 30s);
        const QString output = QString::fromUtf8(run.output);
        // Both signs are required: a successful run and the core's own confirmation in the output.
        // A run that ends well without that line does not count as accepted.
        return {run.succeeded() && output.contains(QStringLiteral("Configuration OK.")), output};
    }

    // A self-signed certificate and its key, made fresh for the test.
    void makeCertificate(QString* certificatePath, QString* keyPath) const {
        *certificatePath = folder() + QStringLiteral("/cert.pem");
        *keyPath = folder() + QStringLiteral("/key.pem");
        // The option -nodes leaves the key unencrypted, so it can be read without a passphrase.
        // The curve is P-256, and the certificate is valid for two days, which is ample for one
        // test run.
        const ProcessRunner::Result run = ProcessRunner::runForOutput(
            QStringLiteral("/usr/bin/openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), *keyPath, QStringLiteral("-out"), *certificatePath, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
            30s);
        // ASSERT leaves only this helper, not the test that called it, which is why the caller
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(run.succeeded());
    }
};

// Gives an empty text when the file cannot be opened, so a caller has to check for emptiness
// before relying on the content.
std::string readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Builds a rule from the three parts that vary here. An empty list is still a list and is written
// as [], not left out; port and network stay unset for the caller to add.
V2rayRoutingSettingRule rule(std::vector<std::string> domains, std::vector<std::string> ips, std::string tag) {
    V2rayRoutingSettingRule made;
    made.domain = std::move(domains);
    made.ip = std::move(ips);
    made.outboundTag = std::move(tag);
    return made;
}

// A client document as the application runs it: local SOCKS and HTTP listeners, the proxy
// outbound under test, "direct" and "block", and rules that send traffic to the three tags.
V2rayStruct clientDocument(const V2rayOutbound& proxy) {
    V2rayStruct doc;
    doc.log.loglevel = V2rayLog::LogLevel::warning;

    // The protocol is left at the model's default, socks, while the HTTP listener below has to
    // name its own.
    V2rayInbound socks;
    socks.port = "10808";  // only checked, never listened on
    socks.sniffing = V2rayInboundSniffing{};
    socks.sniffing->enabled = true;
    V2rayInbound http;
    http.port = "10809";
    http.protocol = V2rayProtocolInbound::http;
    doc.inbounds = std::vector<V2rayInbound>{socks, http};

    // The default protocol is freedom, so settingFreedom is the member that gets written. A block
    // outbound needs its protocol set as well, or its blackhole settings would be ignored.
    V2rayOutbound direct;
    direct.tag = "direct";
    direct.settingFreedom = V2rayOutboundFreedom{.domainStrategy = "UseIP", .redirect = std::nullopt, .userLevel = 0};
    V2rayOutbound block;
    block.protocol = V2rayProtocolOutbound::blackhole;
    block.tag = "block";
    block.settingBlackhole = V2rayOutboundBlackhole{};
    block.settingBlackhole->response.type = "none";
    // The order matters to v2ray, which sends traffic that matches no rule to the first outbound;
    // here that is the proxy under test.
    doc.outbounds = std::vector<V2rayOutbound>{proxy, direct, block};

    V2rayRoutingSettingRule dnsRule = rule({}, {"1.1.1.1"}, "proxy");
    dnsRule.port = "53";
    dnsRule.network = "udp";
    doc.routing.settings.domainStrategy = V2rayRoutingSetting::DomainStrategy::IPIfNonMatch;
    // The tags used in the rules must match those of the outbounds above, which is why each proxy
    // built for this document carries the tag "proxy".
    doc.routing.settings.rules = {
        rule({"example.com", "domain:example.org"}, {}, "proxy"),
        rule({}, {"127.0.0.0/8", "10.0.0.0/8"}, "direct"),
        rule({"ads.example"}, {}, "block"),
        dnsRule,
    };
    return doc;
}

// Wraps the given stream settings in a VMess outbound with one server and one user. The stream is
// taken by value, so later changes to the caller's copy do not reach the outbound.
V2rayOutbound vmessProxy(V2rayStreamSettings stream) {
    V2rayOutbound proxy;
    proxy.protocol = V2rayProtocolOutbound::vmess;
    proxy.tag = "proxy";
    proxy.settingVMess = V2rayOutboundVMess{};
    // Calling front() is valid because a default V2rayOutboundVMess already holds one server with
    // one user. The port 443 and alterId 64 that come with those defaults are replaced below.
    V2rayOutboundVMessItem& server = proxy.settingVMess->vnext.front();
    server.address = "127.0.0.1";
    server.port = 10086;
    server.users.front().id = kCoreUserId;
    server.users.front().alterId = 0;
    proxy.streamSettings = std::move(stream);
    return proxy;
}

// Sets the network and, on request, TLS. The settings block that belongs to the network, such as
// wsSettings, is left for the caller to add. Without TLS, tlsSettings stays unset and its key is
// not written.
V2rayStreamSettings streamOver(V2rayStreamSettings::Network network, bool tls = false) {
    V2rayStreamSettings stream;
    stream.network = network;
    if (tls) {
        stream.security = V2rayStreamSettings::Security::tls;
        stream.tlsSettings = TlsSettings{};
        stream.tlsSettings->serverName = "example.com";
        stream.tlsSettings->allowInsecure = false;
        // One text with a comma, not a list; the model writes it unchanged as a JSON string.
        stream.tlsSettings->alpn = "h2,http/1.1";
    }
    return stream;
}

// The outbound is made by a function that receives the test's folder, since the domain socket case
// needs a path inside it. The other cases ignore the argument.
struct ClientCase {
    const char* name;
    std::function<V2rayOutbound(const QString& folder)> proxy;
};

TEST_F(V2rayCoreAcceptance, ClientDocumentsPass) {
    const std::vector<ClientCase> cases = {
        {"vmess-tcp",
         [](const QString&) {
             V2rayStreamSettings stream = streamOver(V2rayStreamSettings::Network::tcp);
             stream.tcpSettings = TcpSettings{};
             // The reference points into stream, so the header must be complete before vmessProxy
             // copies the stream; anything set later would be missing from the outbound. This case
             // fills both the request and the response side of the HTTP disguise, and adds mux,
             // which the other cases leave out.
             TcpSettingHeader& header = stream.tcpSettings->header;
             header.type = "http";
             header.request = TcpSettingHeaderRequest{};
             header.request->version = "1.1";
             header.request->method = "GET";
             header.request->path = {"/"};
             header.request->headers.host = {"www.example.com"};
             header.request->headers.userAgent = {"Mozilla/5.0"};
             header.request->headers.acceptEncoding = {"gzip, deflate"};
             header.request->headers.connection = {"keep-alive"};
             header.request->headers.pragma = "no-cache";
             header.response = TcpSettingHeaderResponse{};
             header.response->version = "1.1";
             header.response->status = "200";
             header.response->reason = "OK";
             header.response->headers = TcpSettingHeaderResponseHeaders{};
             header.response->headers->contentType = {{"application/octet-stream"}};
             header.response->headers->pragma = "no-cache";
             V2rayOutbound proxy = vmessProxy(stream);
             proxy.mux = V2rayOutboundMux{.enabled = true, .concurrency = 8};
             return proxy;
         }},
        {"vmess-ws-tls",
         [](const QString&) {
             V2rayStreamSettings stream = streamOver(V2rayStreamSettings::Network::ws, true);
             stream.wsSettings = WsSettings{.path = "/ws", .headers = {.host = "example.com"}};
             return vmessProxy(stream);
         }},
        {"vmess-h2-tls",
         [](const QString&) {
             V2rayStreamSettings stream = streamOver(V2rayStreamSettings::Network::h2, true);
             stream.httpSettings = HttpSettings{.host = {"example.com"}, .path = "/h2"};
             return vmessProxy(stream);
         }},
        {"vmess-kcp",
         [](const QString&) {
             V2rayStreamSettings stream = streamOver(V2rayStreamSettings::Network::kcp);
             // All eight fields are given because the struct's own defaults are zeros, which would
             // be written out as they are.
             stream.kcpSettings = KcpSettings{.mtu = 1350,
                                              .tti = 50,
                                              .uplinkCapacity = 5,
                                              .downlinkCapacity = 20,
                                              .congestion = false,
                                              .readBufferSize = 2,
                                              .writeBufferSize = 2,
                                              .header = {.type = "wechat-video"}};
             return vmessProxy(stream);
         }},
        {"vmess-quic",
         [](const QString&) {
             V2rayStreamSettings stream = streamOver(V2rayStreamSettings::Network::quic);
             stream.quicSettings = QuicSettings{.security = "aes-128-gcm", .key = "secret", .header = {.type = "srtp"}};
             return vmessProxy(stream);
         }},
        {"vmess-domainsocket",
         [](const QString& folder) {
             V2rayStreamSettings stream = streamOver(V2rayStreamSettings::Network::domainsocket);
             stream.dsSettings = DsSettings{.path = (folder + QStringLiteral("/core.sock")).toStdString()};
             return vmessProxy(stream);
         }},
        {"shadowsocks-aes-256-gcm",
         [](const QString&) {
             // Built by hand because vmessProxy would set the wrong protocol. With no stream
             // settings assigned, the streamSettings key is absent, so this case also shows that
             // the core accepts an outbound without one.
             V2rayOutbound proxy;
             proxy.protocol = V2rayProtocolOutbound::shadowsocks;
             proxy.tag = "proxy";
             proxy.settingShadowsocks = V2rayOutboundShadowsocks{};
             V2rayOutboundShadowsockServer& server = proxy.settingShadowsocks->servers.front();
             server.address = "127.0.0.1";
             server.port = 8388;
             server.method = "aes-256-gcm";
             server.password = "secret";
             return proxy;
         }},
        {"socks",
         [](const QString&) {
             V2rayOutbound proxy;
             proxy.protocol = V2rayProtocolOutbound::socks;
             proxy.tag = "proxy";
             proxy.sendThrough = "0.0.0.0";
             // Refers to the "direct" outbound that clientDocument places after this one, so the
             // tag names something that exists in the same document.
             proxy.proxySettings = ProxySettings{.Tag = "direct"};
             proxy.settingSocks = V2rayOutboundSocks{};
             V2rayOutboundSockServer& server = proxy.settingSocks->servers.front();
             server.address = "127.0.0.1";
             server.port = 1080;
             server.users = std::vector<V2rayOutboundSockUser>{{.user = "user", .pass = "pass", .level = 0}};
             return proxy;
         }},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the file name too, so names must be unique in the table and
        // usable in a path. The outbound is built here, once per case, and EXPECT below lets the
        // remaining cases run after a refusal.
        const CoreVerdict verdict = check(clientDocument(c.proxy(folder())), QString::fromLatin1(c.name));
        EXPECT_TRUE(verdict.accepted) << verdict.output.toStdString();
    }
}

// Covers the listening side: VMess over two TLS transports, one with its certificate inline and
// one with files, plus a Shadowsocks inbound and the optional top-level sections. Certificate and
// key come from openssl, so the core gets a real pair to parse.
TEST_F(V2rayCoreAcceptance, ServerDocumentWithCertificatesPasses) {
    QString certificatePath;
    QString keyPath;
    ASSERT_NO_FATAL_FAILURE(makeCertificate(&certificatePath, &keyPath));

    V2rayStruct doc;

    // VMess over ws+tls with the certificate given inline (written as lists of lines).
    V2rayInbound wsTls;
    wsTls.port = "10443";  // only checked, never listened on
    wsTls.protocol = V2rayProtocolInbound::vmess;
    wsTls.tag = "vmess-ws";
    // The VMess settings are optional in an inbound and would be written as null if this step were
    // left out.
    wsTls.settingVMess = V2rayInboundVMess{};
    wsTls.settingVMess->clients = std::vector<V2RayInboundVMessClient>{
        {.id = kCoreUserId, .level = 0, .alterId = 0, .email = "user@example.com"}};
    wsTls.settingVMess->default_ = V2RayInboundVMessDefault{.level = 0, .alterId = 0};
    wsTls.streamSettings = streamOver(V2rayStreamSettings::Network::ws, true);
    wsTls.streamSettings->wsSettings = WsSettings{.path = "/ws", .headers = {.host = ""}};
    TlsCertificates inlinePair;
    inlinePair.usage = TlsCertificates::Usage::encipherment;
    inlinePair.certificate = readText(certificatePath);
    inlinePair.key = readText(keyPath);
    // An empty PEM text is written as no key at all, so a failed read would quietly turn this into
    // a document without an inline certificate. The test stops here instead.
    ASSERT_FALSE(inlinePair.certificate->empty());
    wsTls.streamSettings->tlsSettings->certificates = inlinePair;
    wsTls.sniffing = V2rayInboundSniffing{};

    // VMess over h2+tls with the certificate given as files, which the core reads right away.
    V2rayInbound h2Tls = wsTls;
    h2Tls.port = "10444";
    h2Tls.tag = "vmess-h2";
    // The inbound was copied from wsTls and keeps its protocol, clients and sniffing. Assigning
    // fresh stream settings drops the copied ws block and the inline certificate, so nothing of
    // them leaks into the h2 case.
    h2Tls.streamSettings = streamOver(V2rayStreamSettings::Network::h2, true);
    h2Tls.streamSettings->httpSettings = HttpSettings{.host = {"example.com"}, .path = "/h2"};
    // The usage is left unset here, unlike in the inline pair, so the core also meets a
    // certificate entry without that key.
    TlsCertificates filePair;
    filePair.certificateFile = certificatePath.toStdString();
    filePair.keyFile = keyPath.toStdString();
    h2Tls.streamSettings->tlsSettings->certificates = filePair;

    V2rayInbound shadowsocks;
    shadowsocks.port = "10388";
    shadowsocks.protocol = V2rayProtocolInbound::shadowsocks;
    shadowsocks.settingShadowsocks = V2rayInboundShadowsocks{.email = std::nullopt,
                                                             .method = "aes-256-gcm",
                                                             .password = "secret",
                                                             .udp = true,
                                                             .level = 0,
                                                             .ota = false,
                                                             .network = "tcp,udp"};

    doc.inbounds = std::vector<V2rayInbound>{wsTls, h2Tls, shadowsocks};
    // A default outbound is written with the protocol freedom, an empty tag and null settings, and
    // the core has to accept that form.
    doc.outbounds = std::vector<V2rayOutbound>{V2rayOutbound{}};
    // These sections have no content but are present, so each is written as an empty object. The
    // transport section is filled below with kcp settings, although both streams in this document
    // use other networks; the point is that the core can read the section.
    doc.stats = V2rayStats{};
    doc.policy = V2rayPolicy{};
    doc.transport = V2rayTransport{};
    doc.transport->kcpSettings = KcpSettings{.mtu = 1350,
                                             .tti = 20,
                                             .uplinkCapacity = 5,
                                             .downlinkCapacity = 20,
                                             .congestion = true,
                                             .readBufferSize = 1,
                                             .writeBufferSize = 1,
                                             .header = {.type = "none"}};

    const CoreVerdict verdict = check(doc, QStringLiteral("server"));
    EXPECT_TRUE(verdict.accepted) << verdict.output.toStdString();
}

TEST_F(V2rayCoreAcceptance, CoreRefusesABrokenDocument) {
    // Keeps the oracle honest: the same client document with a user id that is no UUID fails.
    V2rayOutbound proxy = vmessProxy(streamOver(V2rayStreamSettings::Network::tcp));
    // The model does not validate the id: check() still expects the encoding to succeed, so
    // refusing the document is left to the core.
    proxy.settingVMess->vnext.front().users.front().id = "not-a-uuid";
    EXPECT_FALSE(check(clientDocument(proxy), QStringLiteral("broken")).accepted);
}

}  // namespace
