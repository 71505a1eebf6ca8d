/*
 * Binds the password reset layout to the shared account form, using the form controller's reset
 * variant. The buttons lead to the base class's requestCode() and submit(), which come back
 * through the overrides here to show progress and to report an empty field. There is no invite
 * row, so the layout adds only the countdown label and the reset button to the common rows.
 */
#include "Quorrin/panel/ResetPwdViewController.h"

#include "ui_ResetPwdView.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PannelWindowController.h"

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

ResetPwdViewController::ResetPwdViewController(QWidget* parent)
    : AccountFormViewController(AccountFormController::passwordReset(), parent),
      ui_(std::make_unique<Ui::ResetPwdView>()) {
    setObjectName(layoutName());
}

ResetPwdViewController::~ResetPwdViewController() = default;

void ResetPwdViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    Ui::ResetPwdView& ui = *ui_;
    // The nullptr stands where the registration screen passes its invite field; the position must
    // stay filled because the controls are matched by order.
    setUpControls({ui.imgAccount, ui.imgVerifyCode, ui.imgPasswd, ui.txtAccount, ui.txtVerifyCode, ui.txtPasswd,
                   ui.txtPasswd2, nullptr, ui.btnVerifyCode, ui.btnEye, ui.lbVerifyTips},
                  QStringLiteral("新密码(4-32位字符串)"));
    connect(ui.btnVerifyCode, &QPushButton::clicked, this, &ResetPwdViewController::onVerifyCodeClick);
    connect(ui.btnReset, &QPushButton::clicked, this, &ResetPwdViewController::resetpwdOnClick);
    connect(ui.btnBack, &QPushButton::clicked, this, &ResetPwdViewController::onBackClick);
}

void ResetPwdViewController::layoutViews() {
    Ui::ResetPwdView& ui = *ui_;
    // Must come first: the label below takes its place from the code button and the code image, so
    // a position set earlier would be out of date.
    layoutRows();
    // Unlike the registration screen, the countdown label is placed where the code button starts.
    placeBottomLeft(ui.lbVerifyTips, bottomLeftFrame(ui.btnVerifyCode).x(),
                    centredOn(ui.imgVerifyCode, ui.lbVerifyTips));
    placeBottomLeft(ui.btnReset, centredX(ui.btnReset->width()), 84);
}

void ResetPwdViewController::onVerifyCodeClick() { requestCode(); }
void ResetPwdViewController::resetpwdOnClick() { submit(); }

void ResetPwdViewController::showSubmitting() { showWaiting(QStringLiteral("正在重置")); }

void ResetPwdViewController::reportEmpty(const EmptyField& empty) {
    // Only a missing account uses the screen's own message; every other empty field goes to the
    // panel window's shared box.
    if (empty.field == EmptyField::Field::Account) {
        showMessage(empty.message);
    } else {
        PannelWindowController::shared().showMessageBox(empty.message);
    }
}
