#include "Quorrin/panel/SettingViewController.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/service/AccountSession.h"
#include "Quorrin/service/ConnectController.h"
#include "platform/Autostart.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QLabel>
#include <QPushButton>

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

namespace {

QString runModeKey() { return keyText(SettingsKey::runMode); }
QString autoLaunchKey() { return keyText(SettingsKey::autoLaunch); }

}  // namespace

SettingViewController::SettingViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void SettingViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    titleString_ = panel::makeLabel(this, QStringLiteral("titleString"), QStringLiteral("设置"));
    img1_ = panel::makeImage(this, QStringLiteral("img1"), QStringLiteral("img_row"));
    lb1_ = panel::makeLabel(this, QStringLiteral("lb1"), QStringLiteral("全局代理"));
    btnGlobalProxy_ = panel::makeImageButton(this, QStringLiteral("btnGlobalProxy"), QStringLiteral("btn_switch2"));
    img2_ = panel::makeImage(this, QStringLiteral("img2"), QStringLiteral("img_row"));
    lb2_ = panel::makeLabel(this, QStringLiteral("lb2"), QStringLiteral("开机启动"));
    btnAutoStart_ = panel::makeImageButton(this, QStringLiteral("btnAutoStart"), QStringLiteral("btn_switch1"));
    btn1_ = panel::makeRowButton(this, QStringLiteral("btn1"), 400, 50);
    lb3_ = panel::makeLabel(this, QStringLiteral("lb3"), QStringLiteral("官方网站"));
    next1_ = panel::makeImage(this, QStringLiteral("next1"), QStringLiteral("img_next"));
    btn2_ = panel::makeRowButton(this, QStringLiteral("btn2"), 400, 50);
    lb4_ = panel::makeLabel(this, QStringLiteral("lb4"), QStringLiteral("高级设置"));
    next2_ = panel::makeImage(this, QStringLiteral("next2"), QStringLiteral("img_next"));
    img3_ = panel::makeImage(this, QStringLiteral("img3"), QStringLiteral("img_row"));
    lb5_ = panel::makeLabel(this, QStringLiteral("lb5"), QStringLiteral("当前版本"));
    tbVersion_ = panel::makeLabel(this, QStringLiteral("tbVersion"), QString());
    btnLogout_ = panel::makeTextButton(this, QStringLiteral("btnLogout"), QStringLiteral("退出登录"), 320, 44);
    // Labels go over the row backgrounds and buttons they belong to.
    for (QWidget* w : {static_cast<QWidget*>(lb1_), static_cast<QWidget*>(btnGlobalProxy_), static_cast<QWidget*>(lb2_),
                       static_cast<QWidget*>(btnAutoStart_), static_cast<QWidget*>(lb3_), static_cast<QWidget*>(next1_),
                       static_cast<QWidget*>(lb4_), static_cast<QWidget*>(next2_), static_cast<QWidget*>(lb5_),
                       static_cast<QWidget*>(tbVersion_)})
        w->raise();
    for (QWidget* w : {lb3_, next1_, lb4_, next2_}) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel::addFootBar(this, QStringLiteral("btnSetting"));

    connect(btnGlobalProxy_, &QPushButton::clicked, this, &SettingViewController::onProxyClick);
    connect(btnAutoStart_, &QPushButton::clicked, this, &SettingViewController::onAutoStartClick);
    connect(btn1_, &QPushButton::clicked, this, &SettingViewController::onAboutClick);
    connect(btn2_, &QPushButton::clicked, this, &SettingViewController::onAdSetting);
    connect(btnLogout_, &QPushButton::clicked, this, &SettingViewController::onLogout);

    UserDefaults& defaults = UserDefaults::standard();
    // The stored flag says whether the entry exists; with nothing stored there is none.
    if (!defaults.contains(autoLaunchKey())) {
        if (Autostart::setEnabled(false)) defaults.setBool(autoLaunchKey(), false);
    }
    if (!defaults.contains(runModeKey())) defaults.setString(runModeKey(), QStringLiteral("pac"));
    for (QWidget* w : {lb1_, lb2_, lb3_, lb4_, lb5_, tbVersion_, titleString_}) panel::setTextColor(w, Qt::white);
}

void SettingViewController::layoutViews() {
    placeBottomLeft(titleString_, centredX(titleString_->width()),
                    640 - (45 - titleString_->height()) / 2.0 - titleString_->height());
    placeBottomLeft(img1_, 0, 595 - img1_->height());
    placeBottomLeft(lb1_, bottomLeftFrame(img1_).x() + 20, centredOn(img1_, lb1_));
    placeBottomLeft(btnGlobalProxy_, 380 - btnGlobalProxy_->width(), centredOn(img1_, btnGlobalProxy_));
    placeBottomLeft(img2_, 0, bottomLeftFrame(img1_).y() - img2_->height());
    placeBottomLeft(lb2_, bottomLeftFrame(img2_).x() + 20, centredOn(img2_, lb2_));
    placeBottomLeft(btnAutoStart_, 380 - btnAutoStart_->width(), centredOn(img2_, btnAutoStart_));
    // The navigation rows take the start-at-login row's place, which is never shown here.
    placeBottomLeft(btn1_, 0, bottomLeftFrame(img1_).y() - btn1_->height());
    placeBottomLeft(lb3_, bottomLeftFrame(btn1_).x() + 20, centredOn(btn1_, lb3_));
    placeBottomLeft(next1_, 380 - next1_->width(), centredOn(btn1_, next1_));
    placeBottomLeft(btn2_, 0, bottomLeftFrame(btn1_).y() - btn2_->height() - 20);
    placeBottomLeft(lb4_, bottomLeftFrame(btn2_).x() + 20, centredOn(btn2_, lb4_));
    placeBottomLeft(next2_, 380 - next2_->width(), centredOn(btn2_, next2_));
    placeBottomLeft(img3_, 0, bottomLeftFrame(btn2_).y() - img3_->height());
    placeBottomLeft(lb5_, bottomLeftFrame(img3_).x() + 20, centredOn(img3_, lb5_));
    tbVersion_->setText(currentAppVersion());
    tbVersion_->adjustSize();
    placeBottomLeft(tbVersion_, 380 - tbVersion_->width(), centredOn(img3_, tbVersion_));
    placeBottomLeft(btnLogout_, centredX(btnLogout_->width()), 84);
    updateAutoStartImage();
    updateRunModeImage();
    lb2_->hide();
    img2_->hide();
    btnAutoStart_->hide();
}

void SettingViewController::willAppear() {
    // A mode picked in the tray while this screen is open must show here, or the user would
    // turn the switch over from a state that is no longer in force.
    disconnect(runModeTicks_);
    if (MenuController* menu = MenuController::shared())
        runModeTicks_ =
            connect(menu, &MenuController::runModeTicksChanged, this, &SettingViewController::updateRunModeImage);
}

void SettingViewController::willDisappear() { disconnect(runModeTicks_); }

void SettingViewController::onProxyClick() {
    // The user turns over what the switch shows.
    const bool global = !globalShown_;
    UserDefaults::standard().setString(runModeKey(), global ? QStringLiteral("global") : QStringLiteral("pac"));
    showGlobalSwitch(global);
    applyRunModeSetting();
}

void SettingViewController::applyRunModeSetting() {
    MenuController* menu = MenuController::shared();
    if (!menu) return;
    // Without a running core the choice is only remembered (and ticked in the tray): the next
    // start applies it. A switch must not start a core or point the desktop at a proxy nobody
    // asked for. A core started from the tray counts as much as the panel's own connection.
    // Whether one runs is known once the switch or connect under way has ended: one that
    // fails stops the core, and the choice must not start it again.
    const bool global = UserDefaults::standard().string(runModeKey()).value_or(QString()) == QLatin1String("global");
    menu->applyRunModeIfRunning(global ? SystemProxyMode::global : SystemProxyMode::pac);
}

void SettingViewController::updateRunModeImage() {
    const MenuController* menu = MenuController::shared();
    showGlobalSwitch(menu ? menu->globalModeOn()
                          : UserDefaults::standard().string(runModeKey()).value_or(QString()) ==
                                QLatin1String("global"));
}

void SettingViewController::showGlobalSwitch(bool on) {
    globalShown_ = on;
    panel::setImageNamed(btnGlobalProxy_, on ? QStringLiteral("btn_switch1") : QStringLiteral("btn_switch2"));
}

void SettingViewController::onAutoStartClick() {
    UserDefaults& defaults = UserDefaults::standard();
    const bool wanted = !defaults.boolean(autoLaunchKey());
    // The flag says what will happen at the next sign-in, so it follows only a change
    // that was made.
    if (applyLoginItem(wanted)) defaults.setBool(autoLaunchKey(), wanted);
    updateAutoStartImage();
}

bool SettingViewController::applyLoginItem(bool enabled) {
    if (Autostart::setEnabled(enabled)) return true;
    nslog(QStringLiteral("the autostart entry could not be %1").arg(enabled ? QStringLiteral("written") : QStringLiteral("removed")));
    return false;
}

void SettingViewController::updateAutoStartImage() {
    panel::setImageNamed(btnAutoStart_, UserDefaults::standard().boolean(autoLaunchKey()) ? QStringLiteral("btn_switch2")
                                                                                          : QStringLiteral("btn_switch1"));
}

void SettingViewController::onLogout() {
    AccountSession::signOut();
    PannelWindowController& window = PannelWindowController::shared();
    // A connect still waiting for its reply must not start the core for a signed-out account.
    window.connectController().cancelAttempt();
    window.connectController().stop();
    window.showLoading();
}

void SettingViewController::onAboutClick() { Tools::openLink(ConInfo::shared().website); }

void SettingViewController::onAdSetting() {
    SharedWindows::showPreferencePane(SharedWindows::kAdvancePaneIdentifier, QStringLiteral("高级设置"));
}
