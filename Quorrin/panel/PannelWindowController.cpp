#include "Quorrin/panel/PannelWindowController.h"

#include "ui_PannelWindow.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/AboutViewController.h"
#include "Quorrin/panel/AccountViewController.h"
#include "Quorrin/panel/DownloadViewController.h"
#include "Quorrin/panel/Images.h"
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
#include "platform/Log.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <utility>

namespace {

QPointer<PannelWindowController>& sharedSlot() {
    static QPointer<PannelWindowController> slot;
    return slot;
}

// The panel is drawn dark; the screens' white texts and the layouts' artwork assume it.
void paintPanelBackground(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(0x1d, 0x24, 0x33));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

PannelWindowController::PannelWindowController()
    : ui_(std::make_unique<Ui::PannelWindow>()),
      connectController_(new ConnectController(std::make_shared<RuntimeConnectSteps>(), this)) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("PannelWindow"));
    setFixedSize(400, 640);
    setWindowIcon(Images::icon(QStringLiteral("logo-128")));
    paintPanelBackground(this);
}

PannelWindowController::~PannelWindowController() {
    // The screens go with the window; let them drop their observers as they would on a swap.
    if (current_) current_->disappear();
}

PannelWindowController& PannelWindowController::shared() {
    QPointer<PannelWindowController>& slot = sharedSlot();
    // Made once and kept until the process ends, like the screens it holds.
    if (!slot) slot = new PannelWindowController();
    return *slot;
}

void PannelWindowController::setShared(PannelWindowController* window) { sharedSlot() = window; }

void PannelWindowController::ensureWindowLoaded() {
    if (windowLoaded_) return;
    windowLoaded_ = true;
    startUpChoice();
}

void PannelWindowController::startUpChoice() {
    UserInfo::load();
    ServerInfo::load();
    ConInfo::load();
    ShopInfo::load();
    if (!UserInfo::shared().uuid.isEmpty() && !ConInfo::shared().mainurl.isEmpty() &&
        !ServerInfo::shared().items.empty()) {
        showMain();
    } else {
        showLoading();
    }
}

void PannelWindowController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ensureWindowLoaded();
}

void PannelWindowController::closeEvent(QCloseEvent* event) {
    hide();
    event->ignore();
}

void PannelWindowController::setContent(PanelScreen* screen) {
    if (current_ == screen) return;
    PanelScreen* old = current_;
    if (old) {
        old->disappear();
        old->hide();
    }
    current_ = screen;
    screen->setParent(this);
    screen->move(0, 0);
    paintPanelBackground(screen);
    screen->ensureSetUp();
    screen->show();
    screen->raise();
    // The shared box belongs to the window, not to the screen it was raised over: a screen
    // change (a stop that ends on the loading screen, the loading screen giving way to the
    // main one) must not take its message out of sight.
    if (messagebox_ && !messagebox_->isHidden()) messagebox_->raise();
    screen->appear();
}

template <class Screen>
Screen* PannelWindowController::screenFor(QPointer<Screen>& field) {
    ensureWindowLoaded();
    if (!field) field = new Screen(this);
    setContent(field);
    return field;
}

void PannelWindowController::showLoading() { screenFor(loadingView_)->startLoading(); }
void PannelWindowController::showMain() {
    screenFor(mainView_)->refreshMain();
    // Said once the main screen is in place: from here a click reaches its buttons.
    nslog(QStringLiteral("show main screen"));
}
void PannelWindowController::showAccount() { screenFor(accountView_)->refreshAccount(); }
void PannelWindowController::showLogin() { screenFor(loginView_); }
void PannelWindowController::showRegister() { screenFor(registerView_)->resetForm(); }
void PannelWindowController::showResetPwd() { screenFor(resetpwdView_)->resetForm(); }
void PannelWindowController::showServerList() { screenFor(serverlistView_); }

void PannelWindowController::showShop() {
    ShopViewController* shop = screenFor(shopView_);
    // Every visit starts from one device for twelve months, whatever was chosen before.
    shop->selectNum = 1;
    shop->selectMonth = 12;
    shop->refreshLayout();
}

void PannelWindowController::showPay() { screenFor(payView_)->startPayment(); }
void PannelWindowController::showShare() { screenFor(shareView_)->refreshShare(); }

void PannelWindowController::showShareFromMain() {
    ShareViewController* share = screenFor(shareView_);
    share->refreshShare();
    // After the on-show step, which points the back button at the account screen.
    share->backtoMain = true;
}

void PannelWindowController::showSetting() {
    SettingViewController* setting = screenFor(settingView_);
    setting->btnLogout()->setHidden(!UserInfo::shared().islogin);
    setting->layoutViews();
}

void PannelWindowController::showDownload() { screenFor(downloadView_); }
void PannelWindowController::showOrders() { screenFor(orderView_)->startOrders(); }
void PannelWindowController::showNews() { screenFor(newsinfoView_)->startList(); }
void PannelWindowController::showNewsDetail(int index) { screenFor(newsdetailView_)->showNotice(index); }
void PannelWindowController::showAward() { screenFor(awardView_)->startList(); }

void PannelWindowController::showWaiting() {
    ensureWindowLoaded();
    if (!loading_) loading_ = new WaitingViewController(this);
    if (current_) loading_->attachTo(current_);
}

void PannelWindowController::hideWaiting() {
    if (loading_) loading_->detach();
}

MessageBoxViewController* PannelWindowController::showMessageBox(const QString& message) {
    ensureWindowLoaded();
    if (!messagebox_) messagebox_ = new MessageBoxViewController(this);
    // A child of the window covering the whole content area, above the current screen and
    // everything that screen puts over itself (its waiting overlay, its own boxes).
    messagebox_->attachTo(this);
    messagebox_->setMessage(message);
    bringForward();
    return messagebox_;
}

void PannelWindowController::bringForward() {
    ensureWindowLoaded();
    if (!isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

namespace {

NetworkAlertPresenter& alertPresenter() {
    static NetworkAlertPresenter presenter = [](const QString& title, const QString& text) {
        QMessageBox box;
        box.setIcon(QMessageBox::Information);
        box.setIconPixmap(Images::named(QStringLiteral("logo-128")));
        box.setTextFormat(Qt::PlainText);
        box.setText(title);
        box.setInformativeText(text);
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.exec();
    };
    return presenter;
}

}  // namespace

void showNetworkErrorAlert() { alertPresenter()(QStringLiteral("提示"), QStringLiteral("网络错误，请重试")); }

NetworkAlertPresenter setNetworkAlertPresenter(NetworkAlertPresenter presenter) {
    return std::exchange(alertPresenter(), std::move(presenter));
}
