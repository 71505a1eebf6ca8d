/*
 * Drives the loading screen against the fake backend, from the first show of the panel to the
 * screen that follows. A first start waits a second, signs in by device and opens the main screen
 * once the shop list has come, while a failed or refused step leaves a message on the uncovered
 * loading screen. An account, configuration and server list stored beforehand make the panel skip
 * this screen. The tests that walk a table build a window for each row and register it as the
 * shared one, so it has to be unregistered before it is destroyed.
 */
#include "support/PanelBackendFixture.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/LoginViewController.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/WaitingViewController.h"

#include "platform/NotificationHub.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

using testsupport::coveredByWaiting;
using testsupport::visibleMessages;

class LoadingScreen : public testsupport::PanelBackendFixture {
protected:
    int requestsTo(const QString& endpoint) { return backend().count(endpoint); }
};

TEST_F(LoadingScreen, FirstStartSignsInByDeviceAfterASecondAndShowsMainAfterTheShopList) {
    // With the shop list's reply held, the loading screen stays up long enough for the checks on
    // its overlay, its timer and the order of requests.
    backend().holdBack(QStringLiteral("//shoplist_bywin"));
    QElapsedTimer clock;
    clock.start();
    panel().show();
    LoadingViewController* loading = panel().loadingView();
    ASSERT_EQ(panel().currentScreen(), loading);
    ASSERT_TRUE(coveredByWaiting(loading));
    WaitingViewController* overlay = loading->loadingViewController();
    EXPECT_EQ(overlay->tipsInfo()->text(), QStringLiteral("正在加载"));
    EXPECT_TRUE(overlay->progressIndicator()->isVisible());
    EXPECT_EQ(overlay->progressIndicator()->color(), QColor::fromRgbF(1.0, 0.8, 0.0));
    EXPECT_FALSE(saveScreenshot(&panel(), QStringLiteral("loading")).isNull());

    EXPECT_TRUE(loading->signInTimer()->isActive());
    EXPECT_TRUE(loading->signInTimer()->isSingleShot());
    EXPECT_EQ(loading->signInTimer()->interval(), 1000);
    EXPECT_EQ(requestsTo(QStringLiteral("//auth/login_bydevice")), 0);

    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(QStringLiteral("//auth/login_bydevice")) == 1; }));
    // The clock was started before the show, so it spans the timer's whole 1000 ms. The bound is
    // 900 because a coarse Qt timer may fire up to 5 percent early.
    EXPECT_GE(clock.elapsed(), 900);
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(QStringLiteral("//shoplist_bywin")) == 1; }));
    EXPECT_EQ(panel().currentScreen(), loading);
    EXPECT_TRUE(coveredByWaiting(loading));

    // Until this point the sign-in had been answered and the loading screen still stood, so the
    // change to the main screen can be put down to the shop list.
    backend().release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel().currentScreen() == panel().mainView(); }));
    EXPECT_FALSE(coveredByWaiting(loading));
}

TEST_F(LoadingScreen, RestartWithAStoredAccountOpensMainAtOnce) {
    // The three stores are filled and saved before the first show, because the show picks its
    // screen on the spot: the main view is expected below without any wait.
    UserInfo::shared().uuid = QStringLiteral("stored-uuid");
    UserInfo::save();
    ConInfo::shared().mainurl = QStringLiteral("https://example.invalid/");
    ConInfo::save();
    ServerInfo::shared().items = {serverItem{}};
    ServerInfo::save();
    panel().show();
    EXPECT_EQ(panel().currentScreen(), panel().mainView());
    // The loading screen is never made, so its start-up sign-in (by device alone) cannot
    // run; the one device sign-in is the main screen's quiet re-login, which names the
    // stored user.
    EXPECT_EQ(panel().loadingView(), nullptr);
    // Every request the show posted has been answered once none is under way.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        // At least one rather than exactly one, so that a surplus sign-in does not end in a
        // time-out here but is caught by the size check below.
        return requestsTo(QStringLiteral("//auth/login_bydevice")) >= 1 && BackendRequest::pendingCount() == 0;
    }));
    EXPECT_EQ(panel().loadingView(), nullptr);
    const auto signIns = backend().fake().requests("//auth/login_bydevice");
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_EQ(signIns[0].param("uuid"), QStringLiteral("stored-uuid"));
}

TEST_F(LoadingScreen, FailedFetchesUncoverTheScreenAndSayWhatFailed) {
    struct Case {
        QString endpoint;  // never answered
        QString message;
        QString before;  // the request answered just before it is sent; "" when it is the first
    };
    const Case cases[] = {
        {QStringLiteral("//auth/login_bydevice"), QStringLiteral("获取用户数据错误"), QString()},
        {QStringLiteral("//config"), QStringLiteral("获取配置文件错误"), QStringLiteral("//serverlist")},
    };
    // The short time-out reaches only the request that gets no answer: it is set once the
    // request before it has come, so every request that must be answered keeps the default.
    const auto shorten = [] { BackendRequest::setTransferTimeout(300ms); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint.toStdString());
        // The time-out is a process-wide setting and the previous row left it at 300 ms, so each
        // row starts by putting the default back.
        BackendRequest::setTransferTimeout(BackendRequest::kDefaultTransferTimeout);
        backend().neverAnswer(c.endpoint);
        // For the sign-in nothing comes before, so the time-out is shortened at once. For
        // "//config" the sign-in runs with the default, and the arrival of "//serverlist" shortens
        // it.
        if (c.before.isEmpty())
            shorten();
        else
            backend().fake().onArrival(c.before.toStdString(), shorten);
        PannelWindowController window;
        PannelWindowController::setShared(&window);
        window.show();
        LoadingViewController* loading = window.loadingView();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !visibleMessages(loading).isEmpty(); }, 60s));
        EXPECT_EQ(visibleMessages(loading), QStringList{c.message});
        EXPECT_FALSE(coveredByWaiting(loading));
        EXPECT_EQ(window.currentScreen(), loading);
        // The window dies at the end of this round, so the shared pointer is cleared first.
        // Requests still under way are then cancelled, and the silent endpoint answers again for
        // the next row.
        PannelWindowController::setShared(nullptr);
        BackendRequest::cancelAll();
        backend().answerNormally();
    }
}

TEST_F(LoadingScreen, RefusedSignInSaysWhyThenLeadsToTheLogin) {
    // A refusal shows the reply's own "msg", or the general network text when there is none. The
    // third reply has no "ret" at all and still counts as a refusal.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral(R"({"ret":false,"msg":"设备已被禁用"})"), QStringLiteral("设备已被禁用")},
        {QStringLiteral(R"({"ret":false})"), QStringLiteral("网络错误，请重试")},
        {QStringLiteral(R"({"msg":"维护中"})"), QStringLiteral("维护中")},
    };
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(reply.toStdString());
        backend().answer(QStringLiteral("//auth/login_bydevice"), reply);
        PannelWindowController window;
        PannelWindowController::setShared(&window);
        window.show();
        LoadingViewController* loading = window.loadingView();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !visibleMessages(loading).isEmpty(); }));
        EXPECT_EQ(visibleMessages(loading), QStringList{message});
        EXPECT_FALSE(coveredByWaiting(loading));
        EXPECT_EQ(window.currentScreen(), loading);

        // No wait follows the click, since the change to the login screen is made while the click
        // is being handled.
        QTest::mouseClick(loading->messageboxViewController()->btnOK(), Qt::LeftButton);
        EXPECT_EQ(window.currentScreen(), window.loginView());
        PannelWindowController::setShared(nullptr);
    }
}

TEST_F(LoadingScreen, AfterItHasGoneTheLoadingScreenNoLongerAnswersTheShopList) {
    panel().show();
    LoadingViewController* loading = panel().loadingView();
    // Stopped so that the start-up sign-in cannot run during the test and bring a shop list of its
    // own; the notification posted below is then the one under test.
    loading->signInTimer()->stop();
    panel().showRegister();
    panel().showAccount();  // the registration screen stops listening as well
    NotificationHub::shared().post(kUpdateShopInfoNotification);
    EXPECT_EQ(panel().currentScreen(), panel().accountView());
}

}  // namespace
