/*
 * Takes configuration texts, asks the core about each, imports them into a V2rayConfig and asks
 * the core again about the text encoded from the imported document. The fixture supplies file
 * paths in the test's home folder and a fresh certificate, while small builders assemble the JSON
 * around the one part a case is about. The verdict on the original must match the one noted in the
 * case, but the imported text must be accepted every time. That holds also for the two originals
 * the core refuses.
 */
#include "support/CoreCheck.h"
#include "support/TestEnvironment.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "platform/ProcessRunner.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Texts the core takes, read by the import and written again from the document, must still
// be taken by the core: the import must not turn a working configuration into a broken one.
namespace {

using namespace std::chrono_literals;

const char* const kImportedUserId = "b831381d-6324-4d53-ad4f-8cda48b30811";

class ImportedCoreAcceptance : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // Checked up front, so a missing core is reported once by name instead of as a puzzling
        // verdict in every case.
        ASSERT_TRUE(QFileInfo(testsupport::corePath()).isExecutable()) << "the v2ray core is missing";
    }

    QString file(const std::string& name) const {
        return home().path() + QStringLiteral("/") + QString::fromStdString(name);
    }

    // A self-signed certificate and key as the lists of lines the core reads.
    void makePemLines(nlohmann::json* certificate, nlohmann::json* key) const {
        // The results come back through pointers because a fatal check needs a void function; they
        // stay as they were when openssl fails.
        const QString certificatePath = file("cert.pem");
        const QString keyPath = file("key.pem");
        // -nodes leaves the key without a passphrase, so its lines can go into the configuration
        // as they are. The certificate is made anew on each run and is valid for two days, which
        // avoids a stored one that would expire.
        const ProcessRunner::Result run = ProcessRunner::runForOutput(
            QStringLiteral("/usr/bin/openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
            30s);
        ASSERT_TRUE(run.succeeded());
        *certificate = lines(certificatePath);
        *key = lines(keyPath);
    }

    // Returns a value, so it uses the non-fatal EXPECT_TRUE; a file that cannot be opened is
    // reported and gives an empty array.
    static nlohmann::json lines(const QString& path) {
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        nlohmann::json result = nlohmann::json::array();
        for (const QByteArray& line : in.readAll().split('\n')) {
            // The line break at the end of the file leaves an empty last piece: "A\nB\n" splits
            // into A, B and an empty text, which becomes ["A", "B"].
            if (!line.isEmpty()) result.push_back(line.toStdString());
        }
        return result;
    }
};

nlohmann::json socksInbound() {
    return nlohmann::json::parse(
        R"({"protocol": "socks", "port": "10808", "listen": "127.0.0.1", "settings": {"auth": "noauth", "udp": true}})");
}

// Pass null to leave streamSettings out altogether, which is not the same text as an empty object.
nlohmann::json vmessOutbound(const nlohmann::json& stream) {
    nlohmann::json outbound = nlohmann::json::parse(R"({"protocol": "vmess", "tag": "proxy", "settings": {"vnext": [
        {"address": "127.0.0.1", "port": 443, "users": [{"id": "b831381d-6324-4d53-ad4f-8cda48b30811", "alterId": 0}]}]}})");
    if (!stream.is_null()) outbound["streamSettings"] = stream;
    return outbound;
}

// Both arguments must already be arrays. The callers wrap even a single entry with json::array,
// because bare braces around one value can be read as the value itself.
nlohmann::json document(const nlohmann::json& inbounds, const nlohmann::json& outbounds) {
    return {{"log", {{"loglevel", "warning"}}}, {"inbounds", inbounds}, {"outbounds", outbounds}};
}

struct AcceptanceCase {
    std::string name;
    nlohmann::json text;
    // The core's expected verdict on the text before the import. It does not affect what is
    // required afterwards.
    bool originalAccepted;
};

TEST_F(ImportedCoreAcceptance, ImportedTextsAreStillTakenByTheCore) {
    nlohmann::json certificate;
    nlohmann::json key;
    makePemLines(&certificate, &key);

    // Null settings leave the member out, so blackhole-without-settings really lacks it. The
    // blackhole stands second, behind an ordinary vmess outbound, so that its settings are the
    // only unusual part.
    const auto blackhole = [](const nlohmann::json& settings) {
        nlohmann::json outbound = {{"protocol", "blackhole"}, {"tag", "block"}};
        if (!settings.is_null()) outbound["settings"] = settings;
        return document(nlohmann::json::array({socksInbound()}),
                        nlohmann::json::array({vmessOutbound(nullptr), outbound}));
    };

    // Each case has one feature the import could damage: a response type, kcp members that are not
    // given, the alpn list, a Host header given as one text instead of a list, or certificates
    // held as lines.
    const std::vector<AcceptanceCase> cases = {
        // The core refuses a response without a type; the import drops such a response.
        {"blackhole-empty-response", blackhole({{"response", nlohmann::json::object()}}), false},
        {"blackhole-empty-response-type", blackhole({{"response", {{"type", ""}}}}), false},
        {"blackhole-without-settings", blackhole(nullptr), true},
        {"blackhole-none", blackhole({{"response", {{"type", "none"}}}}), true},
        {"blackhole-http", blackhole({{"response", {{"type", "http"}}}}), true},
        // The core's kcp defaults stand in for missing members; 0 would be refused (tti).
        {"kcp-mtu-only",
         document(nlohmann::json::array({socksInbound()}),
                  nlohmann::json::array({vmessOutbound({{"network", "kcp"}, {"kcpSettings", {{"mtu", 1350}}}})})),
         true},
        {"tls-alpn-list",
         document(nlohmann::json::array({socksInbound()}),
                  nlohmann::json::array(
                      {vmessOutbound({{"network", "ws"},
                                      {"security", "tls"},
                                      {"tlsSettings", {{"serverName", "example.com"}, {"alpn", {"h2", "http/1.1"}}}},
                                      {"wsSettings", {{"path", "/ws"}}}})})),
         true},
        {"tcp-header-host-as-text",
         document(nlohmann::json::array({socksInbound()}),
                  nlohmann::json::array({vmessOutbound({{"network", "tcp"},
                                                        {"tcpSettings",
                                                         {{"header",
                                                           {{"type", "http"},
                                                            {"request",
                                                             {{"path", nlohmann::json::array({"/"})},
                                                              {"headers", {{"Host", "a.example,b.example"}}}}}}}}}})})),
         true},
        {"tls-server-with-certificate-lines",
         document(
             nlohmann::json::array(
                 {socksInbound(),
                  {{"protocol", "vmess"},
                   {"port", 10443},
                   {"listen", "127.0.0.1"},
                   {"settings", {{"clients", nlohmann::json::array({{{"id", kImportedUserId}, {"alterId", 0}}})}}},
                   {"streamSettings",
                    {{"network", "tcp"},
                     {"security", "tls"},
                     {"tlsSettings",
                      {{"certificates", nlohmann::json::array({{{"certificate", certificate}, {"key", key}}})}}}}}}}),
             nlohmann::json::array({{{"protocol", "freedom"}, {"settings", nlohmann::json::object()}}})),
         true},
    };

    for (const AcceptanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString original = QString::fromStdString(c.text.dump());
        const testsupport::CoreVerdict before =
            testsupport::checkConfigTextWithCore(original, file(c.name + "-original.json"));
        // Not fatal, so the import is still tried when the core's view of the original is not the
        // expected one. The check also shows that a later refusal was not there from the start.
        EXPECT_EQ(before.accepted, c.originalAccepted) << before.output.toStdString();

        V2rayConfig config;
        config.importConfigJson(original);
        // Fatal, since the text written from a failed import would say nothing about the rule
        // being tested.
        ASSERT_TRUE(config.isValid) << config.errors.join(QStringLiteral(", ")).toStdString();
        // Encodes the imported document itself and does not call makeConfigText, so the result
        // shows what reading and writing alone do to the text.
        const std::optional<std::string> written = config.v2ray.encode();
        ASSERT_TRUE(written.has_value());
        // Uses a file name of its own, so the original and the imported text of a case do not
        // overwrite each other.
        const testsupport::CoreVerdict after =
            testsupport::checkConfigTextWithCore(QString::fromStdString(*written), file(c.name + "-imported.json"));
        EXPECT_TRUE(after.accepted) << after.output.toStdString() << "\n" << *written;
    }
}

}  // namespace
