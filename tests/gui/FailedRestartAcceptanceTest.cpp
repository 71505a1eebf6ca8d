// The real runtime, the real Gandry, Kiltern and agent, with the desktop's settings in a file
// store: connected from the panel in global or pac, the user saves something with which the
// restart that follows cannot bring the core back (an Advanced port that another program
// holds, the current profile broken in the configuration window). The core went without the
// user asking, so this ends as a failed connect does: no core and no PAC server, the user's
// own proxy settings back on the desktop, the panel and the tray not connected, and one
// message that says why.
#include "support/CoreAgentSupport.h"
#include "support/GandryProcess.h"
#include "support/PanelRuntimeFixture.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/PreferenceAdvanceViewController.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/shell/WindowWiring.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QHostAddress>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

const QString kRestartUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// What the save brings that the restart cannot start with.
enum class SavedFault { httpPortTaken, socksPortTaken, profileSavedInvalid };

void PrintTo(SavedFault fault, std::ostream* os) {
    switch (fault) {
        case SavedFault::httpPortTaken:
            *os << "HttpPortTaken";
            return;
        case SavedFault::socksPortTaken:
            *os << "SocksPortTaken";
            return;
        case SavedFault::profileSavedInvalid:
            break;
    }
    *os << "ProfileSavedInvalid";
}

class FailedRestartAcceptanceTest : public testsupport::PanelRuntimeFixture,
                                    public ::testing::WithParamInterface<std::tuple<std::string, SavedFault>> {
protected:
    void SetUp() override {
        PanelRuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(useUsersWifiProxyStore());
        // Another program's listener: the port the save moves the core to.
        ASSERT_TRUE(otherProgram_.listen(QHostAddress::LocalHost, testsupport::leasedLoopbackPort()))
            << otherProgram_.errorString().toStdString();
    }
    void TearDown() override {
        if (wired_) setEditorRuntime(previousEditor_);
        PanelRuntimeFixture::TearDown();
    }

    // The windows reach the runtime as the application wires them.
    void wireEditorTo(MenuController& menu) {
        previousEditor_ = setEditorRuntime(applicationEditorRuntime(menu));
        wired_ = true;
    }

    // The Advanced pane's Save with `field` set to the port another program holds.
    void saveAdvancedPort(const char* field) {
        PreferenceAdvanceViewController pane;
        pane.show();
        auto* port = pane.findChild<QLineEdit*>(QString::fromLatin1(field));
        ASSERT_NE(port, nullptr) << field;
        port->setText(QString::number(otherProgram_.serverPort()));
        QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("saveBtn")), Qt::LeftButton);
    }

    // The configuration window's OK on the current profile's text tab, its text cut short
    // as by a slip of the editing hand.
    void saveCurrentProfileBroken(MenuController& menu) {
        const QString current =
            UserDefaults::standard().string(keyText(SettingsKey::v2rayCurrentServerName)).value_or(QString());
        int row = -1;
        const auto& profiles = V2rayServer::profiles();
        for (std::size_t i = 0; i < profiles.size(); ++i)
            if (profiles[i]->name == current) row = static_cast<int>(i);
        ASSERT_GE(row, 0) << current.toStdString();

        ConfigWindowController window;
        window.show();
        auto* table = window.findChild<QTableView*>(QStringLiteral("serversTableView"));
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabView"));
        ASSERT_TRUE(table && tabs);
        table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        auto* text = window.findChild<QPlainTextEdit*>(QStringLiteral("configText"));
        ASSERT_NE(text, nullptr);
        // Going to the text tab stores the form, which restarts the core with the profile as
        // it was; the broken save comes once that restart has ended, still connected.
        tabs->setCurrentWidget(window.findChild<QWidget*>(QStringLiteral("Json")));
        ASSERT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("Json"));
        ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
        ASSERT_TRUE(menu.v2rayCoreRunning()) << messages_.join(u'\n').toStdString();
        ASSERT_EQ(messages_, QStringList());
        const QString stored = text->toPlainText();
        ASSERT_FALSE(stored.isEmpty());
        text->setPlainText(stored.left(stored.size() / 2));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("okBtn")), Qt::LeftButton);
        ASSERT_FALSE(V2rayServer::profileAt(row)->isValid);
    }

    QTcpServer otherProgram_;
    // Where the service's server points: the core comes up without reaching it.
    testsupport::ClosedLoopbackPort closed_;

private:
    EditorRuntime previousEditor_;
    bool wired_ = false;
};

TEST_P(FailedRestartAcceptanceTest, EndsNotConnectedWithTheDesktopGivenBackAndOneMessage) {
    const auto& [mode, fault] = GetParam();
    MenuController menu;
    MainViewController* main = showMainScreen();
    ASSERT_NE(main, nullptr);
    wireEditorTo(menu);

    // Connected from the panel: the desktop points at the core.
    UserDefaults::standard().setString(keyText(SettingsKey::runMode), QString::fromStdString(mode));
    signInWithOneServer(kRestartUserId);
    answerConnect(closed_.port());
    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != MainViewController::RunState::connect; }, 180000));
    ASSERT_EQ(main->mState, MainViewController::RunState::connected) << messages_.join(u'\n').toStdString();
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
    ASSERT_TRUE(testsupport::portAccepts(socks_));
    ASSERT_TRUE(testsupport::portAccepts(http_));
    ASSERT_TRUE(testsupport::portAccepts(pac_));
    ASSERT_TRUE(testsupport::readFile(store_) != usersSettings_);

    switch (fault) {
        case SavedFault::httpPortTaken:
            ASSERT_NO_FATAL_FAILURE(saveAdvancedPort("httpPort"));
            break;
        case SavedFault::socksPortTaken:
            ASSERT_NO_FATAL_FAILURE(saveAdvancedPort("sockPort"));
            break;
        case SavedFault::profileSavedInvalid:
            ASSERT_NO_FATAL_FAILURE(saveCurrentProfileBroken(menu));
            break;
    }
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
    // The runtime's steps have ended: what is left of the end is the panel hearing of it and
    // the supervisor's exit. Cheap checks first, the process table last.
    const bool ended = testsupport::waitUntil(
        [&] {
            return !messages_.isEmpty() && main->mState != MainViewController::RunState::connected &&
                   testsupport::supervisorProcesses().isEmpty() && testsupport::coreProcesses().isEmpty();
        },
        30s);
    EXPECT_TRUE(ended) << "the failed restart did not end as a failed connect: " << messages_.size()
                       << " message(s), the panel "
                       << (main->mState == MainViewController::RunState::connected ? "connected" : "not connected")
                       << ", " << testsupport::supervisorProcesses().size() << " supervisor(s), "
                       << testsupport::coreProcesses().size() << " core(s)";
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));

    // No core, nothing to start it again.
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
    // None of our ports open; the taken one is still the other program's.
    EXPECT_FALSE(testsupport::portAccepts(socks_));
    EXPECT_FALSE(testsupport::portAccepts(http_));
    EXPECT_FALSE(testsupport::portAccepts(pac_));
    // Held without SO_REUSEPORT: while it listens, nothing else can listen on that port.
    EXPECT_TRUE(otherProgram_.isListening());
    EXPECT_TRUE(testsupport::portAccepts(otherProgram_.serverPort()));
    // The desktop is the user's again, byte for byte.
    const QByteArray now = testsupport::readFile(store_);
    EXPECT_TRUE(now == usersSettings_) << now.toStdString();
    // Not connected on the panel's main screen, as it is shown, and in the tray.
    EXPECT_TRUE(main->mState == MainViewController::RunState::normal)
        << "the panel's main screen is in state " << static_cast<int>(main->mState);
    EXPECT_TRUE(main->findChild<QPushButton*>(QStringLiteral("normalBtn"))->isVisibleTo(main));
    EXPECT_FALSE(main->findChild<QPushButton*>(QStringLiteral("stopBtn"))->isVisibleTo(main));
    EXPECT_FALSE(menu.v2rayCodeRunning);
    EXPECT_FALSE(menu.v2rayCoreRunning());
    // Told once, and why.
    EXPECT_EQ(messages_.size(), 1) << messages_.join(u'\n').toStdString();
    const QString shown = messages_.value(0);
    if (fault == SavedFault::profileSavedInvalid)
        EXPECT_TRUE(shown.contains(QStringLiteral("启动失败")) || shown.contains(QStringLiteral("配置文件读取错误")))
            << shown.toStdString();
    else
        EXPECT_TRUE(shown.contains(QStringLiteral("端口冲突"))) << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(ModesAndFaults, FailedRestartAcceptanceTest,
                         ::testing::Combine(::testing::Values("global", "pac"),
                                            ::testing::Values(SavedFault::httpPortTaken, SavedFault::socksPortTaken,
                                                              SavedFault::profileSavedInvalid)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, SavedFault>>& info) {
                             std::string name = std::get<0>(info.param) == "pac" ? "Pac_" : "Global_";
                             return name + ::testing::PrintToString(std::get<1>(info.param));
                         });

}  // namespace
