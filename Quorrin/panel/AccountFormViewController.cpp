/*
 * Runs the form shared by the account screens, between the controls a screen supplies and the
 * AccountFormController that does the requests. Button presses read the fields and pass them down;
 * replies and countdown changes come back as signals and update the same controls. A screen must
 * call setUpControls() before anything else here, since the other methods use the stored pointers.
 * A finished form leaves for the main screen through the shop info notification, observed from
 * resetForm() until didDisappear().
 */
#include "Quorrin/panel/AccountFormViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/PasswordSwitch.h"
#include "platform/NotificationHub.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

// The signals are connected before any controls exist, and showCountdown() uses them, so the
// countdown must not run before setUpControls().
AccountFormViewController::AccountFormViewController(AccountFormController::Flow flow, QWidget* parent)
    : BaseViewController(parent), form_(new AccountFormController(std::move(flow), this)) {
    connect(form_, &AccountFormController::codeReplied, this, &AccountFormViewController::onCodeReply);
    connect(form_, &AccountFormController::submitted, this, &AccountFormViewController::onSubmitted);
    connect(form_->countdown(), &CodeCountdown::changed, this, &AccountFormViewController::showCountdown);
}

AccountFormViewController::~AccountFormViewController() = default;

// Keeps copies of the pointers. Only txtInvite may be null. Call it once: a second call would
// connect btnEye again and run onEye() twice for each click.
void AccountFormViewController::setUpControls(const Controls& controls, const QString& passwordPlaceholder) {
    controls_ = controls;
    const Controls& c = controls_;
    connect(c.btnEye, &QPushButton::clicked, this, &AccountFormViewController::onEye);
    panel::setPlaceholder(c.txtAccount, QStringLiteral("邮箱/手机"));
    panel::setPlaceholder(c.txtPasswd, passwordPlaceholder);
    panel::setPlaceholder(c.txtPasswd2, passwordPlaceholder);
    panel::setPlaceholder(c.txtVerifyCode, QStringLiteral("验证码"));
    if (c.txtInvite) panel::setPlaceholder(c.txtInvite, QStringLiteral("邀请码(选填)"));
    for (QLineEdit* field : {c.txtAccount, c.txtPasswd, c.txtPasswd2, c.txtVerifyCode, c.txtInvite}) {
        if (!field) continue;
        panel::setClearBackground(field);
        panel::setTextColor(field, Qt::white);
    }
    panel::setTextColor(c.lbVerifyTips, Qt::white);
}

void AccountFormViewController::resetForm() {
    // Paired with the removal in didDisappear(), so that a form no longer shown does not switch
    // the panel to the main screen.
    NotificationHub::shared().addObserver(this, kUpdateShopInfoNotification,
                                          [this](const QString&) { onShopInfoUpdate(); });
    const Controls& c = controls_;
    for (QLineEdit* field : {c.txtAccount, c.txtPasswd, c.txtPasswd2, c.txtInvite, c.txtVerifyCode}) {
        if (field) field->setText(QString());
    }
    // submit() tells which password field is in use by which one is hidden, so exactly one of the
    // two must be shown.
    c.txtPasswd2->show();
    c.txtPasswd->hide();
    c.btnVerifyCode->show();
    c.lbVerifyTips->hide();
    layoutViews();
    countdown()->reset();
}

// Heights count from the panel's bottom edge, and each row hangs 20 below the one above. With row
// images 44 high the account row is at 360, the code row at 360 - 20 - 44 = 296 and the password
// row at 232. The returned frame lets a screen place its own controls below.
QRectF AccountFormViewController::layoutRows() {
    const Controls& c = controls_;
    placeBottomLeft(c.imgAccount, centredX(c.imgAccount->width()), 360);
    placeBottomLeft(c.txtAccount, bottomLeftFrame(c.imgAccount).x() + 40, centredOn(c.imgAccount, c.txtAccount));

    placeBottomLeft(c.imgVerifyCode, centredX(c.imgVerifyCode->width()),
                    bottomLeftFrame(c.imgAccount).y() - 20 - c.imgVerifyCode->height());
    const QRectF code = bottomLeftFrame(c.imgVerifyCode);
    placeBottomLeft(c.txtVerifyCode, code.x() + 40, centredOn(c.imgVerifyCode, c.txtVerifyCode));
    placeBottomLeft(c.btnVerifyCode, code.x() + code.width() - 20 - c.btnVerifyCode->width(),
                    centredOn(c.imgVerifyCode, c.btnVerifyCode));

    placeBottomLeft(c.imgPasswd, centredX(c.imgPasswd->width()), code.y() - 20 - c.imgPasswd->height());
    const QRectF pwd = bottomLeftFrame(c.imgPasswd);
    placeBottomLeft(c.txtPasswd, pwd.x() + 40, centredOn(c.imgPasswd, c.txtPasswd));
    // Both password fields share one position, so switching between them looks like one field
    // changing.
    placeBottomLeft(c.txtPasswd2, bottomLeftFrame(c.txtPasswd).x(), bottomLeftFrame(c.txtPasswd).y());
    placeBottomLeft(c.btnEye, pwd.x() + pwd.width() - 20 - c.btnEye->width(), centredOn(c.imgPasswd, c.btnEye));
    return pwd;
}

// An empty field is reported at once and no waiting cover goes up. Otherwise the cover stays until
// onCodeReply() removes it.
void AccountFormViewController::requestCode() {
    if (const std::optional<EmptyField> empty = form_->requestCode(controls_.txtAccount->text())) {
        showMessage(empty->message);
        return;
    }
    showWaiting(QStringLiteral("正在发送"));
}

void AccountFormViewController::showCountdown() {
    const CodeCountdown* countdown = form_->countdown();
    controls_.btnVerifyCode->setVisible(!countdown->counting());
    controls_.lbVerifyTips->setVisible(countdown->counting());
    // The label keeps its last text and size while hidden.
    if (!countdown->counting()) return;
    controls_.lbVerifyTips->setText(countdown->tip());
    controls_.lbVerifyTips->adjustSize();
}

void AccountFormViewController::onCodeReply(const std::optional<QString>& message) {
    // The countdown goes on whatever the reply says.
    removeWaiting();
    if (message) showMessage(*message);
}

void AccountFormViewController::timeEvent() { countdown()->timeEvent(); }

void AccountFormViewController::submit() {
    const Controls& c = controls_;
    // The password is the one in the field the user sees.
    if (c.txtPasswd->isHidden()) c.txtPasswd->setText(c.txtPasswd2->text());
    // A screen without an invite field sends an empty invite code.
    const AccountFormInput input{c.txtAccount->text(), c.txtVerifyCode->text(), c.txtPasswd->text(),
                                 c.txtInvite ? c.txtInvite->text() : QString()};
    if (const std::optional<EmptyField> empty = form_->submit(input)) {
        reportEmpty(*empty);
        return;
    }
    showSubmitting();
}

// The cover goes first so that the message is not left under it. No screen change happens here;
// onShopInfoUpdate() does that.
void AccountFormViewController::onSubmitted(const SignInOutcome& outcome) {
    endSubmitting();
    if (outcome.message) showMessage(*outcome.message);
}

void AccountFormViewController::onEye() {
    switchPasswordFields(controls_.txtPasswd, controls_.txtPasswd2, controls_.btnEye);
}

void AccountFormViewController::onBackClick() { PannelWindowController::shared().showLogin(); }
void AccountFormViewController::onShopInfoUpdate() { PannelWindowController::shared().showMain(); }

void AccountFormViewController::didDisappear() {
    BaseViewController::didDisappear();
    NotificationHub::shared().removeObserver(this, kUpdateShopInfoNotification);
}
