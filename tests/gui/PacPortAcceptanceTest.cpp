// The real runtime, Gandry, Kiltern, agent and core, with the desktop's settings in a file store,
// and another program's listener on a port of ours. A PAC server that cannot listen is a
// failed start on every road that switches to pac: no core, the desktop as the user had it,
// the panel not connected and one message that names the port. A Preferences save of a held
// port while connected in pac ends the same way, and the desktop is never given an address
// or a script that names the held port. Saves in a burst end in one restart after the last.
#include "support/CoreAgentSupport.h"
#include "support/PanelRuntimeFixture.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/PreferenceAdvanceViewController.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/SettingViewController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "Quorrin/shell/WindowWiring.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kServerUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

void storeSetting(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

// One run of the proxy tool as the application made it: its arguments, and the PAC file as it
// stood when the tool ran (none when there was no file).
struct ToolRun {
    QStringList arguments;
    QByteArray pacFile;
    QString mode() const { return arguments.value(1); }
    QString pacUrl() const { return arguments.value(3); }
};

class PacPortFixture : public testsupport::PanelRuntimeFixture {
protected:
    void SetUp() override {
        PanelRuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(useUsersWifiProxyStore());
        ASSERT_NO_FATAL_FAILURE(recordToolRuns());
    }
    void TearDown() override {
        if (wired_) setEditorRuntime(previousEditor_);
        PanelRuntimeFixture::TearDown();
    }

    // The real Gandry behind a script that keeps, for each run, its arguments and the PAC file
    // it was run with. The runs follow one another on the runtime's worker.
    void recordToolRuns() {
        const QString tool = Paths::bundleResourcesPath() + QStringLiteral("/Gandry");
        const QString real = QFileInfo(tool).canonicalFilePath();
        ASSERT_FALSE(real.isEmpty());
        runs_ = home().path() + QStringLiteral("/gandry-runs");
        ASSERT_TRUE(QDir().mkpath(runs_));
        ASSERT_TRUE(QFile::remove(tool));
        testsupport::writeScript(tool, QStringLiteral("i=0\n"
                                                      "while [ -e '%1'/$i.args ]; do i=$((i+1)); done\n"
                                                      "cp '%2' '%1'/$i.pac 2>/dev/null\n"
                                                      "printf '%s\\n' \"$@\" > '%1'/$i.args.part\n"
                                                      "mv '%1'/$i.args.part '%1'/$i.args\n"
                                                      "exec '%3' \"$@\"\n")
                                           .arg(runs_, V2rayLaunch::PACFilePath(), real));
    }

    std::vector<ToolRun> toolRuns() const {
        std::vector<ToolRun> runs;
        for (int i = 0;; ++i) {
            const QString base = runs_ + u'/' + QString::number(i);
            if (!QFileInfo::exists(base + QStringLiteral(".args"))) break;
            ToolRun run;
            run.arguments = QString::fromUtf8(testsupport::readFile(base + QStringLiteral(".args"))).split(u'\n');
            if (!run.arguments.isEmpty() && run.arguments.last().isEmpty()) run.arguments.removeLast();
            run.pacFile = testsupport::readFile(base + QStringLiteral(".pac"));
            runs.push_back(run);
        }
        return runs;
    }

    // No run of the tool pointed the desktop at `port`: not as its HTTP or SOCKS port, not in
    // the PAC address, and not in the script the PAC address named.
    void expectDesktopNeverNamed(quint16 port) const {
        const QString number = QString::number(port);
        for (const ToolRun& run : toolRuns()) {
            const std::string said = run.arguments.join(u' ').toStdString();
            EXPECT_NE(run.arguments.value(5), number) << said;
            EXPECT_NE(run.arguments.value(7), number) << said;
            if (run.mode() != QLatin1String("pac")) continue;
            const QUrl url(run.pacUrl());
            EXPECT_NE(url.port(), port) << said;
            // The address names the script by its digest: the file kept with the run is the one
            // the desktop was given.
            EXPECT_EQ(
                QUrlQuery(url).queryItemValue(QStringLiteral("v")),
                QString::fromLatin1(QCryptographicHash::hash(run.pacFile, QCryptographicHash::Sha256).toHex().left(12)))
                << said;
            EXPECT_FALSE(run.pacFile.contains(QByteArray("127.0.0.1:") + number.toLatin1()))
                << said << " was given a script that sends to the held port";
        }
    }

    // The windows reach the runtime as the application wires them.
    void wireEditorTo(MenuController& menu) {
        previousEditor_ = setEditorRuntime(applicationEditorRuntime(menu));
        wired_ = true;
    }

    // Connected from the panel in pac, the windows wired to `menu` as the application wires them.
    void connectInPacFromThePanel(MenuController& menu, MainViewController*& main) {
        main = showMainScreen();
        ASSERT_NE(main, nullptr);
        wireEditorTo(menu);
        storeSetting(SettingsKey::runMode, QStringLiteral("pac"));
        ASSERT_TRUE(connectFromPanel(main)) << messages_.join(u'\n').toStdString();
        ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
    }

    // One of the user's own servers, imported as a link.
    bool importServer(MenuController& menu) {
        V2rayServer::removeAllProfiles();
        menu.importShareLinks(testsupport::vmessLink(QStringLiteral("node"), closed_.port(), kServerUserId));
        return !V2rayServer::profiles().empty();
    }

    // Connected from the panel's main screen in the stored mode; false when it did not connect.
    bool connectFromPanel(MainViewController* main) {
        signInWithOneServer(kServerUserId);
        answerConnect(closed_.port());
        QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
        return QTest::qWaitFor([&] { return main->mState != MainViewController::RunState::connect; }, 180000) &&
               main->mState == MainViewController::RunState::connected;
    }

    // The end of a failed start: nothing of ours runs or listens, the held port is still the
    // other program's, the desktop's settings are the user's byte for byte, nothing is
    // connected, and one message says why, with the port.
    void expectFailedStart(MenuController& menu, MainViewController* main, const QTcpServer& other) {
        ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
        testsupport::waitUntil(
            [&] { return testsupport::supervisorProcesses().isEmpty() && testsupport::coreProcesses().isEmpty(); },
            30s);
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
        for (const quint16 port : {socks_, http_, pac_}) {
            if (port == other.serverPort()) continue;
            EXPECT_FALSE(testsupport::portAccepts(port)) << port;
        }
        EXPECT_TRUE(other.isListening());
        EXPECT_TRUE(testsupport::portAccepts(other.serverPort()));
        const QByteArray now = testsupport::readFile(store_);
        EXPECT_TRUE(now == usersSettings_) << now.toStdString();
        EXPECT_FALSE(menu.v2rayCoreRunning());
        EXPECT_FALSE(menu.v2rayCodeRunning);
        EXPECT_TRUE(main->mState == MainViewController::RunState::normal)
            << "the panel's main screen is in state " << static_cast<int>(main->mState);
        EXPECT_FALSE(main->findChild<QPushButton*>(QStringLiteral("stopBtn"))->isVisibleTo(main));
        ASSERT_EQ(messages_.size(), 1) << messages_.join(u'\n').toStdString();
        EXPECT_TRUE(messages_.front().contains(QString::number(other.serverPort()))) << messages_.front().toStdString();
        expectDesktopNeverNamed(other.serverPort());
    }

    QString runs_;
    // Where the servers point: the core comes up without reaching them.
    testsupport::ClosedLoopbackPort closed_;

private:
    EditorRuntime previousEditor_;
    bool wired_ = false;
};

// A road to pac, from a core not running.
enum class Road { trayPacMode, settingsSwitchToPac, panelConnectInPac };

void PrintTo(Road road, std::ostream* os) {
    switch (road) {
        case Road::trayPacMode:
            *os << "TrayPacMode";
            return;
        case Road::settingsSwitchToPac:
            *os << "SettingsSwitchToPac";
            return;
        case Road::panelConnectInPac:
            break;
    }
    *os << "PanelConnectInPac";
}

class HeldPacPortAcceptanceTest : public PacPortFixture, public ::testing::WithParamInterface<Road> {};

TEST_P(HeldPacPortAcceptanceTest, TheRoadEndsNotConnectedWithTheDesktopAsItWasAndOneMessageNamingThePort) {
    MenuController menu;
    MainViewController* main = showMainScreen();
    ASSERT_NE(main, nullptr);
    PannelWindowController& window = panel();
    // As the start-up leaves it: the tray's mode items start the core from this agent file.
    V2rayLaunch::writeLaunchAgentPlist();
    // Another program listens on the PAC port, saved while not connected.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, pac_)) << other.errorString().toStdString();

    switch (GetParam()) {
        case Road::trayPacMode:
            ASSERT_TRUE(importServer(menu));
            menu.switchPacMode();
            break;
        case Road::settingsSwitchToPac:
            // The tray's Global Mode first, then PAC from the panel's settings screen.
            ASSERT_TRUE(importServer(menu));
            menu.switchGlobalMode();
            ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
            window.showSetting();
            ASSERT_NE(window.settingView(), nullptr);
            QTest::mouseClick(window.settingView()->findChild<QPushButton*>(QStringLiteral("btnGlobalProxy")),
                              Qt::LeftButton);
            ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));
            window.showMain();
            break;
        case Road::panelConnectInPac:
            storeSetting(SettingsKey::runMode, QStringLiteral("pac"));
            EXPECT_FALSE(connectFromPanel(main));
            break;
    }
    expectFailedStart(menu, main, other);
}

INSTANTIATE_TEST_SUITE_P(Roads, HeldPacPortAcceptanceTest,
                         ::testing::Values(Road::trayPacMode, Road::settingsSwitchToPac, Road::panelConnectInPac),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return ::testing::PrintToString(info.param);
                         });

// Connected from the panel in pac, the Advanced pane saves a port that another program holds.
class HeldPortSaveInPacAcceptanceTest : public PacPortFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldPortSaveInPacAcceptanceTest, EndsAsAFailedStartAndTheDesktopNeverNamesTheHeldPort) {
    MenuController menu;
    MainViewController* main = nullptr;
    ASSERT_NO_FATAL_FAILURE(connectInPacFromThePanel(menu, main));
    ASSERT_TRUE(testsupport::portAccepts(pac_));
    ASSERT_TRUE(testsupport::readFile(store_) != usersSettings_);

    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, testsupport::leasedLoopbackPort()))
        << other.errorString().toStdString();
    PreferenceAdvanceViewController pane;
    pane.show();
    auto* field = pane.findChild<QLineEdit*>(QString::fromLatin1(GetParam()));
    ASSERT_NE(field, nullptr);
    field->setText(QString::number(other.serverPort()));
    QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("saveBtn")), Qt::LeftButton);

    expectFailedStart(menu, main, other);
}

INSTANTIATE_TEST_SUITE_P(Fields, HeldPortSaveInPacAcceptanceTest, ::testing::Values("sockPort", "pacPort"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) + "Held";
                         });

// Connected in pac, the user saves the Advanced pane several times in a row, each with another
// free SOCKS port: one restart follows the last save (besides the one the first save began),
// and the core, the PAC script and the desktop end on the last port.
TEST_F(PacPortFixture, SavesInABurstEndInOneRestartAfterTheLast) {
    MenuController menu;
    MainViewController* main = nullptr;
    ASSERT_NO_FATAL_FAILURE(connectInPacFromThePanel(menu, main));

    testsupport::LogCapture log;
    PreferenceAdvanceViewController pane;
    pane.show();
    auto* sockPort = pane.findChild<QLineEdit*>(QStringLiteral("sockPort"));
    auto* save = pane.findChild<QPushButton*>(QStringLiteral("saveBtn"));
    ASSERT_TRUE(sockPort && save);
    quint16 last = 0;
    // One after the other, before the event loop turns: the first save's restart is under way
    // when the others come.
    for (int i = 0; i < 4; ++i) {
        last = testsupport::leasedLoopbackPort();
        sockPort->setText(QString::number(last));
        QTest::mouseClick(save, Qt::LeftButton);
    }
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));

    EXPECT_EQ(log.nslogLines().count(QStringLiteral("start v2ray-core begin")), 2)
        << log.nslogLines().join(u'\n').toStdString();
    EXPECT_EQ(messages_, QStringList());
    EXPECT_TRUE(menu.v2rayCoreRunning());
    EXPECT_TRUE(menu.v2rayCodeRunning);
    EXPECT_TRUE(testsupport::portAccepts(last));
    // The desktop's last switch named the script as it stands, which sends to the last port.
    const QByteArray script = testsupport::readFile(V2rayLaunch::PACFilePath());
    EXPECT_TRUE(script.contains(QByteArray("127.0.0.1:") + QByteArray::number(last)));
    const std::vector<ToolRun> runs = toolRuns();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().mode(), QStringLiteral("pac"));
    EXPECT_EQ(runs.back().pacFile, script);
}

}  // namespace
