// The copied export line as a shell and curl use it: requests to a local development server
// stay on the machine, a listed site goes through the core's HTTP inbound.
#include "support/CoreAgentSupport.h"
#include "support/CoreCheck.h"
#include "support/GandryProcess.h"
#include "support/PeerProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/MenuController.h"
#include "platform/UserDefaults.h"

#include <vector>

namespace {

using testsupport::LocalOrigin;

class ExportCommandAcceptanceTest : public testsupport::IsolatedTest {};

TEST_F(ExportCommandAcceptanceTest, CurlReachesLoopbackDirectlyAndListedHostsThroughTheCore) {
    // The user's development server, and the far side of the core: the core hands every
    // request on to that origin, so which one answers tells the two paths apart.
    LocalOrigin local("local development server");
    LocalOrigin remote("through the core");
    ASSERT_NE(local.port(), 0);
    ASSERT_NE(remote.port(), 0);

    const quint16 socksPort = testsupport::leasedLoopbackPort();
    const QString configPath = home().path() + QStringLiteral("/core.json");
    testsupport::PeerProcess core;
    const quint16 httpPort = core.startOnOwnPort(
        testsupport::corePath(),
        [&](quint16 port) {
            nlohmann::ordered_json config = testsupport::coreConfig(socksPort, port);
            config["outbounds"][0]["settings"]["redirect"] = "127.0.0.1:" + std::to_string(remote.port());
            testsupport::writeFile(configPath, QByteArray::fromStdString(config.dump(2)));
            return QStringList{QStringLiteral("-config"), configPath};
        },
        home().path() + QStringLiteral("/core.log"));
    ASSERT_NE(httpPort, 0) << core.output().toStdString();

    UserDefaults::standard().setString(keyText(SettingsKey::localHttpPort), QString::number(httpPort));
    const QString line = MenuController::exportCommand();

    struct Case {
        QString url;
        QByteArray answeredBy;
    };
    const QString localPort = QString::number(local.port());
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + localPort + "/app", "local development server"},
        {"http://localhost:" + localPort + "/app", "local development server"},
        {"http://listed.example/", "through the core"},
    };
    // A shell with none of the caller's proxy settings, as a new terminal has them.
    QProcessEnvironment env = testsupport::isolatedProgramEnvironment();
    for (const char* name :
         {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("EXPORT_LINE"), line);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        env.insert(QStringLiteral("TARGET_URL"), c.url);
        const testsupport::ProgramRun run = testsupport::runProgram(
            QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"),
             QStringLiteral("eval \"$EXPORT_LINE\"; exec curl -sS --max-time 10 \"$TARGET_URL\"")},
            env);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitStatus, 0) << run.err.toStdString();
        EXPECT_EQ(run.out.toUtf8(), c.answeredBy);
    }
    EXPECT_EQ(local.hits(), 2);
    EXPECT_EQ(remote.hits(), 1);
}

}  // namespace
