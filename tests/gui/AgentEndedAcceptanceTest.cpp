// The real runtime, the real quorrin-agent, core and Gandry, with the desktop's settings in a
// file store: connected from the panel, the agent's supervisor is killed, as a crash or the
// out-of-memory killer would end it. Its sentinel takes the core with it, so this is a core
// that ended without the user asking: nothing of ours left listening, the user's own proxy
// settings back on the desktop, the panel and the tray not connected, and one message.
#include "support/CoreAgentSupport.h"
#include "support/PanelRuntimeFixture.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/runtime/MenuController.h"
#include "platform/UserDefaults.h"

#include <QPushButton>
#include <QTest>

#include <signal.h>

#include <string>

namespace {

using namespace std::chrono_literals;

const QString kAgentUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

class AgentEndedAcceptanceTest : public testsupport::PanelRuntimeFixture,
                                 public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        PanelRuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(useUsersWifiProxyStore());
    }

    // Where the service's server points: the core comes up without reaching it.
    testsupport::ClosedLoopbackPort closed_;
};

TEST_P(AgentEndedAcceptanceTest, EndsNotConnectedWithTheDesktopGivenBackAndOneMessage) {
    const std::string mode = GetParam();
    MenuController menu;
    MainViewController* main = showMainScreen();
    ASSERT_NE(main, nullptr);

    UserDefaults::standard().setString(keyText(SettingsKey::runMode), QString::fromStdString(mode));
    signInWithOneServer(kAgentUserId);
    answerConnect(closed_.port());
    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != MainViewController::RunState::connect; }, 180000));
    ASSERT_EQ(main->mState, MainViewController::RunState::connected) << messages_.join(u'\n').toStdString();
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
    ASSERT_TRUE(testsupport::portAccepts(socks_));
    ASSERT_TRUE(testsupport::portAccepts(pac_));
    const bool pointedAtCore = mode != "manual";
    if (pointedAtCore) {
        ASSERT_TRUE(testsupport::readFile(store_) != usersSettings_);
    }
    ASSERT_EQ(messages_, QStringList());

    const QList<qint64> supervisors = testsupport::supervisorProcesses();
    ASSERT_EQ(supervisors.size(), 1);
    int told = 0;
    QObject::connect(&menu, &MenuController::coreEnded, &menu, [&told] { ++told; });
    ASSERT_EQ(::kill(static_cast<pid_t>(supervisors.front()), SIGKILL), 0);

    // What proves the end was heard: the panel told and the runtime's way back ended.
    const bool heard = testsupport::waitUntil(
        [&] {
            return !messages_.isEmpty() && main->mState != MainViewController::RunState::connected &&
                   !menu.connecting();
        },
        120s);
    ASSERT_TRUE(heard) << "the agent's end went unheard: " << messages_.size() << " message(s), the panel "
                       << (main->mState == MainViewController::RunState::connected ? "connected" : "not connected");
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));

    // No core, nothing of ours listening.
    EXPECT_TRUE(testsupport::waitUntil([] { return testsupport::coreProcesses().isEmpty(); }, 30s));
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
    EXPECT_FALSE(testsupport::portAccepts(socks_));
    EXPECT_FALSE(testsupport::portAccepts(http_));
    EXPECT_FALSE(testsupport::portAccepts(pac_));
    // The desktop is the user's, byte for byte.
    const QByteArray now = testsupport::readFile(store_);
    EXPECT_TRUE(now == usersSettings_) << now.toStdString();
    // Not connected on the panel's main screen and in the tray.
    EXPECT_TRUE(main->mState == MainViewController::RunState::normal)
        << "the panel's main screen is in state " << static_cast<int>(main->mState);
    EXPECT_TRUE(main->findChild<QPushButton*>(QStringLiteral("normalBtn"))->isVisibleTo(main));
    EXPECT_FALSE(menu.v2rayCodeRunning);
    EXPECT_FALSE(menu.v2rayCoreRunning());
    EXPECT_EQ(told, 1);
    // Told once, and why; that the desktop is the user's again only where it pointed at the core.
    const QString expected = pointedAtCore
                                 ? MenuController::kAgentEndedText + QLatin1Char('\n') + MenuController::kGivenBackText
                                 : MenuController::kAgentEndedText;
    EXPECT_EQ(messages_, QStringList{expected});
}

INSTANTIATE_TEST_SUITE_P(Modes, AgentEndedAcceptanceTest, ::testing::Values("global", "pac", "manual"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             name.front() = static_cast<char>(name.front() - 'a' + 'A');
                             return name;
                         });

}  // namespace
