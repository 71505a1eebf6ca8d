/*
 * Binds the registration layout to the shared account form. The base class gets the registration
 * variant of the form controller and the layout's controls, and the buttons lead to its
 * requestCode() and submit(). What stays here is the invite row, the register button's place and
 * the choice of the panel window's overlay while submitting.
 */
#include "Quorrin/panel/RegisterViewController.h"

#include "ui_RegisterView.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PannelWindowController.h"

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

RegisterViewController::RegisterViewController(QWidget* parent)
    : AccountFormViewController(AccountFormController::registration(), parent),
      ui_(std::make_unique<Ui::RegisterView>()) {
    setObjectName(layoutName());
}

RegisterViewController::~RegisterViewController() = default;

void RegisterViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    Ui::RegisterView& ui = *ui_;
    // The controls are matched by position, so their order must follow the base class's structure;
    // the text after them is the password hint.
    setUpControls({ui.imgAccount, ui.imgVerifyCode, ui.imgPasswd, ui.txtAccount, ui.txtVerifyCode, ui.txtPasswd,
                   ui.txtPasswd2, ui.txtInvite, ui.btnVerifyCode, ui.btnEye, ui.lbVerifyTips},
                  QStringLiteral("密码(4-32位字符串)"));
    connect(ui.btnVerifyCode, &QPushButton::clicked, this, &RegisterViewController::verifycodeOnClick);
    connect(ui.btnRegister, &QPushButton::clicked, this, &RegisterViewController::registerOnClick);
    connect(ui.btnBack, &QPushButton::clicked, this, &RegisterViewController::onBackClick);
}

void RegisterViewController::layoutViews() {
    Ui::RegisterView& ui = *ui_;
    const QRectF pwd = layoutRows();
    // The invite row hangs 20 below the frame layoutRows() returns: with that frame at y = 300 and
    // an image 40 high, it lands at y = 240.
    placeBottomLeft(ui.imgInvite, centredX(ui.imgInvite->width()), pwd.y() - 20 - ui.imgInvite->height());
    placeBottomLeft(ui.txtInvite, bottomLeftFrame(ui.imgInvite).x() + 40, centredOn(ui.imgInvite, ui.txtInvite));
    placeBottomLeft(ui.btnRegister, centredX(ui.btnRegister->width()), 84);
}

void RegisterViewController::verifycodeOnClick() { requestCode(); }
void RegisterViewController::registerOnClick() { submit(); }
void RegisterViewController::loginOnClick() { PannelWindowController::shared().showLogin(); }

void RegisterViewController::showSubmitting() { PannelWindowController::shared().showWaiting(); }

void RegisterViewController::endSubmitting() {
    // The overlay raised by showSubmitting() belongs to the panel window, so it is taken away
    // there; removeWaiting() is the screen's own counterpart.
    PannelWindowController::shared().hideWaiting();
    removeWaiting();
}
