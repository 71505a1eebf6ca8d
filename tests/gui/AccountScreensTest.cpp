/*
 * Drives the panel's account, settings, share, rewards, notices, download and about screens by
 * clicking real widgets, then checks labels, images, geometry, stored settings, recorded service
 * calls and the requests a fake backend received. The shared fixture swaps the process-wide
 * services and the URL opener for recording ones before a test and puts the previous ones back
 * afterwards. A typical test fills the shared info objects, shows the panel with its automatic
 * sign-in stopped, opens a screen, acts on controls found by object name, and waits for a
 * condition before it asserts. Because those info objects and the stored defaults are global,
 * values must be set before the screen that reads them is shown.
 */
#include "support/DesktopEntryReader.h"
#include "support/PanelBackend.h"
#include "support/PanelFixture.h"
#include "support/RuntimeFixtures.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/profiles/QrDecoder.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/shell/WindowWiring.h"
#include "platform/Paths.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using testsupport::coveredByWaiting;
using testsupport::visibleMessages;
using Query = QList<QPair<QString, QString>>;

// GoogleTest builds a new fixture object for each test, so opened_ and the menu controller start
// empty. What sits behind the shared() calls outlives the object and has to be reset by hand in
// SetUp.
class AccountScreens : public testsupport::PanelFixture {
protected:
    // The base fixture goes first, then the recording services are installed before a test body
    // can create the MenuController, so the controller's calls land in the recorder.
    void SetUp() override {
        PanelFixture::SetUp();
        testsupport::layOutResources();
        backend_ = std::make_unique<testsupport::PanelBackend>();
        services_ = std::make_shared<testsupport::RecordingServices>();
        // install hands back the services that were in place. They are kept so that TearDown can
        // put them back.
        previousServices_ = RuntimeServices::install(services_);
        SharedWindows::resetForTesting();
        // The replacement opener notes the address and reports success, so no browser starts. It
        // stores the percent-encoded form, which is what the tests must compare against.
        previousOpener_ = UrlOpener::setOpenerForTesting([this](const QUrl& url) {
            opened_ << QString::fromUtf8(url.toEncoded());
            return true;
        });
        // Assigning fresh objects clears whatever an earlier test in the same process left in the
        // shared ones.
        UserInfo::shared() = UserInfo{};
        ConInfo::shared() = ConInfo{};
        GiftInfo::shared() = GiftInfo{};
        NewsInfo::shared() = NewsInfo{};
    }
    // The order matters: the menu controller is destroyed while the recording services are still
    // installed, so calls made on its way out do not reach the previous services. The backend goes
    // last.
    void TearDown() override {
        PanelFixture::TearDown();
        menu_.reset();
        UrlOpener::setOpenerForTesting(previousOpener_);
        SharedWindows::resetForTesting();
        RuntimeServices::install(previousServices_);
        backend_.reset();
    }

    testsupport::PanelBackend& backend() { return *backend_; }
    // Returns the live list, not a copy. Tests clear it just before the action under test, so that
    // later checks see that action's calls and not those of the preparation.
    QStringList& calls() { return services_->calls; }
    testsupport::RecordingServices& services() { return *services_; }
    // The controller is built on first use, which lets a test store profiles or defaults
    // beforehand. Later calls return the same one until TearDown.
    MenuController& menu() {
        if (!menu_) menu_ = std::make_unique<MenuController>();
        return *menu_;
    }

    // Searches the children at any depth, by object name and by type T. A missing control records
    // a failure that prints the name, but null is still returned, so the name has to exist
    // wherever the result is dereferenced directly.
    template <class T = QWidget>
    T* control(QWidget* screen, const char* name) {
        T* found = screen->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // With no position given, QTest presses and releases at the centre of the control.
    void click(QWidget* screen, const char* name) { QTest::mouseClick(control(screen, name), Qt::LeftButton); }
    QString text(QWidget* screen, const char* name) { return control<QLabel>(screen, name)->text(); }
    // isHidden() reads the control's own hidden flag, while isVisible() would also depend on its
    // parents. A control therefore counts as shown even when the screen around it is not on
    // display.
    bool shown(QWidget* screen, const char* name) { return !control(screen, name)->isHidden(); }
    // The rectangle is measured from the bottom left, so y() and top(), which are the same number
    // in a QRectF, both mean the lower edge. A control 50 high whose upper edge is at 595 has y
    // 545, and one 40 high directly beneath it has y 505.
    QRectF frame(QWidget* screen, const char* name) { return panel::bottomLeftFrame(control(screen, name)); }

    QList<Query> queriesTo(const QString& endpoint) { return backend().queriesTo(endpoint); }
    // The count is a total over the whole test, not the number of new requests: a test that sends
    // a third request must wait for 3. A timeout returns false and fails nothing by itself, so
    // callers wrap the call in ASSERT_TRUE.
    bool waitForRequest(const QString& endpoint, int count = 1) {
        return testsupport::waitUntil([&] { return queriesTo(endpoint).size() >= count; }, 10s);
    }

    // The window on screen without the loading screen's own sign-in.
    void quietStart() {
        // Stopping the timer right after the panel is shown keeps the automatic sign-in from
        // adding requests to those a test counts, or from moving the panel to another screen. The
        // check covers a panel that has no loading screen.
        panel().show();
        if (panel().loadingView()) panel().loadingView()->signInTimer()->stop();
    }

    // Addresses passed to the opener, in the order they were opened.
    QStringList opened_;

private:
    // The fixture keeps its own typed pointer to the recording services, because install shares
    // them under their base type and the tests need the recorded calls and refusals.
    std::unique_ptr<testsupport::PanelBackend> backend_;
    std::shared_ptr<testsupport::RecordingServices> services_;
    std::shared_ptr<RuntimeServices> previousServices_;
    UrlOpener::Opener previousOpener_;
    std::unique_ptr<MenuController> menu_;
};

UserDefaults& defaults() { return UserDefaults::standard(); }

// --- Settings ----------------------------------------------------------------------------

TEST_F(AccountScreens, RunModeSwitchStoresTheOtherModeTicksItAndAppliesItToARunningCore) {
    // Leaves the imported node as the sole profile, so that starting the core has something to
    // run.
    V2rayServer::removeAllProfiles();
    menu().importShareLinks(testsupport::vmessLink(QStringLiteral("node"), 10086));
    quietStart();
    panel().showSetting();
    SettingViewController* setting = panel().settingView();
    // Global turns into pac; pac, manual and an absent value all turn into global. The image goes
    // with the new mode: btn_switch1 for global and btn_switch2 for pac.
    struct Case {
        const char* stored;  // nullptr: nothing stored
        const char* next;
        const char* image;
    };
    const Case cases[] = {
        {"global", "pac", "btn_switch2"},
        {"pac", "global", "btn_switch1"},
        {"manual", "global", "btn_switch1"},
        {nullptr, "global", "btn_switch1"},
    };
    // The two running states differ in what says so: panelConnected sets just the controller's
    // flag, while startedFromTray starts the core and leaves the flag false. Either one must be
    // enough for the new mode to be applied.
    enum class Core { stopped, panelConnected, startedFromTray };
    for (const Core core : {Core::stopped, Core::panelConnected, Core::startedFromTray}) {
        for (const Case& c : cases) {
            const char* coreName[] = {"stopped", "panel connected", "started from the tray"};
            SCOPED_TRACE(std::string(c.stored ? c.stored : "absent") + ", core " + coreName[static_cast<int>(core)]);
            if (c.stored)
                defaults().setString(keyText(SettingsKey::runMode), QString::fromLatin1(c.stored));
            else
                defaults().remove(keyText(SettingsKey::runMode));
            // The default was written behind the controller's back, so its ticks are first brought
            // in line with the stored mode.
            menu().tickStoredRunMode();
            if (core == Core::startedFromTray) {
                ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
            }
            // Set after the tray start on purpose. In the startedFromTray round this forces the
            // flag to false, so that round rests on the core alone.
            menu().v2rayCodeRunning = core == Core::panelConnected;
            // Drops the calls made by the preparation. Otherwise the startCore of the tray start
            // would satisfy the check further down.
            calls().clear();
            click(setting, "btnGlobalProxy");
            // The click hands its work to the controller, which may finish after the click
            // returns, so nothing is read until it has settled.
            ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
            const QString next = QString::fromLatin1(c.next);
            EXPECT_EQ(defaults().string(keyText(SettingsKey::runMode)), next);
            EXPECT_EQ(panel::imageNameOf(control(setting, "btnGlobalProxy")), QString::fromLatin1(c.image));
            // The tray ticks the mode just picked, whether or not a core runs.
            EXPECT_EQ(menu().globalModeOn(), next == QLatin1String("global"));
            EXPECT_EQ(menu().pacModeOn(), next == QLatin1String("pac"));
            EXPECT_FALSE(menu().manualModeOn());
            if (core == Core::stopped) {
                EXPECT_EQ(calls(), QStringList()) << "nothing starts while no core runs";
            } else {
                // Stops the test here when nothing was recorded, since last() needs a list that is
                // not empty.
                ASSERT_FALSE(calls().isEmpty());
                EXPECT_TRUE(calls().contains(QStringLiteral("startCore"))) << calls().join(u',').toStdString();
                // The proxy change has to be the last call, after the core start. The prefix is
                // compared because the recorded text goes on after the mode, as in "proxy pac []
                // []".
                EXPECT_TRUE(calls().last().startsWith(QStringLiteral("proxy ") + next))
                    << calls().join(u',').toStdString();
            }
            // Brings both running states back to stopped, so that the next case does not inherit
            // them.
            menu().v2rayCodeRunning = false;
            menu().stopCore();
        }
    }
    saveScreenshot(panel().settingView(), QStringLiteral("settings"));
}

// The settings screen stays open while the tray picks a mode: the switch shows the pick at
// once, and a click turns over what the user sees.
TEST_F(AccountScreens, RunModeSwitchFollowsATrayPickAndAClickTurnsOverWhatItShows) {
    V2rayServer::removeAllProfiles();
    menu().importShareLinks(testsupport::vmessLink(QStringLiteral("node"), 10086));
    quietStart();
    // trayPick is a pointer to the controller method behind the tray entry, so one loop can run
    // the different picks.
    struct Case {
        const char* name;
        const char* before;
        void (MenuController::*trayPick)();
        const char* shownAfterPick;
        const char* afterClick;
        const char* shownAfterClick;
    };
    // Manual counts as "not global" for the switch. In the last row the pick of manual changes the
    // image from btn_switch1 to btn_switch2, and the click then stores global and brings
    // btn_switch1 back.
    const Case cases[] = {
        {"PAC to Global", "pac", &MenuController::switchGlobalMode, "btn_switch1", "pac", "btn_switch2"},
        {"Global to PAC", "global", &MenuController::switchPacMode, "btn_switch2", "global", "btn_switch1"},
        {"Global to Manual", "global", &MenuController::switchManualMode, "btn_switch2", "global", "btn_switch1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setString(keyText(SettingsKey::runMode), QString::fromLatin1(c.before));
        menu().tickStoredRunMode();
        panel().showSetting();
        SettingViewController* setting = panel().settingView();
        // Makes sure the screen starts from the stored mode. Without this, an image that was
        // already right before the pick would pass for one that followed it.
        ASSERT_EQ(panel::imageNameOf(control(setting, "btnGlobalProxy")),
                  QString::fromLatin1(c.before) == QLatin1String("global") ? QStringLiteral("btn_switch1")
                                                                           : QStringLiteral("btn_switch2"));

        (menu().*c.trayPick)();
        ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
        // The screen is not shown again between the pick and this check, so the new image has to
        // come from the controller's change reaching the open screen.
        EXPECT_EQ(panel::imageNameOf(control(setting, "btnGlobalProxy")), QString::fromLatin1(c.shownAfterPick));

        // The pick made proxy calls of its own; they are dropped so that last() below belongs to
        // the click.
        calls().clear();
        click(setting, "btnGlobalProxy");
        ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
        const QString expected = QString::fromLatin1(c.afterClick);
        EXPECT_EQ(defaults().string(keyText(SettingsKey::runMode)), expected);
        EXPECT_EQ(menu().globalModeOn(), expected == QLatin1String("global"));
        EXPECT_EQ(menu().pacModeOn(), expected == QLatin1String("pac"));
        EXPECT_EQ(panel::imageNameOf(control(setting, "btnGlobalProxy")), QString::fromLatin1(c.shownAfterClick));
        // The tray's pick started the core, so the desktop is switched to the mode clicked.
        ASSERT_FALSE(calls().isEmpty());
        EXPECT_TRUE(calls().last().startsWith(QStringLiteral("proxy ") + expected)) << calls().join(u',').toStdString();
        menu().stopCore();
    }
}


// Connected in pac, the tray's switch to global runs; meanwhile the user flips the settings
// screen's switch or saves the current profile in the configuration window. Whether the core
// runs is decided once the switch has ended: after one the proxy tool refused (the core stopped,
// the desktop given back, one message) nothing starts the core again; after one that went
// through, the choice or the save is applied to the running core.
TEST_F(AccountScreens, AChoiceDuringASwitchIsDecidedOnceTheSwitchHasEnded) {
    V2rayServer::removeAllProfiles();
    menu().importShareLinks(testsupport::vmessLink(QStringLiteral("node"), 10086));
    const QString current = V2rayServer::profiles().front()->name;
    // Marks the imported node as the current server, which turns a save of row 0 in the
    // configuration window into a save of the current profile.
    defaults().setString(keyText(SettingsKey::v2rayCurrentServerName), current);
    // Ties the configuration window to this test's controller, so that a save made there reaches
    // the core started here. The previous runtime is kept for the end of the test.
    const EditorRuntime previousEditor = setEditorRuntime(applicationEditorRuntime(menu()));
    QStringList messages;
    // The second callback collects the messages meant for the user, so the test can compare the
    // whole list and notice a second one.
    SharedWindows::setPanel({[] {}, [&messages](const QString& m) { messages << m; }});
    quietStart();
    const QString reason = QStringLiteral("Gandry: the desktop's proxy settings are too large to be saved");

    // One thing the user does while the switch is held up, with the call it must lead to if the
    // switch succeeds.
    struct Arrival {
        const char* name;
        std::function<void()> arrive;
        // What the choice asks of the running core once the switch went through.
        QString applied;
    };
    // Declared outside the action so that the window stays open after the action returns, until
    // the controller has settled and the loop resets it.
    std::unique_ptr<ConfigWindowController> window;
    const std::vector<Arrival> arrivals = {
        {"the settings screen's switch",
         [this] {
             // The tray's pick of global already counts as the mode on show, so this click turns
             // it back to pac. That is why the expected call is a proxy change to pac.
             panel().showSetting();
             click(panel().settingView(), "btnGlobalProxy");
         },
         QStringLiteral("proxy pac [] []")},
        {"a save of the current profile",
         [&window] {
             window = std::make_unique<ConfigWindowController>();
             window->show();
             auto* table = window->findChild<QTableView*>(QStringLiteral("serversTableView"));
             auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabView"));
             // ASSERT leaves just the enclosing lambda, not the test. The caller therefore wraps
             // the action in ASSERT_NO_FATAL_FAILURE, which stops the test as well.
             ASSERT_TRUE(table && tabs);
             table->selectionModel()->setCurrentIndex(table->model()->index(0, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
             tabs->setCurrentWidget(window->findChild<QWidget*>(QStringLiteral("Json")));
             QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("okBtn")), Qt::LeftButton);
         },
         QStringLiteral("startCore")},
    };
    for (const Arrival& a : arrivals) {
        // The refused round comes first, so the round that goes through also shows that a refusal
        // leaves nothing behind that blocks the next switch.
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(std::string(a.name) + (refused ? ", the switch refused" : ", the switch through"));
            defaults().setString(keyText(SettingsKey::runMode), QStringLiteral("pac"));
            ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
            menu().v2rayCodeRunning = true;
            services().refusals.clear();
            // The entry makes the recording services refuse global with this text, which must
            // reach the user word for word.
            if (refused) services().refusals[SystemProxyMode::global] = reason;
            // Blocks the service call for at most 30 seconds. The callback shares ownership, so
            // the step lives as long as the callback that uses it.
            auto held = std::make_shared<testsupport::HeldStep>(std::chrono::seconds(30));
            services().duringCall = [held](const QString& call) {
                if (call.startsWith(QLatin1String("proxy global"))) held->hold();
            };
            calls().clear();
            messages.clear();
            menu().switchGlobalMode();
            // The switch has to be inside its proxy step before the user acts. Without this wait
            // the choice could arrive before the switch began, and the test would no longer cover
            // the overlap.
            ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, 30s));
            ASSERT_NO_FATAL_FAILURE(a.arrive());
            // Released only after the choice was made, so the controller has to decide about it
            // once the held switch comes to its end.
            held->release();
            ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
            // The hook is removed once everything has settled. Left in place, it would also meet
            // the proxy calls of the next round.
            services().duringCall = nullptr;
            services().refusals.clear();
            window.reset();

            const QStringList seen = services().recorded();
            // Finds the switch's own proxy call, so that the checks cover what came after it. For
            // the calls startCore, proxy global, stopCore, proxy restore, the index is 1 and the
            // remainder is the last two.
            qsizetype switched = 0;
            while (switched < seen.size() && !seen[switched].startsWith(QLatin1String("proxy global"))) ++switched;
            // The search stops at the end of the list when there is no such call. That must fail
            // here, or the empty remainder would be judged as if a switch had run.
            ASSERT_LT(switched, seen.size()) << seen.join(u',').toStdString();
            const QStringList after = seen.mid(switched + 1);
            if (refused) {
                // The whole remainder is compared, so a startCore caused by the user's choice
                // after the refusal would fail the test.
                EXPECT_EQ(after, (QStringList{"stopCore", "proxy restore [] []"}));
                // One message carries both parts: the reason from the service, then on a new line
                // the controller's note that the desktop was given back.
                EXPECT_EQ(messages, QStringList{reason + QLatin1Char('\n') + MenuController::kGivenBackText});
                EXPECT_FALSE(menu().v2rayCoreRunning());
                EXPECT_FALSE(menu().v2rayCodeRunning);
            } else {
                // Looks for the expected call anywhere in the remainder, because applying a change
                // to a running core can involve further calls.
                EXPECT_TRUE(after.contains(a.applied)) << after.join(u',').toStdString();
                EXPECT_EQ(messages, QStringList());
                EXPECT_TRUE(menu().v2rayCoreRunning());
            }
            menu().v2rayCodeRunning = false;
            menu().stopCore();
        }
    }
    // The runtime set above refers to the controller that TearDown destroys, so it must not stay
    // installed for later tests.
    setEditorRuntime(previousEditor);
}

TEST_F(AccountScreens, SettingsLayoutAndVersionAndStoredDefaults) {
    quietStart();
    panel().showSetting();
    SettingViewController* s = panel().settingView();
    // Nothing in this test picks a run mode, so pac is what the settings hold by default, and
    // btn_switch2 is the image that belongs to it.
    EXPECT_EQ(defaults().string(keyText(SettingsKey::runMode)), QStringLiteral("pac"));
    EXPECT_EQ(panel::imageNameOf(control(s, "btnGlobalProxy")), QStringLiteral("btn_switch2"));
    EXPECT_EQ(frame(s, "img1").top(), 595 - frame(s, "img1").height());
    EXPECT_EQ(frame(s, "btn1").y(), frame(s, "img1").y() - frame(s, "btn1").height());
    // The lower edge of btn2 lies its own height plus a gap of 20 below btn1. With btn1 at y 400
    // and a height of 50, btn2 sits at 330.
    EXPECT_EQ(frame(s, "btn2").y(), frame(s, "btn1").y() - frame(s, "btn2").height() - 20);
    EXPECT_EQ(frame(s, "img3").y(), frame(s, "btn2").y() - frame(s, "img3").height());
    EXPECT_EQ(text(s, "tbVersion"), QStringLiteral(QUORRIN_VERSION));
    EXPECT_EQ(frame(s, "tbVersion").right(), 380);
    EXPECT_EQ(frame(s, "btnLogout").y(), 84);
    EXPECT_FALSE(shown(s, "btnAutoStart"));
    EXPECT_FALSE(shown(s, "lb2"));
    EXPECT_FALSE(shown(s, "btnLogout")) << "nobody is signed in";
    UserInfo::shared().islogin = true;
    // The login flag changed while the screen was open. Leaving and coming back makes the screen
    // read it again and show the logout button.
    panel().showMain();
    panel().showSetting();
    EXPECT_TRUE(shown(s, "btnLogout"));
}

TEST_F(AccountScreens, StartAtLoginWritesAndRemovesTheEntryAndStoresOnlyWhatHappened) {
    quietStart();
    panel().showSetting();
    SettingViewController* s = panel().settingView();
    const QString entry = Paths::configHome() + QStringLiteral("/autostart/com.zantor.mac.Launcher.desktop");
    EXPECT_FALSE(defaults().boolean(keyText(SettingsKey::autoLaunch)));
    // Makes sure the false read above is a stored value and not just the answer for a missing key.
    ASSERT_TRUE(defaults().contains(keyText(SettingsKey::autoLaunch)));

    // Called by name because btnAutoStart is hidden on this screen and cannot be clicked with the
    // mouse.
    QMetaObject::invokeMethod(s, "onAutoStartClick");
    ASSERT_TRUE(QFile::exists(entry));
    // The entry must start this very program by its full path with no further arguments.
    EXPECT_EQ(testsupport::launchedCommand(entry), QStringList{QCoreApplication::applicationFilePath()});
    EXPECT_TRUE(defaults().boolean(keyText(SettingsKey::autoLaunch)));
    EXPECT_EQ(panel::imageNameOf(control(s, "btnAutoStart")), QStringLiteral("btn_switch2"));

    QMetaObject::invokeMethod(s, "onAutoStartClick");
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(defaults().boolean(keyText(SettingsKey::autoLaunch)));
    EXPECT_EQ(panel::imageNameOf(control(s, "btnAutoStart")), QStringLiteral("btn_switch1"));

    // The folder cannot be made: the setting stays as it was.
    QFile blocker(Paths::configHome() + QStringLiteral("/autostart"));
    // The folder is replaced by a plain file of the same name, so creating it must fail. Unlike
    // taking away write permission, this also works when the tests run as root.
    ASSERT_TRUE(QDir(Paths::configHome() + QStringLiteral("/autostart")).removeRecursively());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QMetaObject::invokeMethod(s, "onAutoStartClick");
    // The click would have turned the setting on. As the entry could not be written, both the
    // stored value and the image must still say off.
    EXPECT_FALSE(defaults().boolean(keyText(SettingsKey::autoLaunch)));
    EXPECT_EQ(panel::imageNameOf(control(s, "btnAutoStart")), QStringLiteral("btn_switch1"));
}

// The two flags act independently: a stored ip decides whether the backend is told that the device
// went offline, and a running core decides whether there is something to stop. All four
// combinations are run.
TEST_F(AccountScreens, LogoutResetsTheAccountStopsTheCoreAndShowsLoading) {
    struct Case {
        bool ip;
        bool running;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.ip ? "ip set" : "ip empty") + (c.running ? ", core running" : ", no core"));
        UserInfo& user = UserInfo::shared();
        user.islogin = true;
        user.logintype = 1;
        user.phone = QStringLiteral("a@b.cn");
        user.uuid = QStringLiteral("u-1");
        user.deviceid = QStringLiteral("DEV-1");
        user.ip = c.ip ? QStringLiteral("10.0.0.1") : QString();
        UserInfo::save();
        // The backend keeps its record across the cases, so the test compares with the count
        // before the click. The third case goes from 0 to 1 request and the fourth from 1 to 2.
        const qsizetype offlineBefore = queriesTo(QStringLiteral("//connect/offline_device")).size();
        menu().v2rayCodeRunning = c.running;
        calls().clear();
        quietStart();
        panel().showSetting();
        // The request gets no reply, so the checks right after the click also show that logging
        // out does not wait for the backend.
        backend().neverAnswer(QStringLiteral("//connect/offline_device"));
        // Requests left unanswered by earlier cases may still be pending, so the comparison is
        // with this number and not with zero.
        const int pendingBefore = BackendRequest::pendingCount();
        click(panel().settingView(), "btnLogout");
        // Logging out brings up the loading screen, whose sign-in timer is stopped here as in
        // quietStart, so that it cannot sign in and disturb the counts.
        if (panel().loadingView()) panel().loadingView()->signInTimer()->stop();

        EXPECT_EQ(panel().currentScreen(), panel().loadingView());
        EXPECT_TRUE(UserInfo::shared().phone.isEmpty());
        EXPECT_FALSE(UserInfo::shared().islogin);
        // The device id belongs to the machine and not to the account, so it must survive while
        // the phone and the login flag are cleared.
        EXPECT_EQ(UserInfo::shared().deviceid, QStringLiteral("DEV-1"));
        EXPECT_FALSE(menu().v2rayCodeRunning);
        ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
        if (c.running) {
            EXPECT_TRUE(calls().contains(QStringLiteral("stopCore"))) << calls().join(u',').toStdString();
            // The desktop's proxy settings are given back as the last step, after the core has
            // been told to stop.
            EXPECT_EQ(calls().last(), QStringLiteral("proxy restore [] []"));
        } else {
            EXPECT_EQ(calls(), QStringList());
        }
        if (c.ip) {
            ASSERT_TRUE(waitForRequest(QStringLiteral("//connect/offline_device"), static_cast<int>(offlineBefore) + 1));
        } else {
            // A request is under way from the moment it is posted, and the loading screen's
            // sign-in has not started: nothing is.
            EXPECT_EQ(BackendRequest::pendingCount(), pendingBefore);
            EXPECT_EQ(queriesTo(QStringLiteral("//connect/offline_device")).size(), offlineBefore);
        }
    }
}

TEST_F(AccountScreens, WebsiteAndAdvancedSettings) {
    QStringList panes;
    // Joins the id and the title with a bar, so that one comparison covers both.
    SharedWindows::setPreferencesWindow({[&](const QString& id, const QString& title) { panes << id + u'|' + title; }});
    quietStart();
    panel().showSetting();
    ConInfo::shared().website = QStringLiteral("https://example.org/home");
    click(panel().settingView(), "btn1");
    // The address changes while the screen is open, so each click has to read it anew. The file
    // address must open nothing, which is why the list below holds a single entry.
    ConInfo::shared().website = QStringLiteral("file:///etc/passwd");
    click(panel().settingView(), "btn1");
    EXPECT_EQ(opened_, QStringList{QStringLiteral("https://example.org/home")});
    click(panel().settingView(), "btn2");
    EXPECT_EQ(panes, QStringList{QStringLiteral("advanceTab|高级设置")});
}

// --- Account -----------------------------------------------------------------------------

TEST_F(AccountScreens, AccountTableFillsTextsFaceAndVisibleRows) {
    // A logintype below 1 means no account: the face is the free one even with userclass 3. From 1
    // on, a userclass above 0 gives the vip face. The referrer texts depend on ref alone, so the
    // second row shows "abc" although nobody is signed in.
    struct Case {
        qint64 logintype;
        qint64 userclass;
        const char* ref;
        const char* account;
        const char* face;
        const char* lbInvite;
        const char* txtInvite;
    };
    const Case cases[] = {
        {0, 0, "", "未登录", "img_face_free", "填写推荐人", "领取更多奖励"},
        {0, 3, "abc", "未登录", "img_face_free", "我的推荐人", "abc"},
        {1, 0, "", "a@b.cn", "img_face_account", "填写推荐人", "领取更多奖励"},
        {1, 2, "abc", "a@b.cn", "img_face_vip", "我的推荐人", "abc"},
        {2, 1, "", "a@b.cn", "img_face_vip", "填写推荐人", "领取更多奖励"},
    };
    quietStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "logintype " << c.logintype << " userclass " << c.userclass << " ref " << c.ref);
        UserInfo& user = UserInfo::shared();
        user.logintype = c.logintype;
        user.userclass = c.userclass;
        user.ref = QString::fromUtf8(c.ref);
        user.phone = QStringLiteral("a@b.cn");
        user.invited = 7;
        user.online = 2;
        user.connector = 5;
        user.invite_code = QStringLiteral("XY12");
        user.vip_expire = QStringLiteral("2027-01-02 03:04:05");
        // A null date must come out as an empty label, not as placeholder text.
        user.class_expire = QString();
        // Going through the main screen makes the account screen appear anew in each round and
        // pick up the values just set.
        panel().showMain();
        panel().showAccount();
        AccountViewController* a = panel().accountView();
        EXPECT_EQ(text(a, "account"), QString::fromUtf8(c.account));
        EXPECT_EQ(panel::imageNameOf(control(a, "face")), QString::fromLatin1(c.face));
        EXPECT_EQ(text(a, "awardDay"), QStringLiteral("7天"));
        // Devices online out of those allowed: online 2 and connector 5 give 2/5 followed by the
        // unit.
        EXPECT_EQ(text(a, "online"), QStringLiteral("2/5台"));
        EXPECT_EQ(text(a, "vipTime"), QStringLiteral("2027-01-02 03:04:05"));
        EXPECT_EQ(text(a, "expireTime"), QString());
        EXPECT_EQ(text(a, "inviteCode"), QStringLiteral("XY12"));
        EXPECT_EQ(text(a, "lbInvite"), QString::fromUtf8(c.lbInvite));
        EXPECT_EQ(text(a, "txtInvite"), QString::fromUtf8(c.txtInvite));
        const bool withAccount = c.logintype >= 1;
        // These controls belong to a signed-in account and are shown or hidden together. Their
        // texts are filled in either way, so the checks above hold for hidden labels too.
        for (const char* name : {"img2", "lbVIP", "vipTime", "btn1", "btn2", "btn3", "next1", "next2", "next3", "lbAward",
                                 "awardDay", "lbInvite", "txtInvite", "lbInviteCode", "inviteCode"})
            EXPECT_EQ(shown(a, name), withAccount) << name;
        EXPECT_EQ(shown(a, "btnLogin"), !withAccount);
        EXPECT_EQ(frame(a, "btnLogin").y(), 84);
        // With img2 hidden, img3 moves up and hangs below img1 instead, so no hole is left. The
        // gap is 20 in both cases: a neighbour at y 400 puts an img3 of height 60 at 320.
        const QRectF above = frame(a, withAccount ? "img2" : "img1");
        EXPECT_EQ(frame(a, "img3").y(), above.y() - 20 - frame(a, "img3").height());
        EXPECT_EQ(frame(a, "img1").top(), 595 - frame(a, "img1").height());
        EXPECT_EQ(frame(a, "account").right(), 380);
        EXPECT_EQ(frame(a, "online").right(), 380);
        EXPECT_EQ(frame(a, "next3").right(), 380);
        // The invite code is right-aligned against the left edge of next3, not against the margin
        // at 380.
        EXPECT_EQ(frame(a, "inviteCode").right(), frame(a, "next3").x());
        EXPECT_EQ(frame(a, "btn3").y(), frame(a, "btn2").y() - frame(a, "btn3").height() - 20);
        saveScreenshot(a, QStringLiteral("account-%1-%2").arg(c.logintype).arg(c.userclass));
    }
}

TEST_F(AccountScreens, BindingSendsTheCodeAsTypedShowsMsgAndSignsInQuietly) {
    UserInfo& user = UserInfo::shared();
    user.logintype = 1;
    user.phone = QStringLiteral("a@b.cn");
    user.uuid = QStringLiteral("uuid-7");
    user.deviceid = QStringLiteral("DEV-7");
    UserInfo::save();
    quietStart();
    panel().showAccount();
    AccountViewController* a = panel().accountView();
    // The answer has to be in place before the dialog's OK sends the request.
    backend().answer(QStringLiteral("//auth/binding_ref"), QStringLiteral(R"({"ret":true,"msg":"绑定成功"})"));
    // Requests numbered from this count on were made after this point, which tells the quiet
    // sign-in apart from earlier ones.
    const qsizetype requestsBefore = backend().fake().requests().size();

    click(a, "btn2");
    InputInviteViewController* dialog = a->editboxViewController();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(control<QLineEdit>(dialog, "txtEdit")->placeholderText(), QStringLiteral("输入邀请码"));
    // Dialog geometry from a 300 × 200 background and 30-point buttons.
    EXPECT_EQ(frame(dialog, "imgBG"), QRectF(50, 220, 300, 200));
    // The background starts at y 220, so the buttons lie 40 above its lower edge. They are 30 high
    // and end at 290, which leaves 20 up to the edit field at 310.
    EXPECT_EQ(frame(dialog, "btnCancel").y(), 260);
    EXPECT_EQ(frame(dialog, "btnOK").y(), 260);
    EXPECT_EQ(frame(dialog, "imgEdit").y(), 310);
    EXPECT_EQ(frame(dialog, "txtEdit").x(), frame(dialog, "imgEdit").x() + 35);
    EXPECT_EQ(frame(dialog, "btnCancel").x(), frame(dialog, "imgEdit").x());
    EXPECT_EQ(frame(dialog, "btnOK").right(), frame(dialog, "imgEdit").right());
    // The spaces are there on purpose: the code must go out exactly as typed, neither trimmed nor
    // joined.
    control<QLineEdit>(dialog, "txtEdit")->setText(QStringLiteral(" ab c "));
    saveScreenshot(a, QStringLiteral("account-invite-dialog"));
    click(dialog, "btnOK");
    ASSERT_TRUE(waitForRequest(QStringLiteral("//auth/binding_ref")));
    // The query is a list of pairs, so the order of the parameters is compared as well as their
    // values.
    const Query expected{{QStringLiteral("device_id"), QStringLiteral("DEV-7")},
                         {QStringLiteral("invitecode"), QStringLiteral(" ab c ")},
                         {QStringLiteral("uuid"), QStringLiteral("uuid-7")}};
    EXPECT_EQ(queriesTo(QStringLiteral("//auth/binding_ref")).first(), expected);
    ASSERT_TRUE(testsupport::waitUntil([&] { return visibleMessages(a).contains(QStringLiteral("绑定成功")); }, 10s));
    EXPECT_FALSE(coveredByWaiting(a));
    // An accepted binding must be followed by a new sign-in request. Polling with a time limit is
    // needed because that request may go out after the message has appeared.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            for (const auto& r : backend().fake().requests())
                if (r.sequence >= requestsBefore && QString::fromStdString(r.path).startsWith(QStringLiteral("//auth/login")))
                    return true;
            return false;
        },
        10s))
        << "the quiet re-login follows an accepted binding";
    // The dialog must be gone from the widget tree and not merely hidden, so the dialog pointer
    // must not be used from here on.
    EXPECT_EQ(a->findChild<InputInviteViewController*>(), nullptr) << "OK closes the dialog";
}

TEST_F(AccountScreens, BindingRefusedOrUnansweredOrWithoutRet) {
    UserInfo::shared().logintype = 1;
    quietStart();
    panel().showAccount();
    AccountViewController* a = panel().accountView();
    struct Case {
        const char* name;
        QString body;  // empty: no reply at all
        QStringList messages;
    };
    // The message is shown when ret is false and also when ret is the text "true" instead of a
    // boolean. Without ret nothing is shown, although msg is there, and a reply that cannot be
    // parsed gives the network error text.
    const Case cases[] = {
        {"refused", QStringLiteral(R"({"ret":false,"msg":"邀请码无效"})"), {QStringLiteral("邀请码无效")}},
        {"no ret", QStringLiteral(R"({"msg":"x"})"), {}},
        {"ret not a boolean", QStringLiteral(R"({"ret":"true","msg":"文字"})"), {QStringLiteral("文字")}},
        {"no reply", QString(), {QStringLiteral("网络错误，请重试")}},
    };
    // Running total for waitForRequest, which counts from the start of the test: the fourth case
    // waits for 4 requests.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty body makes the backend answer with text that does not parse as JSON, which the
        // screen reports as a network error.
        if (c.body.isEmpty())
            backend().answer(QStringLiteral("//auth/binding_ref"), QStringLiteral("not json"));
        else
            backend().answer(QStringLiteral("//auth/binding_ref"), c.body);
        a->bindInviteCode(QString());
        ++sent;
        // Checked straight after the call, so the overlay must go up together with the request and
        // not at some later moment.
        EXPECT_TRUE(coveredByWaiting(a));
        ASSERT_TRUE(waitForRequest(QStringLiteral("//auth/binding_ref"), sent));
        // The overlay goes and the message comes in one step: what shows now is all.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !coveredByWaiting(a); }, 10s));
        EXPECT_EQ(visibleMessages(a), c.messages);
        // Hides the boxes of this case, since visibleMessages would otherwise list them again in
        // the next one.
        for (QWidget* box : a->findChildren<MessageBoxViewController*>()) box->hide();
    }
    // The second parameter is the invite code. A null string must be sent as an empty value.
    EXPECT_EQ(queriesTo(QStringLiteral("//auth/binding_ref")).first().value(1).second, QString());
}

TEST_F(AccountScreens, CancelSendsNothingAndANewDialogIsEmpty) {
    UserInfo::shared().logintype = 1;
    quietStart();
    panel().showAccount();
    AccountViewController* a = panel().accountView();
    // Taken before the dialog opens, so a request posted by the cancel button would show up as a
    // higher number.
    const int pendingBefore = BackendRequest::pendingCount();
    click(a, "btn2");
    control<QLineEdit>(a->editboxViewController(), "txtEdit")->setText(QStringLiteral("abc"));
    click(a->editboxViewController(), "btnCancel");
    // A binding is under way from the moment it is posted: none is, and none covers the screen.
    EXPECT_EQ(BackendRequest::pendingCount(), pendingBefore);
    EXPECT_FALSE(coveredByWaiting(a));
    // The text typed before cancelling must not come back when the dialog is opened again.
    click(a, "btn2");
    EXPECT_EQ(control<QLineEdit>(a->editboxViewController(), "txtEdit")->text(), QString());
    EXPECT_TRUE(queriesTo(QStringLiteral("//auth/binding_ref")).isEmpty());
}

// --- Share -------------------------------------------------------------------------------

TEST_F(AccountScreens, ShareLinkQrAndClipboard) {
    struct Case {
        const char* name;
        qint64 logintype;
        QString shareurl;
        QString link;
    };
    // Without an account the shared address is used unchanged. With one, the invite code is
    // appended to it exactly as it is stored.
    const Case cases[] = {
        {"no account", 0, QStringLiteral("https://s.example/d"), QStringLiteral("https://s.example/d")},
        {"account", 1, QStringLiteral("https://s.example/d"), QStringLiteral("https://s.example/d?invitecode=ab&c")},
        {"query kept", 1, QStringLiteral("https://s.example/d?x=1"), QStringLiteral("https://s.example/d?x=1?invitecode=ab&c")},
    };
    quietStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The values are set before the screen is shown, because it builds its link, texts and
        // picture from them.
        UserInfo::shared().logintype = c.logintype;
        UserInfo::shared().invite_code = QStringLiteral("ab&c");
        UserInfo::shared().invite_day = 3;
        ConInfo::shared().shareurl = c.shareurl;
        panel().showShare();
        ShareViewController* s = panel().shareView();
        EXPECT_EQ(shown(s, "invitecode"), c.logintype >= 1);
        if (c.logintype >= 1) {
            EXPECT_EQ(text(s, "invitecode"), QStringLiteral("邀请码 ab&c"));
        }
        EXPECT_EQ(text(s, "tips"), c.logintype >= 1 ? QStringLiteral("凭邀请码注册会员") : QStringLiteral("免费下载"));
        EXPECT_EQ(text(s, "awardday"), QStringLiteral("获赠3天免费使用"));
        QLabel* qr = control<QLabel>(s, "qrcode");
        EXPECT_EQ(qr->size(), QSize(190, 190));
        // Decodes the picture on the label, so the test covers what a phone would read. The result
        // must be exactly one code that holds the link.
        EXPECT_EQ(QrDecoder::decode(qr->pixmap().toImage()), QStringList{c.link});
        const QRectF q = frame(s, "qrcode");
        EXPECT_EQ(frame(s, "tips").y(), q.y() - 10 - frame(s, "tips").height());
        EXPECT_EQ(frame(s, "awardday").y(), frame(s, "tips").y() - 10 - frame(s, "awardday").height());
        // Puts a known text on the clipboard, so that a click which copies nothing is noticed and
        // a link from the previous round cannot pass.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click(s, "lbCopyLink");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.link);
        EXPECT_TRUE(visibleMessages(s).contains(QStringLiteral("分享链接复制成功")));
        saveScreenshot(s, QStringLiteral("share-%1").arg(c.logintype));
        // Hides this round's message, so that the next round cannot pass on an old one.
        for (QWidget* box : s->findChildren<MessageBoxViewController*>()) box->hide();
    }
    // The back button depends on how the screen was opened: from the main screen it leads back
    // there, otherwise to the account screen.
    panel().showShareFromMain();
    click(panel().shareView(), "btnBack");
    EXPECT_EQ(panel().currentScreen(), panel().mainView());
    panel().showShare();
    click(panel().shareView(), "btnBack");
    EXPECT_EQ(panel().currentScreen(), panel().accountView());
}

// --- Rewards and notices -----------------------------------------------------------------

TEST_F(AccountScreens, RewardsWaitForTheFirstListThenShowRowsOrTheTip) {
    quietStart();
    backend().answer(QStringLiteral("//user/invite_log"),
                     QStringLiteral(R"([{"gift":5,"datetime":"2026-01-02"},{"gift":0,"datetime":"昨天 10:00"}])"));
    panel().showAward();
    InviteAwardViewController* r = panel().awardView();
    // Until the first reply arrives neither the table nor the tip may show, because the screen
    // cannot yet tell an empty list from a filled one.
    EXPECT_TRUE(coveredByWaiting(r));
    EXPECT_FALSE(shown(r, "tbView"));
    EXPECT_FALSE(shown(r, "lbTips"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !coveredByWaiting(r); }, 10s));
    auto* table = control<QTableWidget>(r, "tbView");
    EXPECT_TRUE(shown(r, "tbView"));
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->rowHeight(0), 110);
    // Row 1 is the odd one: a gift of 0 still gets a row, and its time is shown as the text that
    // came, without being read as a date.
    auto* row = qobject_cast<InviteAwardItemViewController*>(table->cellWidget(1, 0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->lbAwardDay->text(), QStringLiteral("奖励0天"));
    EXPECT_EQ(row->lbDatatime->text(), QStringLiteral("昨天 10:00"));
    EXPECT_EQ(row->lbAwardDay->x(), 20);
    // QRect::right() is x plus width minus 1, so adding 1 gives the true edge. An x of 200 and a
    // width of 140 give 339, and so an edge of 340.
    EXPECT_EQ(row->lbDatatime->geometry().right() + 1, 340);
    saveScreenshot(r, QStringLiteral("rewards"));

    // Stored rewards show at once; an empty fresh list gives the tip.
    backend().answer(QStringLiteral("//user/invite_log"), QStringLiteral("[]"));
    // Leaves the screen and comes back, which asks for the list again. The same view and table are
    // used, so the two rows stay visible until the empty reply replaces them with the tip.
    panel().showAccount();
    panel().showAward();
    EXPECT_FALSE(coveredByWaiting(r));
    EXPECT_EQ(table->rowCount(), 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown(r, "lbTips"); }, 10s));
    EXPECT_FALSE(shown(r, "tbView"));
    saveScreenshot(r, QStringLiteral("rewards-empty"));
}

TEST_F(AccountScreens, AListWithoutReplyUncoversTheScreenAndSaysSo) {
    quietStart();
    backend().answer(QStringLiteral("//user/invite_log"), QStringLiteral("not json"));
    panel().showAward();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !coveredByWaiting(panel().awardView()); }, 10s));
    // The comparison with a whole list also shows that a failed reply brings one message and not
    // several.
    EXPECT_EQ(visibleMessages(panel().awardView()), QStringList{QStringLiteral("网络错误，请重试")});
    backend().answer(QStringLiteral("//noticelist"), QStringLiteral("not json"));
    panel().showNews();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !coveredByWaiting(panel().newsinfoView()); }, 10s));
    EXPECT_EQ(visibleMessages(panel().newsinfoView()), QStringList{QStringLiteral("网络错误，请重试")});
}

TEST_F(AccountScreens, NoticesFirstShowWaitsAndClicksOpenTheDetailAgainAndAgain) {
    // Stored from an earlier run, not yet loaded.
    NewsInfo stored;
    stored.items.push_back(newsItem{QStringLiteral("旧公告"), QStringLiteral("old"), QStringLiteral("2025-01-01"), true, 1});
    NewsInfo::shared() = stored;
    NewsInfo::save();
    // Empties the list in memory while the saved copy stays, which is the state at the start of a
    // new run.
    NewsInfo::shared() = NewsInfo{};
    backend().answer(QStringLiteral("//noticelist"),
                     QStringLiteral(R"([{"id":1,"title":"旧公告","content":"old","datetime":"2025-01-01"},)"
                                    R"({"id":2,"title":"维护通知","content":"<b>今晚</b> 维护\n第二行","datetime":"2026-12-16"}])"));
    quietStart();
    panel().showNews();
    NewsInfoViewController* n = panel().newsinfoView();
    // A saved copy exists, yet the first showing waits for the server's list instead of showing
    // rows that may be out of date.
    EXPECT_TRUE(coveredByWaiting(n));
    EXPECT_FALSE(shown(n, "tbView"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !coveredByWaiting(n); }, 10s));
    auto* table = control<QTableWidget>(n, "tbView");
    ASSERT_EQ(table->rowCount(), 2);
    auto* row = qobject_cast<NewsInfoItemViewController*>(table->cellWidget(1, 0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->lbTitle->text(), QStringLiteral("维护通知"));
    EXPECT_EQ(row->lbDatatime->text(), QStringLiteral("2026-12-16"));
    saveScreenshot(n, QStringLiteral("notices"));
    // Reads the saved list back, so the flag noted here is the stored one and not just the one in
    // memory. Index 1 relies on the screen having saved both notices.
    NewsInfo::load();
    const bool readBefore = NewsInfo::shared().items[1].readed;

    // The second visit clicks the same row again. Code that reacted to a change of selection could
    // miss that, as the row may still be selected.
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        // visualRect gives viewport coordinates, so the click has to go to the viewport and not to
        // the table itself.
        const QRect cell = table->visualRect(table->model()->index(1, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        ASSERT_EQ(panel().currentScreen(), panel().newsdetailView());
        NewsInfoDetailViewController* d = panel().newsdetailView();
        EXPECT_EQ(text(d, "titleString"), QStringLiteral("维护通知"));
        // The tags must appear as plain characters and the line break must be kept: the content is
        // shown as text, not rendered as HTML.
        EXPECT_EQ(control<QPlainTextEdit>(d, "txtContent")->toPlainText(), QStringLiteral("<b>今晚</b> 维护\n第二行"));
        if (visit == 0) saveScreenshot(d, QStringLiteral("notice-detail"));
        click(d, "btnBack");
        ASSERT_EQ(panel().currentScreen(), n);
        EXPECT_FALSE(coveredByWaiting(n)) << "later showings show the held notices at once";
    }
    NewsInfo::load();
    // Opening the notice twice must leave its stored flag as it was.
    EXPECT_EQ(NewsInfo::shared().items[1].readed, readBefore);
}

// --- Download and about ------------------------------------------------------------------

TEST_F(AccountScreens, DownloadRowsOpenOnlyWebLinks) {
    ConInfo& info = ConInfo::shared();
    info.ios_downloadUrl = QStringLiteral("https://dl.example/ios");
    // Neither a web address nor an empty one: a row with another scheme must open nothing.
    info.android_downloadUrl = QStringLiteral("javascript:alert(1)");
    info.win_downloadUrl = QStringLiteral("http://dl.example/win.exe");
    info.mac_downloadUrl = QStringLiteral("https://dl.example/mac.dmg");
    info.downloadurl = QString();
    quietStart();
    panel().showDownload();
    DownloadViewController* d = panel().downloadView();
    // Clicks all five rows in order. The script address and the empty one are skipped, so three
    // addresses remain, in the order of their rows.
    for (const char* name : {"btnSelect1", "btnSelect2", "btnSelect3", "btnSelect4", "btnSelect5"}) click(d, name);
    EXPECT_EQ(opened_, (QStringList{QStringLiteral("https://dl.example/ios"), QStringLiteral("http://dl.example/win.exe"),
                                    QStringLiteral("https://dl.example/mac.dmg")}));
    EXPECT_EQ(frame(d, "btnSelect1").top(), 595 - frame(d, "btnSelect1").height());
    EXPECT_EQ(frame(d, "btnSelect2").y(), frame(d, "btnSelect1").y() - frame(d, "btnSelect2").height());
    EXPECT_EQ(frame(d, "next5").right(), 380);
    EXPECT_EQ(frame(d, "tb5").right(), frame(d, "next5").x());
    // QRectF::right() is exactly x plus width, so no correction by 1 is needed here, unlike with a
    // QRect.
    EXPECT_EQ(frame(d, "lb1").x(), frame(d, "img1").right() + 10);
    saveScreenshot(d, QStringLiteral("download"));
    click(d, "btnSetting");
    EXPECT_EQ(panel().currentScreen(), panel().settingView());
}

TEST_F(AccountScreens, AboutLinksMailAndUpdateCheck) {
    int checks = 0;
    // The checker is replaced by a counter, so pressing the button starts no real update check.
    SharedWindows::setUpdateChecker([&] { ++checks; });
    ConInfo& info = ConInfo::shared();
    info.facebook = QStringLiteral("https://fb.example/q");
    info.twitter = QStringLiteral("ftp://tw.example/q");
    info.contact_email = QStringLiteral("help@q.example");
    // This screen stands alone without the panel, so the test gives it its size and calls
    // ensureSetUp itself before using its controls.
    AboutViewController about;
    about.resize(400, 640);
    about.ensureSetUp();
    // Runs the rows directly by number. Just the web address and the mail row open something: the
    // ftp address is refused, and the rows without an address do nothing.
    for (int row = 1; row <= 7; ++row) about.onBtn(row);
    EXPECT_EQ(opened_, (QStringList{QStringLiteral("https://fb.example/q"), QStringLiteral("mailto:help@q.example")}));
    // Cleared so that the next comparison covers the two support links alone. These come from
    // their own functions and not from the contact address set above.
    opened_.clear();
    click(&about, "emailText");
    click(&about, "telegramText");
    EXPECT_EQ(opened_, (QStringList{supportMailLink(), supportMessengerLink()}));
    click(&about, "btnUpdate");
    EXPECT_EQ(checks, 1);
    saveScreenshot(&about, QStringLiteral("about"));
}

}  // namespace
