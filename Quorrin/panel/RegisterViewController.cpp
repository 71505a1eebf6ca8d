#include "Quorrin/panel/RegisterViewController.h"

#include "ui_RegisterView.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/panel/CodeCountdown.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/service/RetReply.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/PasswordSwitch.h"
#include "Quorrin/panel/VerifyCodeFlow.h"
#include "platform/NotificationHub.h"

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

RegisterViewController::RegisterViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::RegisterView>()) {
    setObjectName(layoutName());
}

RegisterViewController::~RegisterViewController() = default;

void RegisterViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    countdown_ = new CodeCountdown(ui_->btnVerifyCode, ui_->lbVerifyTips, this);

    connect(ui_->btnVerifyCode, &QPushButton::clicked, this, &RegisterViewController::verifycodeOnClick);
    connect(ui_->btnEye, &QPushButton::clicked, this, &RegisterViewController::onEye);
    connect(ui_->btnRegister, &QPushButton::clicked, this, &RegisterViewController::registerOnClick);
    connect(ui_->btnBack, &QPushButton::clicked, this, &RegisterViewController::onBackClick);

    panel::setPlaceholder(ui_->txtAccount, QStringLiteral("邮箱/手机"));
    panel::setPlaceholder(ui_->txtPasswd, QStringLiteral("密码(4-32位字符串)"));
    panel::setPlaceholder(ui_->txtPasswd2, QStringLiteral("密码(4-32位字符串)"));
    panel::setPlaceholder(ui_->txtVerifyCode, QStringLiteral("验证码"));
    panel::setPlaceholder(ui_->txtInvite, QStringLiteral("邀请码(选填)"));
    for (QLineEdit* field : {ui_->txtAccount, ui_->txtPasswd, ui_->txtPasswd2, ui_->txtVerifyCode, ui_->txtInvite}) {
        panel::setClearBackground(field);
        panel::setTextColor(field, Qt::white);
    }
    panel::setTextColor(ui_->lbVerifyTips, Qt::white);
}

void RegisterViewController::resetForm() {
    NotificationHub::shared().addObserver(this, kUpdateShopInfoNotification,
                                          [this](const QString&) { onShopInfoUpdate(); });
    for (QLineEdit* field : {ui_->txtAccount, ui_->txtPasswd, ui_->txtPasswd2, ui_->txtInvite, ui_->txtVerifyCode}) {
        field->setText(QString());
    }
    ui_->txtPasswd2->show();
    ui_->txtPasswd->hide();
    ui_->btnVerifyCode->show();
    ui_->lbVerifyTips->hide();
    layoutViews();
    countdown_->reset();
}

void RegisterViewController::layoutViews() {
    Ui::RegisterView& ui = *ui_;
    placeBottomLeft(ui.imgAccount, centredX(ui.imgAccount->width()), 360);
    placeBottomLeft(ui.txtAccount, bottomLeftFrame(ui.imgAccount).x() + 40, centredOn(ui.imgAccount, ui.txtAccount));

    placeBottomLeft(ui.imgVerifyCode, centredX(ui.imgVerifyCode->width()),
                    bottomLeftFrame(ui.imgAccount).y() - 20 - ui.imgVerifyCode->height());
    const QRectF code = bottomLeftFrame(ui.imgVerifyCode);
    placeBottomLeft(ui.txtVerifyCode, code.x() + 40, centredOn(ui.imgVerifyCode, ui.txtVerifyCode));
    placeBottomLeft(ui.btnVerifyCode, code.x() + code.width() - 20 - ui.btnVerifyCode->width(),
                    centredOn(ui.imgVerifyCode, ui.btnVerifyCode));

    placeBottomLeft(ui.imgPasswd, centredX(ui.imgPasswd->width()), code.y() - 20 - ui.imgPasswd->height());
    const QRectF pwd = bottomLeftFrame(ui.imgPasswd);
    placeBottomLeft(ui.txtPasswd, pwd.x() + 40, centredOn(ui.imgPasswd, ui.txtPasswd));
    placeBottomLeft(ui.txtPasswd2, bottomLeftFrame(ui.txtPasswd).x(), bottomLeftFrame(ui.txtPasswd).y());
    placeBottomLeft(ui.btnEye, pwd.x() + pwd.width() - 20 - ui.btnEye->width(), centredOn(ui.imgPasswd, ui.btnEye));

    placeBottomLeft(ui.imgInvite, centredX(ui.imgInvite->width()), pwd.y() - 20 - ui.imgInvite->height());
    placeBottomLeft(ui.txtInvite, bottomLeftFrame(ui.imgInvite).x() + 40, centredOn(ui.imgInvite, ui.txtInvite));

    placeBottomLeft(ui.btnRegister, centredX(ui.btnRegister->width()), 84);
}

void RegisterViewController::verifycodeOnClick() {
    requestVerifyCode(this, countdown_, ui_->txtAccount->text(), QStringLiteral("//auth/verifycode_bymail"),
                      QStringLiteral("//auth/verifycode_byphone"));
}

void RegisterViewController::timeEvent() { countdown_->timeEvent(); }

void RegisterViewController::registerOnClick() {
    const QString account = ui_->txtAccount->text();
    if (account.isEmpty()) {
        showMessage(QStringLiteral("请正确填写邮箱/手机"));
        return;
    }
    if (ui_->txtVerifyCode->text().isEmpty()) {
        showMessage(QStringLiteral("请正确填写验证码"));
        return;
    }
    if (ui_->txtPasswd->isHidden()) ui_->txtPasswd->setText(ui_->txtPasswd2->text());
    if (ui_->txtPasswd->text().isEmpty()) {
        showMessage(QStringLiteral("请正确填写密码"));
        return;
    }
    PannelWindowController::shared().showWaiting();
    const AccountRoute route = routeAccount(account, QStringLiteral("//auth/register_byemail"),
                                            QStringLiteral("//auth/register_byphone"));
    BackendRequest::post(route.endpoint,
                     {{route.parameter, account},
                      {QStringLiteral("passwd"), ui_->txtPasswd->text()},
                      {QStringLiteral("code"), ui_->txtVerifyCode->text()},
                      {QStringLiteral("invitecode"), ui_->txtInvite->text()}},
                     this, [this](const BackendReply& value) { onRegisterReply(value); });
}

void RegisterViewController::onRegisterReply(const std::optional<nlohmann::json>& value) {
    PannelWindowController::shared().hideWaiting();
    removeWaiting();
    finishSignInReply(this, value);
}

void RegisterViewController::onEye() { switchPasswordFields(ui_->txtPasswd, ui_->txtPasswd2, ui_->btnEye); }

void RegisterViewController::onBackClick() { PannelWindowController::shared().showLogin(); }
void RegisterViewController::loginOnClick() { PannelWindowController::shared().showLogin(); }
void RegisterViewController::onShopInfoUpdate() { PannelWindowController::shared().showMain(); }

void RegisterViewController::didDisappear() {
    BaseViewController::didDisappear();
    NotificationHub::shared().removeObserver(this, kUpdateShopInfoNotification);
}
