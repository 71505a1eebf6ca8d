/*
 * Checks the panel window as a whole: which screen it starts on, that one screen is shown at a
 * time, what closing does, and what some screens reset or hide when shown. The start-up test
 * builds its own window for each case from stored records; the other window tests work on the
 * fixture's window, show it first and then call its show operations. They judge the outcome by the
 * window's current screen, by its screen accessors and by controls looked up by object name.
 * Account state reaches the screens through shared records such as UserInfo, so tests set those
 * before the show operation that reads them.
 */
#include "support/PanelFixture.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/LoginViewController.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/ResetPwdViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/RegisterViewController.h"
#include "Quorrin/panel/SettingViewController.h"
#include "Quorrin/panel/ShareViewController.h"
#include "Quorrin/panel/ShopViewController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {

using testsupport::PanelFixture;

class PanelWindow : public PanelFixture {};

// Stores what the start-up choice reads: the account's uuid, the configuration's main URL
// and a server list.
void storeStartUpData(bool uuid, bool mainurl, bool servers) {
    // A missing uuid or main URL is stored as an empty string, so a false flag overwrites what an
    // earlier case saved instead of leaving it in place.
    UserInfo::shared().uuid = uuid ? QStringLiteral("3f1c2a9e-0000-4000-8000-00000000abcd") : QString();
    UserInfo::save();
    ConInfo::shared().mainurl = mainurl ? QStringLiteral("https://example.invalid/") : QString();
    ConInfo::save();
    // The list is emptied first because the records are shared between cases; without this a case
    // with no servers would still save the one added before it.
    ServerInfo::shared().items.clear();
    if (servers) {
        serverItem item;
        item.name = QStringLiteral("Tokyo 1");
        item.area = QStringLiteral("JP");
        ServerInfo::shared().items.push_back(item);
    }
    ServerInfo::save();
}

TEST_F(PanelWindow, StartUpChoiceNeedsUuidMainUrlAndServers) {
    struct Case {
        bool uuid, mainurl, servers;
        bool main;
    };
    // The first case has all three parts and is the one that opens the main screen. The next three
    // each lack one part, so a choice that ignored that part would fail here, and the last lacks
    // everything.
    const Case cases[] = {
        {true, true, true, true},     {false, true, true, false}, {true, false, true, false},
        {true, true, false, false},   {false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "uuid " << c.uuid << " mainurl " << c.mainurl << " servers " << c.servers);
        storeStartUpData(c.uuid, c.mainurl, c.servers);
        // The start-up choice reads the stored records, not whatever is in memory now.
        UserInfo::shared().uuid = QStringLiteral("in memory only");
        // Each case needs a new window, since the choice is made on the first show and the screen
        // is kept afterwards.
        PannelWindowController window;
        PannelWindowController::setShared(&window);
        EXPECT_EQ(window.currentScreen(), nullptr);
        window.show();
        ASSERT_TRUE(window.isWindowLoaded());
        if (c.main) {
            EXPECT_EQ(window.currentScreen(), window.mainView());
            // The screen not chosen must not even have been made, so its accessor still gives
            // null.
            EXPECT_EQ(window.loadingView(), nullptr);
        } else {
            EXPECT_EQ(window.currentScreen(), window.loadingView());
            EXPECT_EQ(window.mainView(), nullptr);
        }
        // The shared pointer is cleared while the window still exists; the local window is
        // destroyed at the end of this pass and the pointer must not outlive it.
        PannelWindowController::setShared(nullptr);
    }
}

// close() returns false when the window's close event is ignored, which is how the test tells
// hiding from a real close. The typed account text shows that the register screen comes back with
// its contents, not emptied.
TEST_F(PanelWindow, ClosingOnlyHidesAndKeepsTheScreen) {
    PannelWindowController& window = panel();
    window.show();
    window.showRegister();
    RegisterViewController* reg = window.registerView();
    auto* account = reg->findChild<QLineEdit*>(QStringLiteral("txtAccount"));
    account->setText(QStringLiteral("a@b"));

    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.currentScreen(), reg);
    EXPECT_EQ(account->text(), QStringLiteral("a@b"));
}

TEST_F(PanelWindow, EveryShowOperationMakesItsScreenTheOnlyOneShown) {
    PannelWindowController& window = panel();
    window.show();
    const std::vector<std::pair<const char*, std::function<void()>>> shows = {
        {"MainView", [&] { window.showMain(); }},
        {"AccountView", [&] { window.showAccount(); }},
        {"LoginView", [&] { window.showLogin(); }},
        {"RegisterView", [&] { window.showRegister(); }},
        {"ResetPwdView", [&] { window.showResetPwd(); }},
        {"ServerListView", [&] { window.showServerList(); }},
        {"ShopView", [&] { window.showShop(); }},
        {"PayView", [&] { window.showPay(); }},
        {"ShareView", [&] { window.showShare(); }},
        {"SettingView", [&] { window.showSetting(); }},
        {"DownloadView", [&] { window.showDownload(); }},
        {"OrderViewController", [&] { window.showOrders(); }},
        {"NewsInfoView", [&] { window.showNews(); }},
        {"NewsInfoDetailView", [&] { window.showNewsDetail(0); }},
        {"InviteAwardView", [&] { window.showAward(); }},
        {"LoadingView", [&] { window.showLoading(); }},
    };
    for (const auto& [layout, show] : shows) {
        SCOPED_TRACE(layout);
        show();
        ASSERT_NE(window.currentScreen(), nullptr);
        EXPECT_EQ(window.currentScreen()->objectName(), QString::fromLatin1(layout));
        int shown = 0;
        // Only direct children count as screens of the window, and isHidden() reads a screen's own
        // hidden state, which does not depend on its parent being visible.
        for (PanelScreen* screen : window.findChildren<PanelScreen*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!screen->isHidden()) ++shown;
        }
        EXPECT_EQ(shown, 1);
    }
    // Screens are made once and kept.
    PanelScreen* main = window.mainView();
    // The loop ended on the loading screen, so this show has to bring back the main screen made
    // earlier, at the same address.
    window.showMain();
    EXPECT_EQ(window.mainView(), main);
}

// The third call matters as much as the first two: it shows that the flag is set anew by each
// operation, and is not merely cleared once.
TEST_F(PanelWindow, ShareBackTargetFollowsTheLastShowOperation) {
    PannelWindowController& window = panel();
    window.show();
    window.showShareFromMain();
    EXPECT_TRUE(window.shareView()->backtoMain);
    window.showShare();
    EXPECT_FALSE(window.shareView()->backtoMain);
    window.showShareFromMain();
    EXPECT_TRUE(window.shareView()->backtoMain);
}

TEST_F(PanelWindow, ShopStartsFromOneDeviceForTwelveMonthsOnEveryShow) {
    PannelWindowController& window = panel();
    window.show();
    window.showShop();
    ShopViewController* shop = window.shopView();
    // Both values differ from the expected 1 and 12, so the test passes only if the second show
    // sets them again on the same screen object.
    shop->selectNum = 3;
    shop->selectMonth = 1;
    window.showShop();
    EXPECT_EQ(shop->selectNum, 1);
    EXPECT_EQ(shop->selectMonth, 12);
}

TEST_F(PanelWindow, SettingsHideLogoutForAUserWhoIsNotSignedIn) {
    PannelWindowController& window = panel();
    window.show();
    UserInfo::shared().islogin = false;
    window.showSetting();
    auto* logout = window.settingView()->findChild<QPushButton*>(QStringLiteral("btnLogout"));
    ASSERT_NE(logout, nullptr);
    EXPECT_TRUE(logout->isHidden());
    UserInfo::shared().islogin = true;
    // The button found before is checked again, so this second show has to update the existing
    // screen and undo the hidden state left by the first one.
    window.showSetting();
    EXPECT_FALSE(logout->isHidden());
}

TEST_F(PanelWindow, NetworkErrorAlertSaysWhatFailed) {
    QStringList shown;
    // The setter hands back the presenter it replaces. That one is restored before the check,
    // because the test's own presenter refers to a local list that ends with this test.
    NetworkAlertPresenter previous =
        setNetworkAlertPresenter([&](const QString& title, const QString& text) { shown << title << text; });
    showNetworkErrorAlert();
    setNetworkAlertPresenter(previous);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("提示"), QStringLiteral("网络错误，请重试")}));
}

// The sign-in screens' layout routines in the panel's bottom-left numbers, for the sizes
// their layouts give (rows 320 × 46, fields 260/220/200 × 30, eye 30 × 24, code button
// 90 × 30, captions 80 × 20, main buttons 320 × 44).
TEST_F(PanelWindow, SignInScreensFollowTheirLayoutTables) {
    PannelWindowController& window = panel();
    window.show();
    // The origin is the control's lower-left corner, with y counted upwards.
    struct Row {
        const char* control;
        QPointF origin;
    };
    // The numbers follow from the sizes. Rows are 66 apart, 46 high plus a gap of 20: 360, 294,
    // 228, 162. A field 30 high is centred in its row, so the one in the row at 360 sits at 360 +
    // (46 - 30) / 2 = 368. The eye, 24 high, sits at 294 + 11 = 305 on the login screen and at 228
    // + 11 = 239 on the other two. Password fields with equal origins share one place.
    const std::vector<std::pair<std::function<QWidget*()>, std::vector<Row>>> screens = {
        {[&]() -> QWidget* {
             window.showLogin();
             return window.loginView();
         },
         {{"imgInput", {40, 360}},
          {"inputText", {80, 368}},
          {"imgPwd", {40, 294}},
          {"btnEye", {320, 305}},
          {"passwdText", {80, 302}},
          {"secureText", {80, 302}},
          {"resetPwd", {20, 254}},
          {"registerText", {300, 254}},
          {"btnLogin", {40, 84}}}},
        {[&]() -> QWidget* {
             window.showRegister();
             return window.registerView();
         },
         {{"imgAccount", {40, 360}},
          {"txtAccount", {80, 368}},
          {"imgVerifyCode", {40, 294}},
          {"txtVerifyCode", {80, 302}},
          {"btnVerifyCode", {250, 302}},
          {"imgPasswd", {40, 228}},
          {"txtPasswd", {80, 236}},
          {"txtPasswd2", {80, 236}},
          {"btnEye", {310, 239}},
          {"imgInvite", {40, 162}},
          {"txtInvite", {80, 170}},
          {"btnRegister", {40, 84}}}},
        {[&]() -> QWidget* {
             window.showResetPwd();
             return window.resetpwdView();
         },
         {{"imgAccount", {40, 360}},
          {"txtAccount", {80, 368}},
          {"imgVerifyCode", {40, 294}},
          {"txtVerifyCode", {80, 302}},
          {"btnVerifyCode", {250, 302}},
          {"lbVerifyTips", {250, 302}},
          {"imgPasswd", {40, 228}},
          {"txtPasswd", {80, 236}},
          {"txtPasswd2", {80, 236}},
          {"btnEye", {310, 239}},
          {"btnReset", {40, 84}}}},
    };
    for (const auto& [show, rows] : screens) {
        // The show operation makes the screen if need be, so it has to run before any control is
        // looked up.
        QWidget* screen = show();
        SCOPED_TRACE(screen->objectName().toStdString());
        for (const Row& row : rows) {
            SCOPED_TRACE(row.control);
            auto* control = screen->findChild<QWidget*>(QString::fromLatin1(row.control));
            ASSERT_NE(control, nullptr);
            // In a rectangle measured from the bottom left, topLeft() is just the smallest x and
            // y, so it gives the lower corner on screen. Sizes are not compared here.
            EXPECT_EQ(panel::bottomLeftFrame(control).topLeft(), row.origin);
        }
    }
}

}  // namespace
