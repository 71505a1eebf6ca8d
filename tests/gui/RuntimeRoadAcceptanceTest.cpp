// The real runtime and the real Gandry, with the desktop's settings in a file store: what a
// user does while a switch or a restart is under way ends as the last action asked for. A
// Stop during or after a tray mode pick leaves no core and the user's own settings; Advanced
// saves while connected, some while the one before still runs, restart the core and the PAC server without a
// crash and without a port clash.
#include "support/CoreAgentSupport.h"
#include "support/GandryProcess.h"
#include "support/PanelRuntimeFixture.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/PreferenceAdvanceViewController.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/shell/WindowWiring.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

const QString kUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

void storeRoadSetting(SettingsKey key, const QString& value) {
    UserDefaults::standard().setString(keyText(key), value);
}

class RuntimeRoadAcceptanceTest : public testsupport::PanelRuntimeFixture {
protected:
    void SetUp() override {
        PanelRuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(useUsersWifiProxyStore());
    }
    void TearDown() override { PanelRuntimeFixture::TearDown(); }

    // `count` of the user's own servers, imported as links; the first is the current one.
    void importServers(MenuController& menu, int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += testsupport::vmessLink(QStringLiteral("node %1").arg(i), closed_.port(), kUserId) + u'\n';
        menu.importShareLinks(text);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !menu.importingShareLinks(); }, 120s));
        ASSERT_EQ(V2rayServer::profiles().size(), static_cast<std::size_t>(count));
        storeRoadSetting(SettingsKey::v2rayCurrentServerName, V2rayServer::profiles().front()->name);
    }

    // No core, no supervisor, none of our ports open, and the user's own settings in the store.
    void expectStoppedAndGivenBack(const MenuController& menu) {
        EXPECT_FALSE(menu.v2rayCoreRunning());
        EXPECT_FALSE(menu.v2rayCodeRunning);
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
        EXPECT_FALSE(testsupport::portAccepts(socks_));
        EXPECT_FALSE(testsupport::portAccepts(http_));
        EXPECT_FALSE(testsupport::portAccepts(pac_));
        const QByteArray now = testsupport::readFile(store_);
        EXPECT_TRUE(now == usersSettings_) << now.toStdString();
    }

    // Where the servers point: the core comes up without reaching them.
    testsupport::ClosedLoopbackPort closed_;
};

// Where in the tray's mode switch the panel's Stop lands, each proven by what the switch has
// done, not by a time: at once, once the switch's core start has brought the core up (before
// or while the proxy tool points the desktop at it), and once the switch has ended.
enum class StopLands { atOnce, onceTheCoreIsUp, afterTheSwitch };

class StopAfterAModePick : public RuntimeRoadAcceptanceTest, public ::testing::WithParamInterface<StopLands> {};

TEST_P(StopAfterAModePick, EndsWithNoCoreAndTheUsersSettingsBack) {
    MenuController menu;
    MainViewController* main = showMainScreen();
    ASSERT_NE(main, nullptr);
    signInWithOneServer(kUserId);
    answerConnect(closed_.port());
    for (const char* mode : {"global", "pac"}) {
        SCOPED_TRACE(mode);
        messages_.clear();
        // The panel connected, in manual: the desktop is still the user's.
        storeRoadSetting(SettingsKey::runMode, QStringLiteral("manual"));
        QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != MainViewController::RunState::connect; }, 180000));
        ASSERT_EQ(main->mState, MainViewController::RunState::connected) << messages_.join(u'\n').toStdString();

        testsupport::LogCapture log;
        if (QByteArray(mode) == "global")
            menu.switchGlobalMode();
        else
            menu.switchPacMode();
        switch (GetParam()) {
            case StopLands::atOnce:
                ASSERT_TRUE(menu.connecting());
                break;
            case StopLands::onceTheCoreIsUp:
                ASSERT_TRUE(testsupport::waitUntil(
                    [&] { return log.nslogLines().contains(QStringLiteral("Start v2ray-core succeeded.")); }, 180s));
                break;
            case StopLands::afterTheSwitch:
                ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
                break;
        }
        QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("stopBtn")), Qt::LeftButton);
        EXPECT_EQ(main->mState, MainViewController::RunState::normal);
        ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));

        expectStoppedAndGivenBack(menu);
        // A stop during the core start is no failed start: nothing to tell.
        EXPECT_EQ(messages_, QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, StopAfterAModePick,
                         ::testing::Values(StopLands::atOnce, StopLands::onceTheCoreIsUp, StopLands::afterTheSwitch),
                         [](const ::testing::TestParamInfo<StopLands>& info) -> std::string {
                             switch (info.param) {
                                 case StopLands::atOnce:
                                     return "AtOnce";
                                 case StopLands::onceTheCoreIsUp:
                                     return "OnceTheCoreIsUp";
                                 case StopLands::afterTheSwitch:
                                     break;
                             }
                             return "AfterTheSwitch";
                         });

// Advanced saves while connected in pac mode: each restarts the core and the PAC server on the
// runtime's queue, so none of them crashes the program or finds the port held by our own
// server. Some come while the restart of the one before still runs.
TEST_F(RuntimeRoadAcceptanceTest, AdvancedSavesWhileConnectedNeitherCrashNorClash) {
    MenuController menu;
    ASSERT_NO_FATAL_FAILURE(importServers(menu, 60));
    storeRoadSetting(SettingsKey::runMode, QStringLiteral("pac"));
    ASSERT_EQ(testsupport::startCoreAndWait(menu, 180s), std::optional<bool>(true))
        << messages_.join(u'\n').toStdString();
    const EditorRuntime previous = setEditorRuntime(applicationEditorRuntime(menu));
    PreferenceAdvanceViewController pane;
    pane.show();
    QPushButton* save = pane.findChild<QPushButton*>(QStringLiteral("saveBtn"));
    ASSERT_NE(save, nullptr);
    // Each save either after the one before has settled, or while its restart still runs (a
    // burst): the restarts then meet on the runtime's queue. The restart follows the rebuild of
    // the profiles, which runs from the event loop after the click.
    const std::vector<bool> inBurst = {false, true, true, false, true};
    for (std::size_t i = 0; i < inBurst.size(); ++i) {
        SCOPED_TRACE(i);
        if (inBurst[i])
            ASSERT_TRUE(QTest::qWaitFor([&menu] { return menu.connecting(); }, 180000));
        else
            ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
        QTest::mouseClick(save, Qt::LeftButton);
    }
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
    EXPECT_FALSE(messages_.contains(QStringLiteral("端口冲突"))) << messages_.join(u'\n').toStdString();
    EXPECT_EQ(messages_, QStringList());
    EXPECT_TRUE(menu.v2rayCoreRunning());
    EXPECT_TRUE(testsupport::portAccepts(socks_));
    EXPECT_TRUE(testsupport::portAccepts(pac_));
    // The desktop is on the PAC address that the server answers.
    EXPECT_TRUE(testsupport::readFile(store_).contains(QStringLiteral("127.0.0.1:%1/pac/proxy.js").arg(pac_).toUtf8()))
        << testsupport::readFile(store_).toStdString();
    setEditorRuntime(previous);
}

}  // namespace
