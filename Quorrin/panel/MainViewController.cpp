#include "Quorrin/panel/MainViewController.h"

#include "ui_MainView.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/panel/FlagImage.h"
#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/RuntimeServices.h"

#include <QTimer>

#include <optional>

using panel::bottomLeftFrame;
using panel::centredX;
using panel::placeBottomLeft;

namespace {

const QString kConnectEndpoint = QStringLiteral("//connect/start_server_bymac");
const QString kStartFailed = QStringLiteral("启动失败");

// The connection parameters of an accepted connect reply, when all five are there with
// their types.
struct ConnectParams {
    QString type, ip, security, passwd;
    qint64 port = 0;
};

std::optional<QString> textAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<ConnectParams> readConnectParams(const nlohmann::json& object) {
    ConnectParams params;
    const std::optional<QString> type = textAt(object, "type");
    const std::optional<QString> ip = textAt(object, "ip");
    const std::optional<QString> security = textAt(object, "security");
    const std::optional<QString> passwd = textAt(object, "passwd");
    const auto port = object.find("port");
    if (!type || !ip || !security || !passwd || port == object.end() || !port->is_number_integer()) return std::nullopt;
    params.type = *type;
    params.ip = *ip;
    params.security = *security;
    params.passwd = *passwd;
    // An unsigned value beyond qint64 reads as a negative port, which the install refuses.
    params.port = port->get<qint64>();
    return params;
}

}  // namespace

MainViewController::MainViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::MainView>()), connectTimer_(new QTimer(this)) {
    setObjectName(layoutName());
    connectTimer_->setObjectName(QStringLiteral("connectTimer"));
    connectTimer_->setInterval(500);
    connect(connectTimer_, &QTimer::timeout, this, &MainViewController::connectTimeEvent);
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
        label->setWordWrap(false);
        panel::setTextColor(label, Qt::white);
    }
    ui.nodeTitle->setAutoFillBackground(false);
    // The flag, the info and the badge lie on the selector: a click on them is a click on it.
    for (QWidget* overlay : {static_cast<QWidget*>(ui.flagSelect), static_cast<QWidget*>(ui.nodeInfo),
                             static_cast<QWidget*>(ui.nodeLevel)}) {
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ui.connectBtn->hide();
    ui.stopBtn->hide();
}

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
    const double buttonY = panel::centredY(ui.connectBtn->height()) + ui.connectBtn->height();
    for (QWidget* button : {ui.connectBtn, ui.stopBtn, ui.normalBtn}) placeBottomLeft(button, buttonX, buttonY);

    placeBottomLeft(ui.selectBtn, centredX(ui.selectBtn->width()), 100);
    const QRectF select = bottomLeftFrame(ui.selectBtn);
    placeBottomLeft(ui.flagSelect, select.x() + 25, select.y() + (73 - ui.flagSelect->height()) / 2.0);
    const QRectF flag = bottomLeftFrame(ui.flagSelect);
    const double textX = flag.x() + flag.width() + 10;

    const std::optional<serverItem> server = ServerInfo::selectedServer();
    const bool noInfo = !server || server->info.isEmpty();
    const double titleHeight = ui.nodeTitle->height();
    if (noInfo) {
        ui.nodeInfo->hide();
        placeBottomLeft(ui.nodeInfo, textX, bottomLeftFrame(ui.nodeInfo).y());
        placeBottomLeft(ui.nodeTitle, textX, flag.y() + (flag.height() - titleHeight) / 2);
    } else {
        ui.nodeInfo->show();
        const double infoHeight = ui.nodeInfo->height();
        const double infoY = flag.y() + (flag.height() - infoHeight - titleHeight) / 2;
        placeBottomLeft(ui.nodeInfo, textX, infoY);
        placeBottomLeft(ui.nodeTitle, textX, infoY + infoHeight);
    }

    ui.nodeLevel->setPixmap(
        Images::named(server && server->nodeclass > 0 ? QStringLiteral("list_vip") : QStringLiteral("list_free")));
    const QRectF title = bottomLeftFrame(ui.nodeTitle);
    placeBottomLeft(ui.nodeLevel, title.x() + title.width(), title.y() + title.height() / 2);

    // A connect still waiting for its reply keeps turning: showing the screen again must
    // not hide an attempt that may still start the core.
    if (mState == RunState::connect && connectRequest_.pending()) return;
    const MenuController* menu = MenuController::shared();
    setState(menu && menu->v2rayCodeRunning ? RunState::connected : RunState::normal);
}

void MainViewController::startConnectAnimation() {
    ensureSetUp();
    ui_->connectBtn->setIcon(Images::icon(QStringLiteral("btn_connect1")));
    ui_->connectBtn->show();
    connectIndex = 1;
    connectTimer_->stop();
    connectTimer_->start();
}

void MainViewController::connectTimeEvent() {
    connectIndex = connectIndex < 3 ? connectIndex + 1 : 1;
    ui_->connectBtn->setIcon(Images::icon(QStringLiteral("btn_connect%1").arg(connectIndex)));
}

void MainViewController::stopConnection() {
    ensureSetUp();
    connectTimer_->stop();
    ui_->connectBtn->hide();
    // The attempt under way is over: its reply, should it still come, must not connect.
    connectRequest_.cancel();
    ++connectAttempt_;
    MenuController* menu = MenuController::shared();
    if (!menu) return;
    if (menu->v2rayCodeRunning) {
        menu->stopCore();
        RuntimeServices::current().setSystemProxy(SystemProxyMode::restore, QString(), QString());
    }
    menu->v2rayCodeRunning = false;
}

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

void MainViewController::requestConnect() {
    connectRequest_.cancel();
    const quint64 attempt = ++connectAttempt_;
    const std::optional<serverItem> server = ServerInfo::selectedServer();
    if (!server) {
        // Nothing to connect to (the list was emptied or the choice lies outside it).
        failConnect(kStartFailed);
        return;
    }
    const UserInfo& user = UserInfo::shared();
    const BackendParams params{
        {QStringLiteral("deviceid"), user.deviceid},
        {QStringLiteral("uuid"), user.uuid},
        {QStringLiteral("logintype"), user.logintype},
        {QStringLiteral("nodearea"), server->area},
        {QStringLiteral("ip"), server->ip},
        {QStringLiteral("type"), QStringLiteral("mac")},
        {QStringLiteral("version"), currentAppVersion()},
    };
    connectRequest_ = BackendRequest::post(kConnectEndpoint, params, this, [this, attempt](const BackendReply& value) {
        handleConnectReply(attempt, value);
    });
}

void MainViewController::failConnect(const QString& message) {
    connectTimer_->stop();
    setState(RunState::normal);
    PannelWindowController::shared().showMessageBox(message);
}

void MainViewController::handleConnectReply(quint64 attempt, const BackendReply& value) {
    // Cancelled or superseded: the user no longer waits for this one.
    if (attempt != connectAttempt_ || mState != RunState::connect) return;

    if (!value) {
        failConnect(kNetworkErrorMessage);
        return;
    }
    const auto networkAlert = [this] {
        connectTimer_->stop();
        setState(RunState::normal);
        showNetworkErrorAlert();
    };
    if (!value->is_object()) return networkAlert();
    const auto ret = value->find("ret");
    const std::optional<QString> msg = textAt(*value, "msg");
    if (ret == value->end() || !ret->is_boolean() || !msg) return networkAlert();

    if (!ret->get<bool>()) {
        connectTimer_->stop();
        setState(RunState::normal);
        PannelWindowController::shared().showMessageBox(*msg);
        return;
    }
    const std::optional<ConnectParams> params = readConnectParams(*value);
    if (!params) return networkAlert();
    if (params->type.isEmpty() || params->ip.isEmpty() || params->security.isEmpty()) {
        failConnect(kStartFailed);
        return;
    }

    bool installed = false;
    if (params->type == QLatin1String("tls")) {
        installed = V2rayServer::installBackendVmessTcp(params->ip, params->port, params->security);
    } else if (params->type == QLatin1String("ws")) {
        installed = V2rayServer::installBackendVmessWs(params->ip, params->port, params->security);
    } else {
        installed = V2rayServer::installBackendShadowsocks(params->ip, params->port, params->security, params->passwd);
    }
    if (!installed) {
        failConnect(kStartFailed);
        return;
    }

    connectTimer_->stop();
    // Saves the desktop's own proxy settings, which the stop puts back.
    RuntimeServices::current().setSystemProxy(SystemProxyMode::backup, QString(), QString());
    MenuController* menu = MenuController::shared();
    if (menu && menu->startCoreWithCurrentServer()) {
        menu->v2rayCodeRunning = true;
        setState(RunState::connected);
    } else {
        // The menu controller has said why in the panel's message box.
        setState(RunState::normal);
    }
}

void MainViewController::onNormalBtnClick() {
    startConnectAnimation();
    setState(RunState::connect);
    requestConnect();
}

void MainViewController::onStopBtnClick() {
    stopConnection();
    setState(RunState::normal);
}

void MainViewController::onConnectBtnClick() { onStopBtnClick(); }
void MainViewController::onSelectClick() { PannelWindowController::shared().showServerList(); }
void MainViewController::onNameSelectWithSender() { PannelWindowController::shared().showServerList(); }
void MainViewController::onAccountClick() { PannelWindowController::shared().showAccount(); }
void MainViewController::onShopClick() { PannelWindowController::shared().showShop(); }
void MainViewController::onSettingClick() { PannelWindowController::shared().showSetting(); }
void MainViewController::onDownloadClick() { PannelWindowController::shared().showDownload(); }
void MainViewController::onNewsInfoClick() { PannelWindowController::shared().showNews(); }
void MainViewController::onShareClick() { PannelWindowController::shared().showShareFromMain(); }
