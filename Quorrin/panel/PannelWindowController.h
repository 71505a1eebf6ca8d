#pragma once

#include "Quorrin/panel/AboutViewController.h"
#include "Quorrin/panel/AccountViewController.h"
#include "Quorrin/panel/DownloadViewController.h"
#include "Quorrin/panel/InviteAwardViewController.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/LoginViewController.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/NewsInfoDetailViewController.h"
#include "Quorrin/panel/NewsInfoViewController.h"
#include "Quorrin/panel/OrderViewController.h"
#include "Quorrin/panel/PayViewController.h"
#include "Quorrin/panel/RegisterViewController.h"
#include "Quorrin/panel/ResetPwdViewController.h"
#include "Quorrin/panel/ServerListViewController.h"
#include "Quorrin/panel/SettingViewController.h"
#include "Quorrin/panel/ShareViewController.h"
#include "Quorrin/panel/ShopViewController.h"
#include "Quorrin/panel/WaitingViewController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ConnectController;

namespace Ui {
class PannelWindow;
}

// The account panel: one fixed 400 × 640 window that shows one screen at a time. Every
// screen is made here on its first show, kept for the life of the window, and brought
// forward only through the show operations below; screens move between each other by
// calling them on the shared instance. The window also owns one waiting overlay and one
// message box that any screen may borrow, and closing it only hides it.
class PannelWindowController : public QWidget {
    Q_OBJECT

public:
    PannelWindowController();
    ~PannelWindowController() override;

    // The panel of the process: the one installed with setShared(), else one made on first
    // use and kept until the process ends.
    static PannelWindowController& shared();
    // Makes `window` the panel that shared() answers (nullptr: the next shared() makes one).
    static void setShared(PannelWindowController* window);

    // Loads the window the first time it is needed, which runs the start-up choice once:
    // the main screen when a signed-in account with its configuration and server list is
    // stored, else the loading screen. Every show operation and showing the window call it.
    void ensureWindowLoaded();
    bool isWindowLoaded() const { return windowLoaded_; }

    // The screen shown now; nullptr before the first show.
    PanelScreen* currentScreen() const { return current_; }

    void showLoading();
    void showMain();
    void showAccount();
    void showLogin();
    void showRegister();
    void showResetPwd();
    void showServerList();
    void showShop();
    void showPay();
    void showShare();
    void showShareFromMain();
    void showSetting();
    void showDownload();
    void showOrders();
    void showNews();
    void showNewsDetail(int index);
    void showAward();

    // Puts the shared waiting overlay over the current screen. Its tip is whatever it showed
    // last; the screen that asked for it takes it away with hideWaiting().
    void showWaiting();
    void hideWaiting();
    // Shows `message` in the shared message box over the current screen. There is one box:
    // a second message replaces the text of the first. The box stays above whatever screen
    // is shown until its OK, and a panel that is not on screen is brought forward with it:
    // what it says (a core that did not start, a desktop left on a stopped proxy) must be
    // seen even when it comes from the tray with the panel closed.
    MessageBoxViewController* showMessageBox(const QString& message);

    // Shows the window (centred on the primary screen when it was not on screen, restored
    // when minimised), raises and activates it.
    void bringForward();

    // The screens and overlays made so far (nullptr until their first show).
    LoginViewController* loginView() const { return loginView_; }
    RegisterViewController* registerView() const { return registerView_; }
    LoadingViewController* loadingView() const { return loadingView_; }
    MainViewController* mainView() const { return mainView_; }
    ResetPwdViewController* resetpwdView() const { return resetpwdView_; }
    ShopViewController* shopView() const { return shopView_; }
    PayViewController* payView() const { return payView_; }
    AccountViewController* accountView() const { return accountView_; }
    ServerListViewController* serverlistView() const { return serverlistView_; }
    AboutViewController* aboutView() const { return aboutView_; }
    ShareViewController* shareView() const { return shareView_; }
    WaitingViewController* loading() const { return loading_; }
    MessageBoxViewController* messagebox() const { return messagebox_; }
    SettingViewController* settingView() const { return settingView_; }
    DownloadViewController* downloadView() const { return downloadView_; }
    OrderViewController* orderView() const { return orderView_; }
    NewsInfoViewController* newsinfoView() const { return newsinfoView_; }
    NewsInfoDetailViewController* newsdetailView() const { return newsdetailView_; }
    InviteAwardViewController* awardView() const { return awardView_; }

    // Connect and stop for the screens: the main screen's, the server list's reconnect and
    // the settings screen's logout. It runs the runtime's steps and lives with the window.
    ConnectController& connectController() const { return *connectController_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Closing only hides the window; its screens and their state stay for the next show.
    void closeEvent(QCloseEvent* event) override;

private:
    // Makes `screen` the content: the old screen disappears, the new one is set up the first
    // time and appears. Showing the current screen again changes nothing here.
    void setContent(PanelScreen* screen);
    template <class Screen>
    Screen* screenFor(QPointer<Screen>& field);
    void startUpChoice();

    std::unique_ptr<Ui::PannelWindow> ui_;
    bool windowLoaded_ = false;
    QPointer<PanelScreen> current_;
    ConnectController* connectController_ = nullptr;

    QPointer<LoginViewController> loginView_;
    QPointer<RegisterViewController> registerView_;
    QPointer<LoadingViewController> loadingView_;
    QPointer<MainViewController> mainView_;
    QPointer<ResetPwdViewController> resetpwdView_;
    QPointer<ShopViewController> shopView_;
    QPointer<PayViewController> payView_;
    QPointer<AccountViewController> accountView_;
    QPointer<ServerListViewController> serverlistView_;
    QPointer<AboutViewController> aboutView_;
    QPointer<ShareViewController> shareView_;
    QPointer<WaitingViewController> loading_;
    QPointer<MessageBoxViewController> messagebox_;
    QPointer<SettingViewController> settingView_;
    QPointer<DownloadViewController> downloadView_;
    QPointer<OrderViewController> orderView_;
    QPointer<NewsInfoViewController> newsinfoView_;
    QPointer<NewsInfoDetailViewController> newsdetailView_;
    QPointer<InviteAwardViewController> awardView_;
};

// The panel's one modal alert: "提示" / "网络错误，请重试" with an OK button, shown when a
// connect reply makes no sense. Blocks until OK; changes nothing.
void showNetworkErrorAlert();

// What shows that alert (title, text). The real one is a modal QMessageBox; tests install a
// recorder that never blocks. Returns the presenter installed before.
using NetworkAlertPresenter = std::function<void(const QString& title, const QString& text)>;
NetworkAlertPresenter setNetworkAlertPresenter(NetworkAlertPresenter presenter);
