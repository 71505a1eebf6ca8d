// The main screen's Connect and Stop on the real runtime: the fake backend names a real
// vmess server on 127.0.0.1, quorrin-agent starts the Debian core, and a recording Gandry
// stands in for the desktop's proxy settings.
#include "support/CoreAgentSupport.h"
#include "support/PanelBackend.h"
#include "support/PanelFixture.h"
#include "support/PeerProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

const QString kUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

void store(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

class MainScreenAcceptanceTest : public testsupport::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        throttle_ = std::make_unique<ScopedEnv>("QUORRIN_AGENT_THROTTLE_MS", "300");
        previous_ = RuntimeServices::install(nullptr);  // the real runtime
        SharedWindows::resetForTesting();
        SharedWindows::setPanel({[] {}, [this](const QString& m) { messages_ << m; }});
        ASSERT_TRUE(ResourcesFolder::layOut());
        V2rayServer::removeAllProfiles();
        socks_ = testsupport::freeLoopbackPort();
        do http_ = testsupport::freeLoopbackPort();
        while (http_ == socks_);
        do pac_ = testsupport::freeLoopbackPort();
        while (pac_ == socks_ || pac_ == http_);
        store(SettingsKey::localSockPort, QString::number(socks_));
        store(SettingsKey::localHttpPort, QString::number(http_));
        store(SettingsKey::localPacPort, QString::number(pac_));
        // Gandry replaced by a script that records its mode and ports.
        const QString gandry = Paths::bundleResourcesPath() + QStringLiteral("/Gandry");
        QFile::remove(gandry);
        testsupport::writeScript(gandry, QStringLiteral("echo \"$2 [$6] [$8]\" >> '%1'\n").arg(gandryLog()));
        backend_ = std::make_unique<testsupport::PanelBackend>();
        for (const char* endpoint : {"//auth/login_bydevice", "//auth/login_byemail", "//auth/login_byphone"}) {
            backend_->neverAnswer(QString::fromLatin1(endpoint));
        }
    }
    void TearDown() override {
        V2rayLaunch::stopCore();
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        server_.stop();
        V2rayServer::removeAllProfiles();
        PanelFixture::TearDown();
        backend_.reset();
        SharedWindows::resetForTesting();
        RuntimeServices::install(previous_);
        throttle_.reset();
    }

    QString gandryLog() const { return home().path() + QStringLiteral("/gandry.txt"); }
    QStringList gandryCalls() const {
        QStringList lines = QString::fromUtf8(testsupport::readFile(gandryLog())).split(u'\n');
        lines.removeAll(QString());
        return lines;
    }

    // A vmess server core on 127.0.0.1:`port` for kUserId, sending everything out directly.
    bool startVmessServer(quint16 port) {
        const QString config = QStringLiteral(R"({"log": {"loglevel": "info"},
            "inbounds": [{"listen": "127.0.0.1", "port": %1, "protocol": "vmess",
                          "settings": {"clients": [{"id": "%2", "alterId": 0}]}}],
            "outbounds": [{"protocol": "freedom", "settings": {}}]})")
                                   .arg(port)
                                   .arg(kUserId);
        const QString path = home().path() + QStringLiteral("/server.json");
        testsupport::writeFile(path, config.toUtf8());
        return server_.start(QStringLiteral("/usr/bin/v2ray"), {QStringLiteral("-config"), path},
                             home().path() + QStringLiteral("/server.log"), port);
    }

    std::unique_ptr<ScopedEnv> throttle_;
    std::shared_ptr<RuntimeServices> previous_;
    std::unique_ptr<testsupport::PanelBackend> backend_;
    testsupport::PeerProcess server_;
    QStringList messages_;
    quint16 socks_ = 0, http_ = 0, pac_ = 0;
};

TEST_F(MainScreenAcceptanceTest, ConnectCarriesTrafficThroughTheNamedServerAndStopClosesThePorts) {
    testsupport::LocalOrigin origin("through the service's server");
    const quint16 serverPort = testsupport::freeLoopbackPort();
    ASSERT_TRUE(startVmessServer(serverPort)) << server_.output().toStdString();
    backend_->answer(QStringLiteral("//connect/start_server_bymac"),
                     QStringLiteral(R"({"ret": true, "msg": "ok", "type": "tls", "ip": "127.0.0.1", "port": %1,
                                        "security": "none", "passwd": ""})")
                         .arg(serverPort));

    UserInfo& user = UserInfo::shared();
    user.uuid = kUserId;
    user.deviceid = QStringLiteral("device-1");
    user.logintype = 1;
    serverItem item;
    item.name = QStringLiteral("本机");
    item.area = QStringLiteral("cn");
    item.ip = QStringLiteral("127.0.0.1");
    ServerInfo::shared().items = {item};
    ConInfo::shared().mainurl = QStringLiteral("http://example.org/");
    UserInfo::save();
    ServerInfo::save();
    ConInfo::save();

    MenuController menu;
    PannelWindowController& window = panel();
    window.show();
    window.showMain();
    MainViewController* main = window.mainView();
    ASSERT_NE(main, nullptr);

    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != MainViewController::RunState::connect; }, 15000));
    ASSERT_EQ(main->mState, MainViewController::RunState::connected) << messages_.join(u' ').toStdString();
    EXPECT_TRUE(menu.v2rayCodeRunning);
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);

    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::portAccepts(socks_) && testsupport::portAccepts(http_); }, 15s));
    EXPECT_EQ(testsupport::fetchThroughSocks(socks_, origin.url()), origin.body());
    EXPECT_EQ(origin.hits(), 1);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return server_.output().contains(QStringLiteral("accepted tcp:127.0.0.1:%1").arg(origin.port())); }, 5s))
        << server_.output().toStdString();

    // The desktop's settings were saved before the run mode (manual when none is stored) was
    // applied.
    const QStringList proxyCalls = gandryCalls();
    ASSERT_FALSE(proxyCalls.isEmpty());
    EXPECT_EQ(proxyCalls.first(), QStringLiteral("backup [] []"));
    EXPECT_GT(proxyCalls.lastIndexOf(QStringLiteral("manual [] []")), 0) << proxyCalls.join(u',').toStdString();

    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("stopBtn")), Qt::LeftButton);
    EXPECT_EQ(main->mState, MainViewController::RunState::normal);
    EXPECT_FALSE(menu.v2rayCodeRunning);
    EXPECT_EQ(gandryCalls().last(), QStringLiteral("restore [] []"));
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return !testsupport::portAccepts(socks_) && !testsupport::portAccepts(http_); }, 5s));
}

}  // namespace
