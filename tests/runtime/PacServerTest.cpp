#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacServer.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <optional>
#include <vector>

namespace {

using testsupport::rawHttp;

TEST(PacServerPortTest, FallsBackTo10805UnlessTheSettingIsAPortNumber) {
    struct Case {
        std::optional<QString> setting;
        quint16 expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 10805}, {"abc", 10805},  {"70000", 10805}, {"0", 10805},   {"", 10805},
        {"-1", 10805},         {" 80", 10805},  {"80 ", 10805},   {"1", 1},       {"8080", 8080},
        {"65535", 65535},      {"65536", 10805}, {"080", 80},     {"+80", 10805}, {"99999999999", 10805},
    };
    testsupport::ScopedHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(absent)").toStdString());
        if (c.setting) UserDefaults::standard().setString(keyText(SettingsKey::localPacPort), *c.setting);
        else UserDefaults::standard().remove(keyText(SettingsKey::localPacPort));
        EXPECT_EQ(V2rayLaunch::pacServerPort(), c.expected);
    }
}

// A resources folder with the files a request may and may not reach, and the server on a
// free port.
class PacServerTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resources_ = testsupport::layOutResources();
        testsupport::writeFile(resources_ + "/pac/proxy.js", "function FindProxyForURL(u, h) { return \"DIRECT\"; }\n");
        testsupport::writeFile(resources_ + "/config.json", "{\"password\": \"server-secret\"}");
        testsupport::writeFile(resources_ + "/notes.txt", "notes");
        testsupport::writeFile(resources_ + "/default.html", "<p>default</p>");
        testsupport::writeFile(resources_ + "/.hidden", "hidden");
        testsupport::writeFile(resources_ + "/pac/.hidden", "hidden");
        QDir().mkpath(resources_ + "/folder");
        testsupport::writeFile(resources_ + "/folder/index.html", "in a folder");
        testsupport::writeFile(QFileInfo(resources_).absolutePath() + "/outside.txt", "outside");
        QFile::link(resources_ + "/config.json", resources_ + "/pac/link.json");
        QFile::link(QFileInfo(resources_).absolutePath() + "/outside.txt", resources_ + "/link.txt");
        ::mkfifo(QFile::encodeName(resources_ + "/pipe").constData(), 0600);
        port_ = testsupport::freeLoopbackPort();
        UserDefaults::standard().setString(keyText(SettingsKey::localPacPort), QString::number(port_));
    }
    void TearDown() override {
        V2rayLaunch::stopPacServer();
        IsolatedTest::TearDown();
    }

    QByteArray get(const QByteArray& target, const QByteArray& method = "GET") const {
        return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
               "\r\nConnection: close\r\n\r\n";
    }

    QString resources_;
    quint16 port_ = 0;
};

TEST_F(PacServerTest, ServesOnlySingleRegularFilesOfTheTwoFolders) {
    testsupport::LogCapture log;
    V2rayLaunch::startPacServer();
    ASSERT_EQ(log.printLines(), QStringList{QStringLiteral("webServer.start at:") + QString::number(port_)});

    const QByteArray pac = testsupport::readFile(resources_ + "/pac/proxy.js");
    struct Case {
        const char* name;
        QByteArray request;
        int status;
        std::optional<QByteArray> body;
    };
    const QByteArray portText = QByteArray::number(port_);
    auto withHost = [&](const QByteArray& host) {
        return "GET /pac/proxy.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    };
    const std::vector<Case> cases = {
        {"the PAC file", get("/pac/proxy.js"), 200, pac},
        {"HEAD has no body", get("/pac/proxy.js", "HEAD"), 200, QByteArray()},
        {"a file of the resources folder", get("/notes.txt"), 200, QByteArray("notes")},
        {"the folder's default file", get("/"), 200, QByteArray("<p>default</p>")},
        {"no default file in pac", get("/pac/"), 404, {}},
        {"a missing file", get("/pac/missing.js"), 404, {}},
        {"config.json holds credentials", get("/config.json"), 404, {}},
        {"config.json percent-encoded", get("/config%2Ejson"), 404, {}},
        {"parent folder", get("/../outside.txt"), 404, {}},
        {"encoded parent folder", get("/%2e%2e/outside.txt"), 404, {}},
        {"encoded separator", get("/pac/..%2foutside.txt"), 404, {}},
        {"encoded parent and separator", get("/%2e%2e%2foutside.txt"), 404, {}},
        {"backslash", get("/pac/..%5cconfig.json"), 404, {}},
        {"dot file", get("/.hidden"), 404, {}},
        {"dot file in pac", get("/pac/.hidden"), 404, {}},
        {"a folder", get("/pac"), 404, {}},
        {"a file inside a folder", get("/folder/index.html"), 404, {}},
        {"a folder by its name", get("/folder"), 404, {}},
        {"a symbolic link", get("/link.txt"), 404, {}},
        {"a named pipe", get("/pipe"), 404, {}},
        {"a symbolic link to config.json", get("/pac/link.json"), 404, {}},
        {"two segments", get("/pac/sub/proxy.js"), 404, {}},
        {"POST", get("/pac/proxy.js", "POST"), 405, {}},
        {"host localhost", withHost("Host: localhost:" + portText + "\r\n"), 200, pac},
        {"host in capitals", withHost("Host: LOCALHOST\r\n"), 200, pac},
        {"a foreign host", withHost("Host: attacker.example:" + portText + "\r\n"), 403, {}},
        {"a foreign host ending in a local name", withHost("Host: evil127.0.0.1\r\n"), 403, {}},
        {"no host", "GET /pac/proxy.js HTTP/1.0\r\n\r\n", 403, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::HttpAnswer answer = rawHttp(port_, c.request);
        EXPECT_EQ(answer.status, c.status);
        if (c.body) {
            EXPECT_EQ(answer.body, *c.body);
        }
        EXPECT_FALSE(answer.body.contains("server-secret"));
        EXPECT_FALSE(answer.body.contains("outside"));
    }
    const testsupport::HttpAnswer head = rawHttp(port_, get("/pac/proxy.js", "HEAD"));
    EXPECT_EQ(head.header("Content-Length"), QByteArray::number(pac.size()));
    EXPECT_EQ(head.header("Content-Type"), QByteArray("application/x-ns-proxy-autoconfig"));
}

TEST_F(PacServerTest, ListensOnLoopbackOnlyAndNothingListensAfterStop) {
    V2rayLaunch::startPacServer();
    EXPECT_TRUE(testsupport::canConnect("127.0.0.1", port_));
    // 127.0.0.2 reaches this machine too, but not a socket bound to 127.0.0.1 alone.
    EXPECT_FALSE(testsupport::canConnect("127.0.0.2", port_));
    V2rayLaunch::stopPacServer();
    EXPECT_FALSE(testsupport::canConnect("127.0.0.1", port_));
    EXPECT_FALSE(V2rayLaunch::webServer().isListening());
    V2rayLaunch::stopPacServer();  // a second stop is harmless
}

TEST_F(PacServerTest, ASecondStartReplacesTheFirstServer) {
    testsupport::LogCapture log;
    V2rayLaunch::startPacServer();
    V2rayLaunch::startPacServer();
    const QString started = QStringLiteral("webServer.start at:") + QString::number(port_);
    // With the first one still listening the second could not have bound the port.
    EXPECT_EQ(log.printLines(), (QStringList{started, started}));
    EXPECT_EQ(rawHttp(port_, get("/notes.txt")).status, 200);
    V2rayLaunch::stopPacServer();
    EXPECT_FALSE(testsupport::canConnect("127.0.0.1", port_));
}

TEST_F(PacServerTest, ATakenPortIsPrintedAndLeavesAnIdleServer) {
    testsupport::ListeningSocket other("127.0.0.1", port_);
    ASSERT_TRUE(other.ok());
    testsupport::LogCapture log;
    V2rayLaunch::startPacServer();
    EXPECT_EQ(log.printLines(), QStringList{QStringLiteral("webServer.start error:cannot listen on 127.0.0.1:") +
                                            QString::number(port_) + QStringLiteral(": Address already in use")});
    EXPECT_FALSE(V2rayLaunch::webServer().isListening());
    V2rayLaunch::stopPacServer();
}

}  // namespace
