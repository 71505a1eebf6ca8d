// The real Gandry refusing to point the desktop at the core, on every road that switches the
// proxy on: the panel's Connect, a server picked in the tray, the tray's mode items, "Turn
// v2ray-core On" and the restart after a regeneration. The Debian core comes up each time;
// the refusal must still end not connected, with the tool's own line in the panel's message
// box, the core stopped and the desktop's settings as they were.
#include "support/CoreAgentSupport.h"
#include "support/GandryProcess.h"
#include "support/PanelRuntimeFixture.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/SettingViewController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

const QString kRefusalUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

void storeSetting(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

// One way of making the real Gandry refuse a switch to global or pac, with the desktop
// settings it works on, the exit status it refuses with and what its line says.
struct Refusal {
    const char* name;
    int status;
    const char* said;
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

const Refusal kRefusals[] = {
    // GNOME's settings (GSettings' keyfile backend) with an exception list too large to be
    // saved: the switch would overwrite them without a way back.
    {"settings too large", 73, "too large to be saved"},
    // A Plasma session whose kioslaverc is over the size the tool reads.
    {"kioslaverc refused", 69, "is larger than"},
    // The store's temporary file gets a name longer than the system allows.
    {"commit failed", 74, "could not be stored"},
};

class RefusedSwitchAcceptanceTest;

// What a road is taken on: the test's tray, and its panel with the main screen shown.
struct Scene {
    MenuController& menu;
    PannelWindowController& window;
    MainViewController* main;
};

// One road that switches the proxy on, from a core not running to its end; the mode the
// tool is asked for.
struct Road {
    const char* name;
    const char* mode;
    std::function<void(RefusedSwitchAcceptanceTest& test, Scene& scene)> take;
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

// A road's name as part of a test's name: its words run together, each capitalised.
std::string testNamePart(const char* words) {
    std::string part;
    bool capital = true;
    for (const char* c = words; *c; ++c) {
        const unsigned char letter = static_cast<unsigned char>(*c);
        if (std::isalnum(letter)) {
            part += static_cast<char>(capital ? std::toupper(letter) : letter);
            capital = false;
        } else {
            capital = *c != '\'';
        }
    }
    return part;
}

// The real runtime with the real Gandry; each way of refusing with each road is a test of its
// own, as each road starts the core and the panel under the sanitizers.
class RefusedSwitchAcceptanceTest : public testsupport::PanelRuntimeFixture,
                                    public ::testing::WithParamInterface<std::tuple<Refusal, Road>> {
public:
    static const std::vector<Road>& roads();

    // Connected in manual: where the same refusal meets manual's switch too, the user heard
    // once that their own settings did not come back. The road's own message comes after.
    void expectManualsRefusalToldThenClear() {
        ASSERT_LE(messages_.size(), 1) << messages_.join(u'\n').toStdString();
        if (!messages_.isEmpty()) {
            EXPECT_TRUE(messages_.front().startsWith(
                QStringLiteral("The desktop's own proxy settings could not be given back: ")))
                << messages_.front().toStdString();
        }
        messages_.clear();
    }

protected:
    void SetUp() override {
        PanelRuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(layOutDesktop(std::get<0>(GetParam())));
    }
    void TearDown() override {
        PanelRuntimeFixture::TearDown();
        desktop_.clear();
    }

    void setEnv(const char* name, const QByteArray& value) {
        desktop_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // The desktop's settings in the test's own folders, made so that the tool refuses a switch.
    void layOutDesktop(const Refusal& refusal) {
        setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        setEnv("GSETTINGS_BACKEND", "keyfile");
        const QString keyfile = home().configHome() + QStringLiteral("/glib-2.0/settings/keyfile");
        const QByteArray usersProxy = "[system/proxy/http]\nhost='10.0.0.1'\nport=3128\n";
        if (refusal.status == 73) {
            setEnv("QUORRIN_PROXY_STORE", "gsettings");
            setEnv("XDG_CURRENT_DESKTOP", "GNOME");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(keyfile).absolutePath()));
            testsupport::writeFile(keyfile, "[system/proxy]\nmode='manual'\nignore-hosts=['" +
                                                QByteArray(10 * 1000 * 1000, 'a') + ".example.org']\n\n" + usersProxy);
            desktopFiles_ = {keyfile};
        } else if (refusal.status == 69) {
            setEnv("QUORRIN_PROXY_STORE", "gsettings");
            setEnv("XDG_CURRENT_DESKTOP", "KDE");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(keyfile).absolutePath()));
            testsupport::writeFile(keyfile, "[system/proxy]\nmode='manual'\n\n" + usersProxy);
            const QString kioslaverc = home().configHome() + QStringLiteral("/kioslaverc");
            testsupport::writeFile(kioslaverc, "[Proxy Settings]\nNoProxyFor=" + QByteArray(8 * 1000 * 1000, 'a') +
                                                   "\nProxyType=1\nhttpProxy=http://10.0.0.1 3128\n");
            desktopFiles_ = {keyfile, kioslaverc};
        } else {
            const QString store = home().path() + u'/' + QString(250, u's');
            setEnv("QUORRIN_PROXY_STORE", "file:" + store.toUtf8());
            setEnv("XDG_CURRENT_DESKTOP", "GNOME");
            ASSERT_TRUE(testsupport::writePlistFile(store, testsupport::wifiWithUsersHttpProxy()));
            desktopFiles_ = {store};
        }
        // The tool itself refuses these settings as the case says, run as the application runs it.
        const testsupport::ProgramRun direct = testsupport::runProgram(
            Paths::bundleResourcesPath() + QStringLiteral("/Gandry"),
            testsupport::gandryArguments(QStringLiteral("global"), QString::number(http_), QString::number(socks_)),
            QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(direct.finished);
        ASSERT_EQ(direct.exitStatus, refusal.status) << direct.err.toStdString();
        ASSERT_TRUE(direct.err.contains(QLatin1String(refusal.said))) << direct.err.toStdString();
        // What that run left of its own goes; the application's settings beside it stay.
        for (const char* file :
             {"com.zantor.mac.system_proxy_backup.plist", "com.zantor.mac.system_proxy_applied.plist"})
            QFile::remove(Paths::preferencesPath() + u'/' + QLatin1String(file));
    }

    // The bytes of the desktop's settings files (none for a file that is not there).
    std::map<QString, std::optional<QByteArray>> desktopSettings() const {
        std::map<QString, std::optional<QByteArray>> files;
        for (const QString& path : desktopFiles_) {
            QFile f(path);
            files[path] = f.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(f.readAll()) : std::nullopt;
        }
        return files;
    }

    // One of the user's own servers, imported as a link; its name.
    QString importServer(MenuController& menu) {
        V2rayServer::removeAllProfiles();
        menu.importShareLinks(testsupport::vmessLink(QStringLiteral("node"), closed_.port(), kRefusalUserId));
        return V2rayServer::profiles().empty() ? QString() : V2rayServer::profiles().front()->name;
    }

    // A signed-in user with one server of the service selected; the backend sends its
    // connect to 127.0.0.1 over plain TCP.
    void signInWithServer() {
        signInWithOneServer(kRefusalUserId);
        answerConnect(closed_.port());
    }

    std::vector<std::unique_ptr<ScopedEnv>> desktop_;
    QStringList desktopFiles_;
    // Where the servers point: the core comes up without reaching them.
    testsupport::ClosedLoopbackPort closed_;
};

const std::vector<Road>& RefusedSwitchAcceptanceTest::roads() {
    static const std::vector<Road> roads = {
        {"panel Connect", "global",
         [](RefusedSwitchAcceptanceTest& test, Scene& scene) {
             storeSetting(SettingsKey::runMode, QStringLiteral("global"));
             test.signInWithServer();
             QTest::mouseClick(scene.main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
             ASSERT_TRUE(
                 QTest::qWaitFor([&] { return scene.main->mState != MainViewController::RunState::connect; }, 180000));
             EXPECT_EQ(scene.main->mState, MainViewController::RunState::normal);
             EXPECT_TRUE(scene.main->findChild<QPushButton*>(QStringLiteral("normalBtn"))->isVisibleTo(scene.main));
             EXPECT_FALSE(scene.main->findChild<QPushButton*>(QStringLiteral("stopBtn"))->isVisibleTo(scene.main));
         }},
        // Connected in manual, which leaves the desktop alone; then global from the panel's
        // settings screen.
        {"mode switched on the panel's settings screen", "global",
         [](RefusedSwitchAcceptanceTest& test, Scene& scene) {
             storeSetting(SettingsKey::runMode, QStringLiteral("manual"));
             test.signInWithServer();
             QTest::mouseClick(scene.main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
             ASSERT_TRUE(
                 QTest::qWaitFor([&] { return scene.main->mState != MainViewController::RunState::connect; }, 180000));
             ASSERT_EQ(scene.main->mState, MainViewController::RunState::connected)
                 << test.messages_.join(u'\n').toStdString();
             ASSERT_TRUE(scene.menu.v2rayCodeRunning);
             test.expectManualsRefusalToldThenClear();
             scene.window.showSetting();
             ASSERT_NE(scene.window.settingView(), nullptr);
             QTest::mouseClick(scene.window.settingView()->findChild<QPushButton*>(QStringLiteral("btnGlobalProxy")),
                               Qt::LeftButton);
             ASSERT_TRUE(testsupport::waitUntilSettled(scene.menu, 180s));
             scene.window.showMain();
             EXPECT_EQ(scene.main->mState, MainViewController::RunState::normal);
             EXPECT_FALSE(scene.main->findChild<QPushButton*>(QStringLiteral("stopBtn"))->isVisibleTo(scene.main));
         }},
        {"server picked in the tray", "pac",
         [](RefusedSwitchAcceptanceTest& test, Scene& scene) {
             storeSetting(SettingsKey::runMode, QStringLiteral("pac"));
             const QString name = test.importServer(scene.menu);
             ASSERT_FALSE(name.isEmpty());
             scene.menu.switchServer(name);
             ASSERT_TRUE(testsupport::waitUntil([&] { return !scene.menu.connecting(); }, 180s));
         }},
        {"Global Mode item", "global",
         [](RefusedSwitchAcceptanceTest& test, Scene& scene) {
             ASSERT_FALSE(test.importServer(scene.menu).isEmpty());
             scene.menu.switchGlobalMode();
         }},
        {"PAC Mode item", "pac",
         [](RefusedSwitchAcceptanceTest& test, Scene& scene) {
             ASSERT_FALSE(test.importServer(scene.menu).isEmpty());
             scene.menu.switchPacMode();
         }},
        {"Turn v2ray-core On", "global",
         [](RefusedSwitchAcceptanceTest& test, Scene& scene) {
             storeSetting(SettingsKey::runMode, QStringLiteral("global"));
             ASSERT_FALSE(test.importServer(scene.menu).isEmpty());
             scene.menu.start();
         }},
        // Manual leaves the desktop to the user: the tool refusing to touch it fails nothing,
        // and the core serves. The restart after a saved preference applies pac.
        {"restart after a regeneration", "pac",
         [](RefusedSwitchAcceptanceTest& test, Scene& scene) {
             storeSetting(SettingsKey::runMode, QStringLiteral("manual"));
             ASSERT_FALSE(test.importServer(scene.menu).isEmpty());
             ASSERT_EQ(testsupport::startCoreAndWait(scene.menu, 180s), std::optional<bool>(true))
                 << test.messages_.join(u'\n').toStdString();
             ASSERT_TRUE(scene.menu.v2rayCoreRunning());
             ASSERT_TRUE(testsupport::portAccepts(test.socks_));
             test.expectManualsRefusalToldThenClear();
             storeSetting(SettingsKey::runMode, QStringLiteral("pac"));
             regenerateAllConfig();
         }},
    };
    return roads;
}

TEST_P(RefusedSwitchAcceptanceTest, TheRoadEndsNotConnectedWithTheToolsReasonAndTheDesktopAsItWas) {
    const auto& [refusal, road] = GetParam();
    MenuController menu;
    MainViewController* main = showMainScreen();
    ASSERT_NE(main, nullptr);
    PannelWindowController& window = panel();
    // As the application's start-up leaves it: the tray's mode items start the core from the
    // agent file written then.
    V2rayLaunch::writeLaunchAgentPlist();

    const auto before = desktopSettings();
    SCOPED_TRACE(road.name);
    testsupport::LogCapture log;
    Scene scene{menu, window, main};
    road.take(*this, scene);
    if (HasFatalFailure()) return;
    // The tray's items and the restart run their steps off the main loop.
    ASSERT_TRUE(testsupport::waitUntilSettled(menu, 180s));

    // Not connected, on the panel and in the tray.
    EXPECT_FALSE(menu.v2rayCoreRunning());
    EXPECT_FALSE(menu.v2rayCodeRunning);
    // Told why, in the tool's own words, in one message: when the tool could not give the
    // desktop back either (a file it cannot read refuses both), that follows the reason; when a
    // running core had the desktop, that it is the user's again.
    const bool notRestored = log.nslogLines().contains(QStringLiteral("setSystemProxy restore failed."));
    ASSERT_EQ(messages_.size(), 1) << messages_.join(u'\n').toStdString();
    const QString shown = messages_.front();
    const QString reason = shown.section(u'\n', 0, 0);
    const QString rest = shown.section(u'\n', 1);
    EXPECT_TRUE(reason.contains(QLatin1String(refusal.said))) << shown.toStdString();
    if (notRestored) {
        EXPECT_TRUE(rest.startsWith(QStringLiteral("The desktop's proxy settings could not be given back")))
            << shown.toStdString();
    } else {
        EXPECT_TRUE(rest.isEmpty() ||
                    rest == QStringLiteral("The core has stopped and the desktop's proxy settings are your own again."))
            << shown.toStdString();
    }
    // The panel's connect in global saves the desktop's settings first; where the tool refuses
    // to, the connect goes no further than that one run: the switch would be refused again
    // after as long a wait.
    const QStringList lines = log.nslogLines();
    const bool panelConnect = QByteArray(road.name) == "panel Connect";
    if (panelConnect && lines.contains(QStringLiteral("setSystemProxy backup failed."))) {
        EXPECT_FALSE(lines.contains(QStringLiteral("Start v2ray-core succeeded."))) << lines.join(u'\n').toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("setSystemProxy %1 failed.").arg(road.mode)));
    } else {
        EXPECT_TRUE(lines.contains(QStringLiteral("setSystemProxy %1 failed.").arg(road.mode)))
            << lines.join(u'\n').toStdString();
    }
    // The core is gone, nothing is left to start it again, and our ports are closed.
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
    EXPECT_FALSE(testsupport::portAccepts(socks_));
    EXPECT_FALSE(testsupport::portAccepts(http_));
    EXPECT_FALSE(testsupport::portAccepts(pac_));
    // The user's settings are untouched, byte for byte.
    const auto after = desktopSettings();
    for (const auto& [path, bytes] : before) {
        const std::optional<QByteArray>& now = after.at(path);
        EXPECT_TRUE(now == bytes) << path.toStdString() << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedSwitchAcceptanceTest,
                         ::testing::Combine(::testing::ValuesIn(kRefusals),
                                            ::testing::ValuesIn(RefusedSwitchAcceptanceTest::roads())),
                         [](const ::testing::TestParamInfo<std::tuple<Refusal, Road>>& info) {
                             return "Exit" + std::to_string(std::get<0>(info.param).status) + "_" +
                                    testNamePart(std::get<1>(info.param).name);
                         });

}  // namespace
