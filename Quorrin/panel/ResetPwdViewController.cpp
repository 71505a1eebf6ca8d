#include "Quorrin/panel/ResetPwdViewController.h"

#include "ui_ResetPwdView.h"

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

ResetPwdViewController::ResetPwdViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::ResetPwdView>()) {
    setObjectName(layoutName());
}

ResetPwdViewController::~ResetPwdViewController() = default;

void ResetPwdViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    countdown_ = new CodeCountdown(ui_->btnVerifyCode, ui_->lbVerifyTips, this);

    connect(ui_->btnVerifyCode, &QPushButton::clicked, this, &ResetPwdViewController::onVerifyCodeClick);
    connect(ui_->btnEye, &QPushButton::clicked, this, &ResetPwdViewController::onEye);
    connect(ui_->btnReset, &QPushButton::clicked, this, &ResetPwdViewController::resetpwdOnClick);
    connect(ui_->btnBack, &QPushButton::clicked, this, &ResetPwdViewController::onBackClick);

    for (QLineEdit* field : {ui_->txtAccount, ui_->txtPasswd, ui_->txtPasswd2, ui_->txtVerifyCode}) {
        panel::setClearBackground(field);
        panel::setTextColor(field, Qt::white);
    }
    panel::setPlaceholder(ui_->txtAccount, QStringLiteral("邮箱/手机"));
    panel::setPlaceholder(ui_->txtPasswd, QStringLiteral("新密码(4-32位字符串)"));
    panel::setPlaceholder(ui_->txtPasswd2, QStringLiteral("新密码(4-32位字符串)"));
    panel::setPlaceholder(ui_->txtVerifyCode, QStringLiteral("验证码"));
    panel::setTextColor(ui_->lbVerifyTips, Qt::white);
}

void ResetPwdViewController::resetForm() {
    NotificationHub::shared().addObserver(this, kUpdateShopInfoNotification,
                                          [this](const QString&) { onShopInfoUpdate(); });
    for (QLineEdit* field : {ui_->txtAccount, ui_->txtPasswd, ui_->txtPasswd2, ui_->txtVerifyCode}) {
        field->setText(QString());
    }
    ui_->txtPasswd2->show();
    ui_->txtPasswd->hide();
    ui_->btnVerifyCode->show();
    ui_->lbVerifyTips->hide();
    layoutViews();
    countdown_->reset();
}

void ResetPwdViewController::layoutViews() {
    Ui::ResetPwdView& ui = *ui_;
    placeBottomLeft(ui.imgAccount, centredX(ui.imgAccount->width()), 360);
    placeBottomLeft(ui.txtAccount, bottomLeftFrame(ui.imgAccount).x() + 40, centredOn(ui.imgAccount, ui.txtAccount));

    placeBottomLeft(ui.imgVerifyCode, centredX(ui.imgVerifyCode->width()),
                    bottomLeftFrame(ui.imgAccount).y() - 20 - ui.imgVerifyCode->height());
    const QRectF code = bottomLeftFrame(ui.imgVerifyCode);
    placeBottomLeft(ui.txtVerifyCode, code.x() + 40, centredOn(ui.imgVerifyCode, ui.txtVerifyCode));
    placeBottomLeft(ui.btnVerifyCode, code.x() + code.width() - 20 - ui.btnVerifyCode->width(),
                    centredOn(ui.imgVerifyCode, ui.btnVerifyCode));
    placeBottomLeft(ui.lbVerifyTips, bottomLeftFrame(ui.btnVerifyCode).x(),
                    centredOn(ui.imgVerifyCode, ui.lbVerifyTips));

    placeBottomLeft(ui.imgPasswd, centredX(ui.imgPasswd->width()), code.y() - 20 - ui.imgPasswd->height());
    const QRectF pwd = bottomLeftFrame(ui.imgPasswd);
    placeBottomLeft(ui.txtPasswd, pwd.x() + 40, centredOn(ui.imgPasswd, ui.txtPasswd));
    placeBottomLeft(ui.txtPasswd2, bottomLeftFrame(ui.txtPasswd).x(), bottomLeftFrame(ui.txtPasswd).y());
    placeBottomLeft(ui.btnEye, pwd.x() + pwd.width() - 20 - ui.btnEye->width(), centredOn(ui.imgPasswd, ui.btnEye));

    placeBottomLeft(ui.btnReset, centredX(ui.btnReset->width()), 84);
}

void ResetPwdViewController::onVerifyCodeClick() {
    requestVerifyCode(this, countdown_, ui_->txtAccount->text(), QStringLiteral("//auth/verifycode_resetpwdbymail"),
                      QStringLiteral("//auth/verifycode_resetpwdbyphone"));
}

void ResetPwdViewController::timeEvent() { countdown_->timeEvent(); }

void ResetPwdViewController::resetpwdOnClick() {
    const QString account = ui_->txtAccount->text();
    if (account.isEmpty()) {
        showMessage(QStringLiteral("请正确填写邮箱/手机"));
        return;
    }
    if (ui_->txtVerifyCode->text().isEmpty()) {
        PannelWindowController::shared().showMessageBox(QStringLiteral("请正确填写验证码"));
        return;
    }
    if (ui_->txtPasswd->isHidden()) ui_->txtPasswd->setText(ui_->txtPasswd2->text());
    if (ui_->txtPasswd->text().isEmpty()) {
        PannelWindowController::shared().showMessageBox(QStringLiteral("请正确填写新密码"));
        return;
    }
    showWaiting(QStringLiteral("正在重置"));
    const AccountRoute route = routeAccount(account, QStringLiteral("//auth/resetpwd_byemail"),
                                            QStringLiteral("//auth/resetpwd_byphone"));
    BackendRequest::post(route.endpoint,
                     {{route.parameter, account},
                      {QStringLiteral("passwd"), ui_->txtPasswd->text()},
                      {QStringLiteral("code"), ui_->txtVerifyCode->text()}},
                     this, [this](const BackendReply& value) { onResetReply(value); });
}

void ResetPwdViewController::onResetReply(const std::optional<nlohmann::json>& value) {
    removeWaiting();
    finishSignInReply(this, value);
}

void ResetPwdViewController::onEye() { switchPasswordFields(ui_->txtPasswd, ui_->txtPasswd2, ui_->btnEye); }

void ResetPwdViewController::onBackClick() { PannelWindowController::shared().showLogin(); }
void ResetPwdViewController::onShopInfoUpdate() { PannelWindowController::shared().showMain(); }

void ResetPwdViewController::didDisappear() {
    BaseViewController::didDisappear();
    NotificationHub::shared().removeObserver(this, kUpdateShopInfoNotification);
}
