#include "support/CoreCheck.h"
#include "support/TestEnvironment.h"

#include "Quorrin/builder/CoreShadowsocks.h"
#include "Quorrin/model/V2rayOutbound.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

// The table of methods the core runs is held against the installed core itself: each method
// a link, a form or a subscription can name goes into a configuration, and the table must
// call it runnable exactly when "v2ray -test" takes it.
namespace {

class CoreShadowsocksAcceptance : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_TRUE(QFileInfo(testsupport::corePath()).isExecutable()) << "the v2ray core is missing";
    }
};

QString configWithMethod(const std::string& method) {
    const nlohmann::json document = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds", {{{"port", 10999}, {"listen", "127.0.0.1"}, {"protocol", "socks"}}}},
        {"outbounds",
         {{{"protocol", "shadowsocks"},
           {"settings",
            {{"servers", {{{"address", "127.0.0.1"}, {"port", 8388}, {"method", method}, {"password", "pw"}}}}}}}}},
    };
    return QString::fromStdString(document.dump());
}

TEST_F(CoreShadowsocksAcceptance, TheTableNamesExactlyTheMethodsTheCoreRuns) {
    EXPECT_EQ(coreShadowsocksMethods(), (std::vector<std::string>{"aes-128-gcm", "aes-256-gcm", "chacha20-poly1305",
                                                                  "chacha20-ietf-poly1305", "none", "plain"}));

    // Every method of the form's list, those of newer servers, and the table's own.
    std::set<std::string> methods(shadowsocksMethodChoices().begin(), shadowsocksMethodChoices().end());
    methods.insert(coreShadowsocksMethods().begin(), coreShadowsocksMethods().end());
    for (const char* method : {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
                               "xchacha20-ietf-poly1305", "rot13"})
        methods.insert(method);

    const QString path = home().path() + QStringLiteral("/method.json");
    for (const std::string& method : methods) {
        SCOPED_TRACE(method);
        const testsupport::CoreVerdict verdict = testsupport::checkConfigTextWithCore(configWithMethod(method), path);
        EXPECT_EQ(coreRunsShadowsocksMethod(method), verdict.accepted) << verdict.output.toStdString();
    }
}

}  // namespace
