// The main screen's connect and stop and the server list, against the fake backend with the
// runtime's machine-touching services recorded.
#include "support/PanelBackend.h"
#include "support/PanelFixture.h"
#include "support/RuntimeFixtures.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/FlagImage.h"
#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/ServerListItemViewController.h"
#include "Quorrin/panel/ServerListViewController.h"
#include "Quorrin/panel/ServerPinger.h"
#include "Quorrin/panel/ShopViewController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/service/ConnectController.h"
#include "platform/UserDefaults.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

using testsupport::RecordingServices;
using testsupport::visibleMessages;
using RunState = MainViewController::RunState;

const QString kConnect = QStringLiteral("//connect/start_server_bymac");

// Builds a list entry with a fixed payload of 2. A delay of 0, the default, stands for "not
// measured": the row shows no text for it and a ping tick picks such a server.
serverItem server(const QString& name, const QString& info, const QString& area, const QString& ip, qint64 nodeclass,
                  qint64 delay = 0) {
    serverItem item;
    item.name = name;
    item.info = info;
    item.area = area;
    item.ip = ip;
    item.nodeclass = nodeclass;
    item.payload = 2;
    item.delay = delay;
    return item;
}

// A null pixmap on screen fails at once; otherwise it would equal a null expected image, and a
// control left without a picture would pass.
bool sameImage(const QPixmap& shown, const QPixmap& expected) {
    return !shown.isNull() && shown.toImage() == expected.toImage();
}
// QIcon takes its size in device-independent pixels, so the image's size is divided by its ratio:
// one of 200 × 100 pixels at ratio 2 is asked for as 100 × 50.
bool iconShows(const QPushButton* button, const QString& name) {
    const QPixmap expected = Images::named(name);
    return button->icon().pixmap(expected.size() / expected.devicePixelRatio()).toImage() == expected.toImage();
}

// The pings asked for, by address; each result handler kept so the test can answer it from
// a thread of its own, as the real pinger does.
class FakePinger : public ServerPinger {
public:
    // The handler is stored, not called, so no delay changes until the test answers. Addresses and
    // handlers are appended together under the lock, which keeps results[n] the answer to
    // pinged[n].
    bool ping(const QString& ip, Result result) override {
        std::lock_guard lock(mutex);
        pinged << ip;
        results.push_back(std::move(result));
        return true;
    }
    std::mutex mutex;
    QStringList pinged;
    std::vector<Result> results;
};

// Puts a panel with a stored account and three servers on a fake backend, and records what the
// runtime would do to the machine. The recorder, the alert presenter and the shared windows are
// process-wide, so the former recorder and presenter are kept and put back, and the windows are
// reset before and after each test.
class MainScreen : public testsupport::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        testsupport::layOutResources();
        backend_ = std::make_unique<testsupport::PanelBackend>();
        // The on-show re-login must not replace the account and list the test set up.
        for (const char* endpoint : {"//auth/login_bydevice", "//auth/login_byemail", "//auth/login_byphone"}) {
            backend().neverAnswer(QString::fromLatin1(endpoint));
        }
        // Shared ownership lets the runtime and the fixture hold the same recorder: what the
        // runtime asks for shows up in calls(), and a test can change portsFree between attempts.
        services_ = std::make_shared<RecordingServices>();
        previousServices_ = RuntimeServices::install(services_);
        // Title and text are joined with a slash, as in "提示/网络错误，请重试", so one comparison checks
        // both.
        previousAlert_ = setNetworkAlertPresenter(
            [this](const QString& title, const QString& text) { alerts_ << title + QLatin1Char('/') + text; });
        SharedWindows::resetForTesting();
        // Messages sent through the shared windows are passed to the panel's message box, where
        // visibleMessages() can find them. The other callback does nothing.
        SharedWindows::setPanel({[] {}, [](const QString& m) { PannelWindowController::shared().showMessageBox(m); }});
        menu_ = std::make_unique<MenuController>();
        // The profile list is process-wide: start from an empty one.
        V2rayServer::removeAllProfiles();

        UserInfo& user = UserInfo::shared();
        user.uuid = QStringLiteral("5d1c7e9a-0b2f-4c31-9a8e-7f6d5c4b3a21");
        user.deviceid = QStringLiteral("device-1");
        user.logintype = 1;
        user.userclass = 1;
        user.selectindex = 0;
        // The classes 1, 2 and 0 lie at, above and below the user's class of 1. The second server
        // therefore leads to the shop until a test raises the class, and the other two can be
        // chosen right away.
        ServerInfo::shared().items = {
            server(QStringLiteral("东京 01"), QStringLiteral("低延迟 · 1Gbps"), QStringLiteral("jp"),
                   QStringLiteral("10.0.0.1"), 1),
            server(QStringLiteral("新加坡 VIP"), QString(), QStringLiteral("sg"), QStringLiteral("10.0.0.2"), 2),
            server(QStringLiteral("香港"), QString(), QStringLiteral("hk"), QStringLiteral("10.0.0.3"), 0),
        };
        ConInfo::shared().mainurl = QStringLiteral("http://example.org/");
        // Saved as well as set, because showing the main screen reads the account back from the
        // store; a value held in memory alone could be lost there.
        UserInfo::save();
        ServerInfo::save();
        ConInfo::save();
    }
    // The base class is torn down while the menu, the recorder and the backend still exist, so
    // anything it closes can still reach them. The process-wide hooks are put back after the menu
    // has gone, and the backend goes last.
    void TearDown() override {
        V2rayServer::removeAllProfiles();
        PanelFixture::TearDown();
        menu_.reset();
        SharedWindows::resetForTesting();
        setNetworkAlertPresenter(previousAlert_);
        RuntimeServices::install(previousServices_);
        ServerPinger::install(nullptr);
        backend_.reset();
    }

    testsupport::PanelBackend& backend() { return *backend_; }
    QStringList& calls() { return services_->calls; }
    MenuController& menu() { return *menu_; }

    // Each call is a fresh show of the main screen: it refreshes the chosen server and sends the
    // quiet sign-in again. The same view is reused, so pointers to its controls stay good across
    // calls.
    MainViewController* showMain() {
        panel().show();
        panel().showMain();
        return panel().mainView();
    }
    // Finds a control by its object name. A missing one is recorded as a failure with that name;
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
    template <class T = QWidget>
    static T* control(QWidget* screen, const char* name) {
        T* found = screen->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void click(QWidget* screen, const char* name) { QTest::mouseClick(control(screen, name), Qt::LeftButton); }
    // The scripted reply stays in force, so one call serves several attempts, as when a test
    // connects twice in a loop.
    void answerConnect(const nlohmann::json& reply) {
        backend().fake().script(kConnect.toStdString(), testsupport::FakeBackend::Script::json(reply));
    }
    // Presses Connect and waits until the attempt has ended (the screen left "connecting").
    bool connectAndWait(MainViewController* main) {
        // The click sets the state to "connect" before it returns, so the wait cannot end on the
        // state from before the press. True means that the attempt ended within 60 s, not that it
        // succeeded: callers check which end it was.
        click(main, "normalBtn");
        return QTest::qWaitFor([&] { return main->mState != RunState::connect; }, 60000);
    }
    // A complete reply that leads to a connection. Tests derive the faulty ones from it, for
    // instance by erasing "msg", which turns success into an alert.
    static nlohmann::json accepted(const char* type, const char* security, qint64 port = 10086,
                                   const char* passwd = "") {
        return {{"ret", true},  {"msg", "ok"},          {"type", type},    {"ip", "127.0.0.1"},
                {"port", port}, {"security", security}, {"passwd", passwd}};
    }
    ConnectController& connection() { return panel().connectController(); }
    // Runs the event loop until every backend request that can still complete has done so.
    static bool settle() {
        // The extra pass through the event loop lets work queued by the last reply run before the
        // caller looks. False means that requests were still pending after 10 s.
        const bool idle = testsupport::waitUntil([] { return BackendRequest::pendingCount() == 0; }, 10s);
        QCoreApplication::processEvents();
        return idle;
    }
    // The state, the three buttons and the selector's picture must agree, so a half-finished
    // change of state is caught. isHidden() reads a button's own setting, while isVisible() would
    // also depend on its parents.
    bool connectedOnScreen(MainViewController* main) {
        return main->mState == RunState::connected && !control(main, "stopBtn")->isHidden() &&
               control(main, "normalBtn")->isHidden() && control(main, "connectBtn")->isHidden() &&
               iconShows(control<QPushButton>(main, "selectBtn"), QStringLiteral("btn_select2"));
    }
    bool normalOnScreen(MainViewController* main) {
        return main->mState == RunState::normal && !control(main, "normalBtn")->isHidden() &&
               control(main, "stopBtn")->isHidden() && control(main, "connectBtn")->isHidden() &&
               iconShows(control<QPushButton>(main, "selectBtn"), QStringLiteral("btn_select"));
    }

    std::unique_ptr<testsupport::PanelBackend> backend_;
    std::shared_ptr<RecordingServices> services_;
    std::shared_ptr<RuntimeServices> previousServices_;
    NetworkAlertPresenter previousAlert_;
    std::unique_ptr<MenuController> menu_;
    // Collected over the whole test; a test that makes several attempts clears the list before
    // each one.
    QStringList alerts_;
};

// ---- the chosen server ----------------------------------------------------------------------

TEST_F(MainScreen, ShowsTheChosenServerWithFlagNameInfoAndBadge) {
    MainViewController* main = showMain();
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(panel().currentScreen(), main);
    auto* flag = control<QLabel>(main, "flagSelect");
    auto* title = control<QLabel>(main, "nodeTitle");
    auto* info = control<QLabel>(main, "nodeInfo");
    auto* level = control<QLabel>(main, "nodeLevel");
    auto* select = control<QPushButton>(main, "selectBtn");
    EXPECT_EQ(title->text(), QStringLiteral("东京 01"));
    EXPECT_EQ(info->text(), QStringLiteral("低延迟 · 1Gbps"));
    EXPECT_FALSE(info->isHidden());
    EXPECT_TRUE(sameImage(flag->pixmap(), panel::flagImage(QStringLiteral("jp"))));
    EXPECT_TRUE(sameImage(level->pixmap(), Images::named(QStringLiteral("list_vip"))));
    EXPECT_TRUE(control(main, "expireTips")->isHidden());
    EXPECT_TRUE(normalOnScreen(main));

    // The layout's numbers: the selector centred at y 100, the flag 25 in and centred on its
    // 73-point height, title over info beside it, the pair centred on the flag.
    const QRectF sel = panel::bottomLeftFrame(select);
    // The panel is 400 wide, so a selector 300 wide starts at x 50. Frames here are measured from
    // the bottom-left corner, with y growing upwards.
    EXPECT_EQ(sel.topLeft(), QPointF((400 - sel.width()) / 2, 100));
    const QRectF f = panel::bottomLeftFrame(flag);
    EXPECT_EQ(f.x(), sel.x() + 25);
    // A flag 33 high sits at 100 + (73 - 33) / 2 = 120. The tolerance of 0.5 is there because
    // widgets are placed on whole pixels while the formula can end in a half.
    EXPECT_NEAR(f.y(), 100 + (73 - f.height()) / 2, 0.5);
    const QRectF i = panel::bottomLeftFrame(info);
    const QRectF t = panel::bottomLeftFrame(title);
    EXPECT_EQ(t.x(), f.x() + f.width() + 10);
    EXPECT_EQ(i.x(), t.x());
    // With the flag at 120 and 33 high, an info line of 14 and a title of 17 leave 2 to share: the
    // info starts at 121 and the title on top of it at 135.
    EXPECT_NEAR(i.y(), f.y() + (f.height() - i.height() - t.height()) / 2, 0.5);
    EXPECT_EQ(t.y(), i.y() + i.height());
    const QRectF l = panel::bottomLeftFrame(level);
    EXPECT_EQ(l.x(), t.x() + t.width());
    // The badge's bottom edge lies at half the title's height, so it starts right after the text
    // and rises above its middle.
    EXPECT_NEAR(l.y(), t.y() + t.height() / 2, 0.5);
    for (const char* name : {"normalBtn", "stopBtn", "connectBtn"}) {
        const QRectF b = panel::bottomLeftFrame(control(main, name));
        // The button's bottom edge is one button height above the centred position: a button 100
        // high would be centred at 270 and stands at 370, reaching up to 470.
        EXPECT_EQ(b.topLeft(), QPointF((400 - b.width()) / 2, (640 - b.height()) / 2 + b.height())) << name;
    }
    const QRectF tip = panel::bottomLeftFrame(control(main, "expireTips"));
    // In bottom-left terms this is the top edge of the 640-high panel: a tip 40 high starts at
    // 600.
    EXPECT_EQ(tip.topLeft(), QPointF(0, 640 - tip.height()));
    testsupport::PanelFixture::saveScreenshot(&panel(), QStringLiteral("main-normal"));

    // A free server without info: one line centred on the flag, the free badge; and the
    // expiry tip for an expired account.
    UserInfo::shared().selectindex = 2;
    UserInfo::shared().expire = true;
    // Stored, as a choice is: the on-show re-login reads the account back.
    UserInfo::save();
    panel().showMain();
    EXPECT_EQ(title->text(), QStringLiteral("香港"));
    EXPECT_TRUE(info->isHidden());
    // The frame f still comes from the first server's flag, so this check counts on both flags
    // having the same height and place.
    EXPECT_NEAR(panel::bottomLeftFrame(title).y(), f.y() + (f.height() - title->height()) / 2.0, 0.5);
    EXPECT_TRUE(sameImage(level->pixmap(), Images::named(QStringLiteral("list_free"))));
    EXPECT_TRUE(sameImage(flag->pixmap(), panel::flagImage(QStringLiteral("hk"))));
    EXPECT_FALSE(control(main, "expireTips")->isHidden());
}

// ---- connect ---------------------------------------------------------------------------------

TEST_F(MainScreen, ConnectRequestCarriesTheSevenParameters) {
    MainViewController* main = showMain();
    // Held back so that the attempt stays in its connecting state while the query and the
    // animation are examined.
    backend().holdBack(kConnect);
    click(main, "normalBtn");
    EXPECT_EQ(main->mState, RunState::connect);
    ASSERT_TRUE(testsupport::waitUntil([&] { return backend().count(kConnect) == 1; }, 10s));
    // The whole list is compared, so a missing, additional or reordered parameter fails. The
    // address and area come from the server at index 0, the ids and the login type from the stored
    // user.
    const QList<QPair<QString, QString>> expected = {
        {"deviceid", "device-1"}, {"ip", "10.0.0.1"}, {"logintype", "1"},
        {"nodearea", "jp"},       {"type", "mac"},    {"uuid", "5d1c7e9a-0b2f-4c31-9a8e-7f6d5c4b3a21"},
        {"version", "1.0.0"}};
    EXPECT_EQ(backend().queriesTo(kConnect).first(), expected);

    // The animation: frame 1 shown, a 0.5 s repeating timer, frames 2, 3, 1.
    auto* animated = control<QPushButton>(main, "connectBtn");
    EXPECT_FALSE(animated->isHidden());
    EXPECT_TRUE(control(main, "normalBtn")->isHidden());
    EXPECT_TRUE(iconShows(animated, QStringLiteral("btn_connect1")));
    QTimer* timer = main->findChild<QTimer*>(QStringLiteral("connectTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_FALSE(timer->isSingleShot());
    // The timer's step is called directly instead of waiting 1.5 s. The event loop does not run
    // between the calls, so the timer cannot slip in a step of its own. After frame 3 the count
    // wraps to 1.
    for (const int frame : {2, 3, 1}) {
        main->connectTimeEvent();
        EXPECT_EQ(main->connectIndex, frame);
        EXPECT_TRUE(iconShows(animated, QStringLiteral("btn_connect%1").arg(frame))) << frame;
    }
}

// How the screen shows each end of an attempt; the whole reply table runs against the
// connect controller in its unit test.
TEST_F(MainScreen, EachEndOfAnAttemptOnScreen) {
    struct Case {
        const char* name;
        testsupport::FakeBackend::Script reply;
        // What the recorder reports about the local ports. False lets the backend accept the
        // connect but makes the start of the core fail.
        bool portsFree;
        // What follows.
        bool connected;
        QStringList messages;
        QStringList alerts;
        // True also for a failed core start, because the proxy settings are backed up before the
        // start is tried. A refused, faulty or absent reply ends the attempt earlier, with no
        // backup.
        bool backupMade;
    };
    using Script = testsupport::FakeBackend::Script;
    // Accepted by its "ret" but without a message text: the attempt must end as a failure, and the
    // user hears of it through the alert, not the panel's message box.
    nlohmann::json noMsg = accepted("ws", "none");
    noMsg.erase("msg");
    const std::vector<Case> cases = {
        {"connected", Script::json(accepted("tls", "none")), true, true, {}, {}, true},
        {"refused", Script::json({{"ret", false}, {"msg", "套餐已到期"}}), true, false, {"套餐已到期"}, {}, false},
        {"msg missing", Script::json(noMsg), true, false, {}, {"提示/网络错误，请重试"}, false},
        {"no reply", Script::closed(), true, false, {"网络错误，请重试"}, {}, false},
        {"core start fails", Script::json(accepted("ws", "none")), false, false, {"端口冲突"}, {}, true},
    };
    MainViewController* main = showMain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend().fake().script(kConnect.toStdString(), c.reply);
        services_->portsFree = c.portsFree;
        calls().clear();
        alerts_.clear();
        // Covers both kinds of end; the checks below then compare the buttons, the runtime's flag,
        // the messages and the recorded calls with the row.
        ASSERT_TRUE(connectAndWait(main));

        EXPECT_EQ(c.connected ? connectedOnScreen(main) : normalOnScreen(main), true);
        EXPECT_FALSE(main->findChild<QTimer*>(QStringLiteral("connectTimer"))->isActive());
        EXPECT_EQ(menu().v2rayCodeRunning, c.connected);
        EXPECT_EQ(visibleMessages(main), c.messages);
        EXPECT_EQ(alerts_, c.alerts);
        // The runtime's steps: the backup first, then the core start with its agent file.
        const qsizetype backup = calls().indexOf(QStringLiteral("proxy backup [] []"));
        // indexOf gives -1 when no backup was made, so the comparison turns the log into the yes
        // or no that the table holds.
        EXPECT_EQ(backup >= 0, c.backupMade) << calls().join(u',').toStdString();
        if (c.backupMade) {
            EXPECT_EQ(backup, 0);
            // Also fails when the agent file was never written, since -1 is not above 0. The row
            // with the failed start passes here too: its file is written although the core does
            // not start.
            EXPECT_GT(calls().indexOf(QStringLiteral("writeLaunchAgentPlist")), backup);
        }
        EXPECT_EQ(calls().contains(QStringLiteral("startCore")), c.connected);
        // Back to the start for the next case.
        for (MessageBoxViewController* box : panel().findChildren<MessageBoxViewController*>()) box->hide();
        main->onStopBtnClick();
    }
}

// The panel's Stop, and the tray's "Turn v2ray-core Off" (with "v2rayTurnOn" stored), are the
// user's stop of the panel's connection alike.
TEST_F(MainScreen, StopStopsTheCoreThenRestoresTheProxy) {
    MainViewController* main = showMain();
    answerConnect(accepted("ws", "none"));
    struct Way {
        const char* name;
        std::function<void()> stop;
    };
    const Way ways[] = {
        {"the panel's Stop", [main] { click(main, "stopBtn"); }},
        {"Turn v2ray-core Off",
         [this] {
             // With the flag stored as true, start() is the call that turns the running core off.
             // The flag is needed for that one call and removed right after, so later steps do not
             // find it.
             UserDefaults::standard().setBool(keyText(SettingsKey::v2rayTurnOn), true);
             menu().start();
             UserDefaults::standard().remove(keyText(SettingsKey::v2rayTurnOn));
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Each way of stopping needs a connection of its own, since the round before ended with
        // the core stopped.
        ASSERT_TRUE(connectAndWait(main));
        ASSERT_TRUE(connectedOnScreen(main));
        testsupport::PanelFixture::saveScreenshot(&panel(), QStringLiteral("main-connected"));

        // Showing the screen again keeps Stop while the core runs.
        panel().showMain();
        EXPECT_TRUE(connectedOnScreen(main));

        // Drops the calls made by the connect, so that the exact comparison below sees the stop
        // alone.
        calls().clear();
        way.stop();
        // The screen shows the stop at once; the stop itself is a step of the runtime's queue.
        EXPECT_FALSE(menu().v2rayCodeRunning);
        EXPECT_TRUE(normalOnScreen(main));
        ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
        // Compared as a whole list: the core is stopped before the proxy settings are restored,
        // and the stop does nothing else.
        EXPECT_EQ(calls(), (QStringList{QStringLiteral("stopCore"), QStringLiteral("proxy restore [] []")}));
        EXPECT_FALSE(menu().v2rayCodeRunning);
        EXPECT_FALSE(menu().v2rayCoreRunning());
        EXPECT_TRUE(normalOnScreen(main));
    }

    // With nothing running, the animated button only resets the buttons.
    backend().holdBack(kConnect);
    // The held reply keeps the attempt connecting, which is when the animated button is on show
    // and can be pressed.
    click(main, "normalBtn");
    calls().clear();
    click(main, "connectBtn");
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_TRUE(normalOnScreen(main));
    EXPECT_FALSE(main->findChild<QTimer*>(QStringLiteral("connectTimer"))->isActive());
}

TEST_F(MainScreen, ACancelledConnectNeverConnectsLater) {
    MainViewController* main = showMain();
    backend().holdBack(kConnect);
    click(main, "normalBtn");
    ASSERT_TRUE(testsupport::waitUntil([&] { return backend().count(kConnect) == 1; }, 10s));
    click(main, "connectBtn");
    EXPECT_TRUE(normalOnScreen(main));
    EXPECT_FALSE(connection().connecting());
    // The held reply goes out now; whatever can still arrive has arrived once settled.
    backend().release();
    ASSERT_TRUE(settle());
    // An empty log means that not even the backup was made. The profile list, emptied in SetUp,
    // has to stay empty for the same reason: a late reply must not store a server.
    EXPECT_TRUE(calls().isEmpty()) << calls().join(u',').toStdString();
    EXPECT_TRUE(V2rayServer::profiles().empty());
    EXPECT_TRUE(normalOnScreen(main));
    EXPECT_FALSE(menu().v2rayCodeRunning);

    // A superseded attempt: only the newest reply counts.
    answerConnect(accepted("ws", "none"));
    click(main, "normalBtn");
    // Each attempt gets a higher number than the one before. The second request is made without
    // cancelling the first, so the number is what tells the newest attempt from the one it
    // replaced.
    const quint64 first = connection().attempt();
    main->requestConnect();
    EXPECT_GT(connection().attempt(), first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != RunState::connect; }, 60000));
    ASSERT_TRUE(settle());
    // Two attempts were started but one backup was made, so just one of them went on to connect.
    EXPECT_EQ(calls().count(QStringLiteral("proxy backup [] []")), 1);
    EXPECT_TRUE(connectedOnScreen(main));
}

// Signing out while a connect waits for its reply: the reply, when it comes, neither connects
// nor leaves a message for the next account.
TEST_F(MainScreen, ASignOutDropsTheConnectStillAwaitingItsReply) {
    MainViewController* main = showMain();
    // The delay of 30 s is longer than the 10 s waits below, so within the test the reply can only
    // come through release(), after the sign-out.
    backend().fake().script(kConnect.toStdString(),
                            testsupport::FakeBackend::Script::delayed(30s, accepted("ws", "none")));
    click(main, "normalBtn");
    ASSERT_TRUE(testsupport::waitUntil([&] { return backend().count(kConnect) == 1; }, 10s));
    // Attached once the request is out, so it counts ends from here on. The sign-out drops the
    // attempt silently: a signal would let the screen report an end to the next user.
    QSignalSpy ends(&connection(), &ConnectController::finished);
    panel().showSetting();
    click(panel().settingView(), "btnLogout");
    backend().release();
    ASSERT_TRUE(settle());
    EXPECT_EQ(ends.count(), 0);
    EXPECT_TRUE(calls().isEmpty()) << calls().join(u',').toStdString();
    EXPECT_FALSE(menu().v2rayCodeRunning);
    EXPECT_FALSE(connection().connecting());

    // The visit after the sign-out is where a leftover would show, either as a button still
    // animated or as a message meant for the former account.
    panel().showMain();
    EXPECT_TRUE(normalOnScreen(main));
    EXPECT_TRUE(visibleMessages(main).isEmpty()) << visibleMessages(main).join(u',').toStdString();
}

// Leaving the screen and coming back while the reply is awaited keeps the attempt on show: it
// may still start the core.
TEST_F(MainScreen, AnAttemptUnderWaySurvivesShowingTheScreenAgain) {
    MainViewController* main = showMain();
    backend().fake().script(kConnect.toStdString(),
                            testsupport::FakeBackend::Script::delayed(30s, accepted("ws", "none")));
    click(main, "normalBtn");
    ASSERT_TRUE(testsupport::waitUntil([&] { return backend().count(kConnect) == 1; }, 10s));
    // Coming back refreshes the whole screen and signs in again. The refresh has to respect an
    // attempt under way: resetting the buttons would show Connect while the reply could still
    // start the core.
    panel().showServerList();
    panel().showMain();
    EXPECT_EQ(main->mState, RunState::connect);
    EXPECT_FALSE(control(main, "connectBtn")->isHidden());
    EXPECT_TRUE(control(main, "normalBtn")->isHidden());
    EXPECT_TRUE(main->findChild<QTimer*>(QStringLiteral("connectTimer"))->isActive());

    backend().release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != RunState::connect; }, 60000));
    EXPECT_TRUE(connectedOnScreen(main));
}

TEST_F(MainScreen, NoServerAtTheChosenIndexEndsTheAttempt) {
    MainViewController* main = showMain();
    // One past the end of the three servers. It is set in memory alone, which is enough because
    // the screen is not shown again before the click.
    UserInfo::shared().selectindex = 3;
    // The sign-in sent by the show may still be pending, so the count is compared with its value
    // before the click and not with zero.
    const int pending = BackendRequest::pendingCount();
    click(main, "normalBtn");
    // No wait is needed: without a server the attempt ends inside the click, before any request is
    // made.
    EXPECT_TRUE(normalOnScreen(main));
    EXPECT_EQ(visibleMessages(main), QStringList{QStringLiteral("启动失败")});
    // A request would be under way from the moment it was sent.
    EXPECT_EQ(BackendRequest::pendingCount(), pending);
    EXPECT_FALSE(connection().connecting());
}

// Every show of the screen signs in again quietly, with the stored account or by device;
// the reply is not awaited.
TEST_F(MainScreen, EveryShowSignsInQuietlyAgain) {
    const QString byDevice = QStringLiteral("//auth/login_bydevice");
    const QString byEmail = QStringLiteral("//auth/login_byemail");
    showMain();
    ASSERT_TRUE(testsupport::waitUntil([&] { return backend().count(byDevice) >= 1; }, 10s));
    // Without a stored login name the sign-in carries just the device and the user's id. The list
    // is compared whole, so an empty email or password parameter would fail.
    const testsupport::PanelBackend::Query deviceQuery = {{"device_id", "device-1"},
                                                          {"uuid", "5d1c7e9a-0b2f-4c31-9a8e-7f6d5c4b3a21"}};
    EXPECT_EQ(backend().queriesTo(byDevice).last(), deviceQuery);

    UserInfo& user = UserInfo::shared();
    // The field named phone holds an e-mail address here, and the sign-in then goes to the e-mail
    // endpoint with it as "email".
    user.phone = QStringLiteral("reader@example.com");
    // A plus sign and a space are easily mixed up in a query string, so the password shows that
    // both are encoded and arrive unchanged.
    user.passwd = QStringLiteral("pa+ss word");
    UserInfo::save();
    // The list is shown in between so that each round really leaves the main screen. The e-mail
    // endpoint was unused before, so its count must equal the round: 1, then 2.
    for (int show = 1; show <= 2; ++show) {
        SCOPED_TRACE(show);
        panel().showServerList();
        panel().showMain();
        ASSERT_TRUE(testsupport::waitUntil([&] { return backend().count(byEmail) == show; }, 10s));
    }
    const testsupport::PanelBackend::Query accountQuery = {{"device_id", "device-1"},
                                                           {"email", "reader@example.com"},
                                                           {"passwd", "pa+ss word"},
                                                           {"uuid", "5d1c7e9a-0b2f-4c31-9a8e-7f6d5c4b3a21"}};
    EXPECT_EQ(backend().queriesTo(byEmail).last(), accountQuery);
}

// ---- the server list ---------------------------------------------------------------------------

class ServerList : public MainScreen {
protected:
    // Opens the list through the selector on the main screen, as a user does, so that the button's
    // wiring is tested along with the list.
    ServerListViewController* openList() {
        MainViewController* main = showMain();
        click(main, "selectBtn");
        return panel().serverlistView();
    }
    // The click goes to the viewport because a Qt item view takes its mouse input there, and
    // visualItemRect() gives the row's place in the viewport's coordinates.
    static void clickRow(ServerListViewController* list, int row) {
        QListWidget* table = list->serverList();
        const QRect rect = table->visualItemRect(table->item(row));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static ServerListItemViewController* rowView(ServerListViewController* list, int row) {
        return qobject_cast<ServerListItemViewController*>(
            list->serverList()->itemWidget(list->serverList()->item(row)));
    }
    // Looks at each row, not just the chosen one, so a mark left behind on the former choice
    // fails. An empty list would pass, which is why the number of rows is checked before the first
    // use.
    bool selectedIs(ServerListViewController* list, int chosen) {
        for (int row = 0; row < list->serverList()->count(); ++row) {
            const QString mark = row == chosen ? QStringLiteral("btn_checked") : QStringLiteral("btn_uncheck");
            if (!sameImage(rowView(list, row)->imgSelect->pixmap(), Images::named(mark))) return false;
        }
        return true;
    }
};

// The steps build on each other: the choice, the recorded calls and the number of connect requests
// carry over, so a step added in the middle changes what the later ones find.
TEST_F(ServerList, ServerChoiceTable) {
    ServerListViewController* list = openList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(panel().currentScreen(), list);
    ASSERT_EQ(list->serverList()->count(), 3);
    EXPECT_TRUE(selectedIs(list, 0));
    testsupport::PanelFixture::saveScreenshot(&panel(), QStringLiteral("server-list"));

    // A class above the user's: the shop, at once; nothing chosen.
    clickRow(list, 1);
    EXPECT_EQ(panel().currentScreen(), panel().shopView());
    EXPECT_EQ(UserInfo::shared().selectindex, 0);

    // The row already chosen, twice: each time the main screen 0.1 s later, no reconnect.
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        panel().showServerList();
        clickRow(list, 0);
        // Right after the click the list is still on show, with the choice already marked; the
        // main screen follows from a timer. That makes the wait necessary, and skipping it would
        // miss a reconnect made on the return.
        EXPECT_EQ(panel().currentScreen(), list);
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel().currentScreen() == panel().mainView(); }, 2000));
    }
    EXPECT_EQ(UserInfo::shared().selectindex, 0);
    EXPECT_EQ(backend().count(kConnect), 0);

    // Another row while nothing runs: chosen, main screen, no connect.
    panel().showServerList();
    // The third server's class is 0, below the user's 1, so it may be chosen without a visit to
    // the shop.
    clickRow(list, 2);
    EXPECT_EQ(UserInfo::shared().selectindex, 2);
    EXPECT_TRUE(selectedIs(list, 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel().currentScreen() == panel().mainView(); }, 2000));
    EXPECT_EQ(control<QLabel>(panel().mainView(), "nodeTitle")->text(), QStringLiteral("香港"));
    // The return has run to its end: a reconnect would have sent its request by now.
    EXPECT_FALSE(connection().connecting());
    EXPECT_EQ(panel().mainView()->mState, RunState::normal);
    EXPECT_TRUE(calls().isEmpty());

    // Connected, then another row: stop, restore, a new connect for the new server.
    MainViewController* main = panel().mainView();
    // Puts the first server back without a click, so that the next choice, row 1, is a change. It
    // is saved because the list and the main screen are shown again before the connect is over.
    UserInfo::shared().selectindex = 0;
    UserInfo::save();
    answerConnect(accepted("ws", "none"));
    ASSERT_TRUE(connectAndWait(main));
    ASSERT_TRUE(connectedOnScreen(main));
    calls().clear();
    UserInfo::shared().userclass = 2;  // now the VIP server may be chosen
    UserInfo::save();
    panel().showServerList();
    clickRow(list, 1);
    EXPECT_EQ(UserInfo::shared().selectindex, 1);
    // The first request belongs to the connect above and the second to the reconnect, which is
    // sent after the delayed return to the main screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend().count(kConnect) == 2; }, 10000));
    EXPECT_EQ(panel().currentScreen(), main);
    ASSERT_GE(calls().size(), 2);
    // Just the first two calls are compared, since the new connect may already have added its own
    // behind them. The size check before keeps a short log from being read as a wrong order.
    EXPECT_EQ(calls().mid(0, 2), (QStringList{QStringLiteral("stopCore"), QStringLiteral("proxy restore [] []")}));
    const auto query = backend().queriesTo(kConnect).last();
    EXPECT_TRUE(query.contains({QStringLiteral("ip"), QStringLiteral("10.0.0.2")}));
    EXPECT_TRUE(query.contains({QStringLiteral("nodearea"), QStringLiteral("sg")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != RunState::connect; }, 60000));
    EXPECT_TRUE(connectedOnScreen(main));
    // The profile carries the new server's name as its remark, so the reconnect used the row that
    // was clicked and not the server of the first connection.
    EXPECT_EQ(V2rayServer::profiles().at(0)->remark, QStringLiteral("新加坡 VIP"));

    // The choice is stored.
    UserInfo::shared() = UserInfo{};
    UserInfo::load();
    EXPECT_EQ(UserInfo::shared().selectindex, 1);
}

TEST_F(ServerList, RowFillAndLayout) {
    struct Case {
        const char* name;
        serverItem item;
        // The row's place and the length of the list. Together they tell whether it is the last
        // row, which has no separating line: row 0 of 1 and row 2 of 3 hide it, row 0 of 3 shows
        // it.
        int row, count;
        bool chosen;
        QString delay;
        const char* badge;
        bool lineHidden;
    };
    // The rows cover the limits of each rule: a delay of 37 gives "37 ms" while 0 and -5 give no
    // text, and class 1 gets the paid badge while 0 and -1 get the free one.
    const std::vector<Case> cases = {
        {"with info, measured, last row", server("东京 01", "低延迟 · 1Gbps", "jp", "10.0.0.1", 1, 37), 0, 1, true,
         QStringLiteral("37 ms"), "list_vip", true},
        {"no info, not measured, first of three", server("香港", "", "hk", "10.0.0.3", 0, 0), 0, 3, false, QString(),
         "list_free", false},
        {"negative class, last of three", server("首尔", "", "kr", "10.0.0.4", -1, -5), 2, 3, false, QString(),
         "list_free", true},
    };
    // Bottom-left frames in the row's 400 × 50.
    const auto frame = [](const QWidget* w) {
        return QRectF(w->x(), 50 - w->y() - w->height(), w->width(), w->height());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serverItem item = c.item;
        // Differs from the 2 that server() fills in, so the load picture must come from the item
        // and cannot be a fixed one.
        item.payload = 3;
        ServerListItemViewController row;
        row.fill(item, c.row, c.count, c.chosen);
        EXPECT_EQ(row.itemName->text(), item.name);
        EXPECT_EQ(row.itemDelay->text(), c.delay);
        EXPECT_TRUE(sameImage(row.nodeType->pixmap(), Images::named(QString::fromLatin1(c.badge))));
        EXPECT_TRUE(sameImage(row.imgPayload->pixmap(), Images::named(QStringLiteral("list_payload_3"))));
        EXPECT_TRUE(sameImage(row.imgSelect->pixmap(),
                              Images::named(c.chosen ? QStringLiteral("btn_checked") : QStringLiteral("btn_uncheck"))));
        EXPECT_TRUE(sameImage(row.imgFlag->pixmap(), panel::flagImage(item.area)));
        EXPECT_EQ(row.imgLine->isHidden(), c.lineHidden);
        EXPECT_EQ(row.itemInfo->isHidden(), item.info.isEmpty());

        const QRectF flag = frame(row.imgFlag);
        EXPECT_EQ(flag.x(), 20);
        EXPECT_NEAR(flag.y(), (50 - flag.height()) / 2, 0.5);
        const QRectF name = frame(row.itemName);
        // The name follows the flag with a gap of 10: a flag 36 wide, starting at 20, puts it at
        // 66.
        EXPECT_EQ(name.x(), 20 + flag.width() + 10);
        if (item.info.isEmpty()) {
            EXPECT_NEAR(name.y(), (50 - name.height()) / 2, 0.5);
        } else {
            const QRectF info = frame(row.itemInfo);
            EXPECT_EQ(info.x(), name.x());
            // The two lines are centred as a pair. With an info of 14 and a name of 17 the rest is
            // 19 and the start 9.5, a half that the tolerance allows for whole-pixel placing.
            EXPECT_NEAR(info.y(), (50 - info.height() - name.height()) / 2, 0.5);
            EXPECT_EQ(name.y(), info.y() + info.height());
        }
        const QRectF badge = frame(row.nodeType);
        EXPECT_EQ(badge.x(), name.x() + name.width());
        // Compares upper edges: the badge hangs from the top of the name, whatever the two heights
        // are.
        EXPECT_EQ(badge.y() + badge.height(), name.y() + name.height());
        const QRectF mark = frame(row.imgSelect);
        // The right side is laid out from the edge inwards, each part placed from the one before.
        // With widths of 20, 30 and 60, the mark starts at 320, the load at 280 and the delay at
        // 210.
        EXPECT_EQ(mark.x(), 400 - 60 - mark.width());
        const QRectF load = frame(row.imgPayload);
        EXPECT_EQ(load.x(), mark.x() - 10 - load.width());
        const QRectF delay = frame(row.itemDelay);
        EXPECT_EQ(delay.x(), load.x() - 10 - delay.width());
        for (const QRectF& centred : {mark, load, delay}) EXPECT_NEAR(centred.y(), (50 - centred.height()) / 2, 0.5);
        // In these flipped frames topLeft() is the lower-left corner, so the line starts 30 in and
        // lies 1 above the row's bottom.
        EXPECT_EQ(frame(row.imgLine).topLeft(), QPointF(30, 1));
    }
}

TEST_F(ServerList, PingTicksWalkTheServersWithoutADelay) {
    auto pinger = std::make_shared<FakePinger>();
    // Installed before the list is opened, so that a ping sent by the list itself would go to the
    // recorder and not onto the network.
    ServerPinger::install(pinger);
    ServerListViewController* list = openList();
    // Gives the middle server a delay, so that the walk has one to skip.
    ServerInfo::shared().items[1].delay = 25;
    EXPECT_TRUE(list->findChild<QWidget*>(QStringLiteral("lbReflush"))->isHidden());

    struct Tick {
        QStringList pinged;  // all pings so far
        qint64 pingIndex;
    };
    // The first tick pings index 0 and moves on to 1. The second finds index 1 measured, passes
    // over it, pings index 2 and stops at 3, one past the end.
    const std::vector<Tick> ticks = {
        {{QStringLiteral("10.0.0.1")}, 1},
        {{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.3")}, 3},
    };
    for (const Tick& tick : ticks) {
        // Called directly, so each tick is one known step and the test does not wait for the
        // timer.
        list->pingNextServer();
        EXPECT_EQ(pinger->pinged, tick.pinged);
        EXPECT_EQ(list->pingIndex, tick.pingIndex);
    }

    // The pinger answers on its own thread; the delays change on the main thread only.
    std::thread answering([&] {
        // Results come in seconds and are stored as whole milliseconds, cut and not rounded:
        // 0.0123 becomes 12 and 0.0456789 becomes 45. The second handler belongs to the server at
        // index 2, since index 1 was skipped.
        pinger->results[0](0.0123);
        pinger->results[1](0.0456789);
    });
    answering.join();
    // The handlers have run, yet the delay is still 0: the new value waits for the main thread's
    // event loop, which runs again in the wait below.
    EXPECT_EQ(ServerInfo::shared().items[0].delay, 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return ServerInfo::shared().items[2].delay == 45; }, 2000));
    EXPECT_EQ(ServerInfo::shared().items[0].delay, 12);

    // All measured: a tick starts again from 0, walks to the end and pings nothing.
    list->pingNextServer();
    EXPECT_EQ(pinger->pinged.size(), 2);
    EXPECT_EQ(list->pingIndex, 3);

    // Results for an index outside the list, or no number, change nothing.
    recordServerPingDelay(3, 0.2);
    recordServerPingDelay(-1, 0.2);
    recordServerPingDelay(0, std::nan(""));
    EXPECT_EQ(ServerInfo::shared().items[0].delay, 12);

    // The refresh: every delay back to 0, a 1 s repeating timer from the first server.
    list->onReflushClickWithSender();
    for (const serverItem& item : ServerInfo::shared().items) EXPECT_EQ(item.delay, 0);
    EXPECT_EQ(list->pingIndex, 0);
    ASSERT_TRUE(list->pingTimer()->isActive());
    EXPECT_EQ(list->pingTimer()->interval(), 1000);
    // An empty list stops it.
    ServerInfo::shared().items.clear();
    list->pingNextServer();
    EXPECT_FALSE(list->pingTimer()->isActive());
}

}  // namespace
