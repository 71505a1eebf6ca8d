/*
 * Shows the chosen server and drives connecting and stopping through a ConnectController shared
 * with the panel. A click on normalBtn starts the animation, sets the connect state and sends the
 * request; the end comes back through finished() to handleConnectReply(), which settles the state.
 * mState decides which buttons show, while the controller's running() and connecting() hold the
 * truth that layoutViews() brings it back to. Setup is done on demand, so methods that touch the
 * controls call ensureSetUp() first.
 */
#include "Quorrin/panel/MainViewController.h"

#include "ui_MainView.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/FlagImage.h"
#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/service/ConnectController.h"

#include <QTimer>

#include <optional>

using panel::bottomLeftFrame;
using panel::centredX;
using panel::placeBottomLeft;

MainViewController::MainViewController(QWidget* parent)
    : BaseViewController(parent),
      ui_(std::make_unique<Ui::MainView>()),
      connectTimer_(new QTimer(this)),
      connection_(&PannelWindowController::shared().connectController()) {
    // connection_ belongs to the window controller and is only borrowed here. Its finished() is
    // connected once, for the life of the screen, so an attempt's end is handled even while
    // another screen is shown.
    setObjectName(layoutName());
    connectTimer_->setObjectName(QStringLiteral("connectTimer"));
    // Half a second a frame, so the three frames take 1.5 seconds a round.
    connectTimer_->setInterval(500);
    connect(connectTimer_, &QTimer::timeout, this, &MainViewController::connectTimeEvent);
    connect(connection_, &ConnectController::finished, this, &MainViewController::handleConnectReply);
}

MainViewController::~MainViewController() = default;

void MainViewController::setupOnce() {
    Ui::MainView& ui = *ui_;
    ui.setupUi(this);
    setObjectName(layoutName());

    connect(ui.normalBtn, &QPushButton::clicked, this, &MainViewController::onNormalBtnClick);
    connect(ui.stopBtn, &QPushButton::clicked, this, &MainViewController::onStopBtnClick);
    connect(ui.connectBtn, &QPushButton::clicked, this, &MainViewController::onConnectBtnClick);
    connect(ui.selectBtn, &QPushButton::clicked, this, &MainViewController::onSelectClick);
    connect(ui.nodeTitle, &ClickableLabel::clicked, this, &MainViewController::onNameSelectWithSender);
    connect(ui.btnNews, &QPushButton::clicked, this, &MainViewController::onNewsInfoClick);
    connect(ui.btnShare, &QPushButton::clicked, this, &MainViewController::onShareClick);
    panel::addFootBar(this, QStringLiteral("btnConnect"));

    // Server names and info come from the backend: never markup.
    for (QLabel* label : {static_cast<QLabel*>(ui.nodeTitle), ui.nodeInfo, ui.expireTips}) {
        label->setTextFormat(Qt::PlainText);
        // Without wrapping, adjustSize() gives the width of the text on its own lines, which
        // layoutViews() needs to put the badge right after the title.
        label->setWordWrap(false);
        panel::setTextColor(label, Qt::white);
    }
    ui.nodeTitle->setAutoFillBackground(false);
    // The flag, the info and the badge lie on the selector: a click on them is a click on it.
    for (QWidget* overlay : {static_cast<QWidget*>(ui.flagSelect), static_cast<QWidget*>(ui.nodeInfo),
                             static_cast<QWidget*>(ui.nodeLevel)}) {
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Only normalBtn is left visible, matching the initial mState of normal.
    ui.connectBtn->hide();
    ui.stopBtn->hide();
}

void MainViewController::willAppear() {
    // A core that ended on its own (a restart after a save that failed its checks, a refused
    // switch from the tray) must not leave the screen showing a connection.
    disconnect(coreEnded_);
    if (MenuController* menu = MenuController::shared())
        coreEnded_ = connect(menu, &MenuController::coreEnded, this, [this] {
            // The signal alone does not decide. Only a screen that shows a connection while the
            // controller runs none goes back to normal; an attempt in progress is left to
            // handleConnectReply().
            if (mState == RunState::connected && !connection_->running()) setState(RunState::normal);
        });
}

void MainViewController::willDisappear() { disconnect(coreEnded_); }

// With no server chosen, the flag and both texts are cleared rather than left from the last one.
// The texts are set and measured first because layoutViews() places by their sizes.
void MainViewController::refreshMain() {
    ensureSetUp();
    Ui::MainView& ui = *ui_;
    const std::optional<serverItem> server = ServerInfo::selectedServer();
    ui.flagSelect->setPixmap(server ? panel::flagImage(server->area) : QPixmap());
    ui.nodeTitle->setText(server ? server->name : QString());
    ui.nodeTitle->adjustSize();
    ui.nodeInfo->setText(server ? server->info : QString());
    ui.nodeInfo->adjustSize();
    ui.expireTips->setVisible(UserInfo::shared().expire);
    UserInfo::refreshLogin();
    layoutViews();
}

void MainViewController::layoutViews() {
    ensureSetUp();
    Ui::MainView& ui = *ui_;
    placeBottomLeft(ui.expireTips, 0, panel::kPanelHeight - ui.expireTips->height());

    const double buttonX = centredX(ui.connectBtn->width());
    // Puts the bottom edge one button height above the centred position: if centredY() gives 270
    // for a button 100 high, y is 370. All three buttons get the same corner, so changing state
    // swaps them in place.
    const double buttonY = panel::centredY(ui.connectBtn->height()) + ui.connectBtn->height();
    for (QWidget* button : {ui.connectBtn, ui.stopBtn, ui.normalBtn}) placeBottomLeft(button, buttonX, buttonY);

    placeBottomLeft(ui.selectBtn, centredX(ui.selectBtn->width()), 100);
    const QRectF select = bottomLeftFrame(ui.selectBtn);
    // Centres the flag in a band 73 high from the selector's bottom edge: a flag 33 high sits 20
    // above it, at 120.
    placeBottomLeft(ui.flagSelect, select.x() + 25, select.y() + (73 - ui.flagSelect->height()) / 2.0);
    const QRectF flag = bottomLeftFrame(ui.flagSelect);
    const double textX = flag.x() + flag.width() + 10;

    const std::optional<serverItem> server = ServerInfo::selectedServer();
    const bool noInfo = !server || server->info.isEmpty();
    const double titleHeight = ui.nodeTitle->height();
    if (noInfo) {
        ui.nodeInfo->hide();
        // The hidden label keeps its y and only follows the text column.
        placeBottomLeft(ui.nodeInfo, textX, bottomLeftFrame(ui.nodeInfo).y());
        placeBottomLeft(ui.nodeTitle, textX, flag.y() + (flag.height() - titleHeight) / 2);
    } else {
        ui.nodeInfo->show();
        const double infoHeight = ui.nodeInfo->height();
        // Centres info and title as one block on the flag. With the flag at 112 and 48 high, info
        // 16 and title 20: 112 + (48 - 36) / 2 = 118, and the title sits on top of the info at
        // 134.
        const double infoY = flag.y() + (flag.height() - infoHeight - titleHeight) / 2;
        placeBottomLeft(ui.nodeInfo, textX, infoY);
        placeBottomLeft(ui.nodeTitle, textX, infoY + infoHeight);
    }

    // No server, or a nodeclass of 0 or less, gets the list_free badge.
    ui.nodeLevel->setPixmap(
        Images::named(server && server->nodeclass > 0 ? QStringLiteral("list_vip") : QStringLiteral("list_free")));
    const QRectF title = bottomLeftFrame(ui.nodeTitle);
    // The badge starts at the title's right edge with its bottom at the title's mid-height. A
    // title at (150, 134), 80 wide and 20 high, puts it at (230, 144).
    placeBottomLeft(ui.nodeLevel, title.x() + title.width(), title.y() + title.height() / 2);

    // A connect still waiting for its reply keeps turning: showing the screen again must
    // not hide an attempt that may still start the core.
    if (mState == RunState::connect && connection_->connecting()) return;
    // Any other state is overwritten from the controller, so a connect state with no reply pending
    // falls back to connected or normal.
    setState(connection_->running() ? RunState::connected : RunState::normal);
}

void MainViewController::startConnectAnimation() {
    ensureSetUp();
    ui_->connectBtn->setIcon(Images::icon(QStringLiteral("btn_connect1")));
    ui_->connectBtn->show();
    connectIndex = 1;
    // Restarting the timer gives the first frame its full interval even if an earlier animation
    // was still running.
    connectTimer_->stop();
    connectTimer_->start();
}

void MainViewController::connectTimeEvent() {
    // Goes 1, 2, 3, 1; a value of 3 or more also returns to 1, so the icon name stays within the
    // three frames when counting from 1.
    connectIndex = connectIndex < 3 ? connectIndex + 1 : 1;
    ui_->connectBtn->setIcon(Images::icon(QStringLiteral("btn_connect%1").arg(connectIndex)));
}

// Leaves mState alone, so the caller has to follow with setState(), as onStopBtnClick() does. The
// attempt is cancelled before the stop so that a late reply cannot start a core again.
void MainViewController::stopConnection() {
    ensureSetUp();
    connectTimer_->stop();
    ui_->connectBtn->hide();
    // The attempt under way is over: its reply, should it still come, must not connect.
    connection_->cancelAttempt();
    connection_->stop();
}

// Changes only mState and how the controls look; it neither starts nor stops a connection or the
// timer. The values stop and normal look the same.
void MainViewController::setState(RunState state) {
    ensureSetUp();
    Ui::MainView& ui = *ui_;
    mState = state;
    switch (state) {
        case RunState::stop:
        case RunState::normal:
            ui.normalBtn->show();
            ui.connectBtn->hide();
            ui.stopBtn->hide();
            ui.selectBtn->setIcon(Images::icon(QStringLiteral("btn_select")));
            break;
        // Does not show connectBtn itself: startConnectAnimation() must have done so, or no button
        // would be visible.
        case RunState::connect:
            ui.normalBtn->hide();
            ui.stopBtn->hide();
            ui.selectBtn->setIcon(Images::icon(QStringLiteral("btn_select")));
            break;
        case RunState::connected:
            ui.normalBtn->hide();
            ui.connectBtn->hide();
            ui.stopBtn->show();
            ui.selectBtn->setIcon(Images::icon(QStringLiteral("btn_select2")));
            break;
    }
}

void MainViewController::requestConnect() { connection_->connectChosenServer(); }

void MainViewController::handleConnectReply(ConnectController::Outcome outcome, const QString& message) {
    // Every outcome ends the animation, so the timer stops before the outcome is looked at;
    // setState() then hides connectBtn in each case.
    connectTimer_->stop();
    switch (outcome) {
        case ConnectController::Outcome::connected:
            setState(RunState::connected);
            break;
        case ConnectController::Outcome::message:
            setState(RunState::normal);
            PannelWindowController::shared().showMessageBox(message);
            break;
        case ConnectController::Outcome::networkError:
            setState(RunState::normal);
            showNetworkErrorAlert();
            break;
        case ConnectController::Outcome::notStarted:
            // The menu controller has said why in the panel's message box.
            setState(RunState::normal);
            break;
    }
}

// The request goes last. If the controller reported its end during the call, a setState(connect)
// after it would overwrite the result and leave the screen waiting.
void MainViewController::onNormalBtnClick() {
    startConnectAnimation();
    setState(RunState::connect);
    requestConnect();
}

void MainViewController::onStopBtnClick() {
    stopConnection();
    setState(RunState::normal);
}

// A click on the animated button gives up the attempt, by the same path as stopping a running
// connection.
void MainViewController::onConnectBtnClick() { onStopBtnClick(); }
void MainViewController::onSelectClick() { PannelWindowController::shared().showServerList(); }
void MainViewController::onNameSelectWithSender() { PannelWindowController::shared().showServerList(); }
void MainViewController::onAccountClick() { PannelWindowController::shared().showAccount(); }
void MainViewController::onShopClick() { PannelWindowController::shared().showShop(); }
void MainViewController::onSettingClick() { PannelWindowController::shared().showSetting(); }
void MainViewController::onDownloadClick() { PannelWindowController::shared().showDownload(); }
void MainViewController::onNewsInfoClick() { PannelWindowController::shared().showNews(); }
void MainViewController::onShareClick() { PannelWindowController::shared().showShareFromMain(); }
