/*
 * Runs panel tests against the real runtime services while the account service stays fake. SetUp
 * stores three leased ports in the defaults and leaves sign-in requests unanswered; a test can
 * then fill the shared models with signInWithOneServer(), name the peer's port with
 * answerConnect() and open the screen with showMainScreen(). TearDown stops the core before it
 * takes down the panel, the backend and the environment.
 */
#include "support/PanelRuntimeFixture.h"

#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace testsupport {

void PanelRuntimeFixture::SetUp() {
    PanelBackendFixture::SetUp();
    throttle_ = std::make_unique<ScopedEnv>("QUORRIN_AGENT_THROTTLE_MS", "300");
    previous_ = RuntimeServices::install(nullptr);  // the real runtime
    SharedWindows::resetForTesting();
    // The second callback captures this fixture, so TearDown has to reset SharedWindows before the
    // fixture goes.
    SharedWindows::setPanel({[] {}, [this](const QString& m) { messages_ << m; }});
    // A failure here leaves SetUp with the three ports still 0; GoogleTest then skips the test
    // body but still runs TearDown.
    ASSERT_TRUE(ResourcesFolder::layOut());
    V2rayServer::removeAllProfiles();
    socks_ = leasedLoopbackPort();
    http_ = leasedLoopbackPort();
    pac_ = leasedLoopbackPort();
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setString(keyText(SettingsKey::localSockPort), QString::number(socks_));
    defaults.setString(keyText(SettingsKey::localHttpPort), QString::number(http_));
    defaults.setString(keyText(SettingsKey::localPacPort), QString::number(pac_));
    for (const char* endpoint : {"//auth/login_bydevice", "//auth/login_byemail", "//auth/login_byphone"})
        backend().neverAnswer(QString::fromLatin1(endpoint));
}

void PanelRuntimeFixture::TearDown() {
    V2rayLaunch::stopCore();
    // EXPECT rather than ASSERT, so that a core left running is reported and the rest of the
    // cleanup still happens.
    EXPECT_TRUE(coreProcesses().isEmpty());
    V2rayServer::removeAllProfiles();
    // The panel is destroyed here, while the runtime installed by SetUp is still in place; the
    // previous one returns afterwards.
    PanelBackendFixture::TearDown();
    SharedWindows::resetForTesting();
    RuntimeServices::install(previous_);
    throttle_.reset();
    storeEnv_.clear();
}

void PanelRuntimeFixture::useUsersWifiProxyStore() {
    store_ = home().path() + QStringLiteral("/network-services.plist");
    storeEnv_.push_back(std::make_unique<ScopedEnv>("QUORRIN_PROXY_STORE", "file:" + store_.toUtf8()));
    storeEnv_.push_back(std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", "GNOME"));
    // A failed assertion returns from this function alone: the test goes on, with usersSettings_
    // still empty, unless it checks for the failure.
    ASSERT_TRUE(writePlistFile(store_, wifiWithUsersHttpProxy()));
    usersSettings_ = readFile(store_);
}

void PanelRuntimeFixture::signInWithOneServer(const QString& uuid) {
    UserInfo& user = UserInfo::shared();
    user.uuid = uuid;
    user.deviceid = QStringLiteral("device-1");
    user.logintype = 1;
    serverItem item;
    item.name = QStringLiteral("本机");
    item.area = QStringLiteral("cn");
    item.ip = QStringLiteral("127.0.0.1");
    ServerInfo::shared().items = {item};
    ConInfo::shared().mainurl = QStringLiteral("http://example.org/");
}

void PanelRuntimeFixture::answerConnect(quint16 port) {
    backend().answer(QStringLiteral("//connect/start_server_bymac"),
                     QStringLiteral(R"({"ret": true, "msg": "ok", "type": "tls", "ip": "127.0.0.1", "port": %1,
                                        "security": "none", "passwd": ""})")
                         .arg(port));
}

MainViewController* PanelRuntimeFixture::showMainScreen() {
    PannelWindowController& window = panel();
    window.show();
    window.showMain();
    return window.mainView();
}

}  // namespace testsupport
