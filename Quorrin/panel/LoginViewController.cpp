/*
 * Takes an account and password, hands them to SignInController and shows how the attempt goes. A
 * sign-in has two ends: onLoginReply() gets the answer to the request, and loginSuccessed() runs
 * when the shop-info notification closes the chain. The waiting overlay spans both, so a reply
 * that says signingIn leaves it up. The password has two fields in one place, of which one is
 * shown at a time.
 */
#include "Quorrin/panel/LoginViewController.h"

#include "ui_LoginView.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/PasswordSwitch.h"
#include "Quorrin/service/SignIn.h"
#include "platform/NotificationHub.h"

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

// signIn_ is a child of this widget, so Qt deletes it with the screen.
LoginViewController::LoginViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::LoginView>()), signIn_(new SignInController(this)) {
    setObjectName(layoutName());
    connect(signIn_, &SignInController::finished, this, &LoginViewController::onLoginReply);
}

LoginViewController::~LoginViewController() = default;

void LoginViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    connect(ui_->btnLogin, &QPushButton::clicked, this, &LoginViewController::loginOnClick);
    connect(ui_->btnEye, &QPushButton::clicked, this, &LoginViewController::onEyeClick);
    connect(ui_->btnBack, &QPushButton::clicked, this, &LoginViewController::onBackClick);
    connect(ui_->registerText, &ClickableLabel::clicked, this, &LoginViewController::registerOnClick);
    connect(ui_->resetPwd, &ClickableLabel::clicked, this, &LoginViewController::resetPwdOnClick);

    panel::setPlaceholder(ui_->inputText, QStringLiteral("邮箱/手机"));
    panel::setPlaceholder(ui_->passwdText, QStringLiteral("密码(4-32位字符串)"));
    panel::setPlaceholder(ui_->secureText, QStringLiteral("密码(4-32位字符串)"));
    for (QLineEdit* field : {ui_->inputText, ui_->passwdText, ui_->secureText}) {
        panel::setClearBackground(field);
        panel::setTextColor(field, Qt::white);
        field->setText(QString());
    }
    // The screen opens with secureText shown and passwdText hidden; loginOnClick() relies on
    // exactly one of them being hidden.
    ui_->secureText->show();
    ui_->passwdText->hide();
    layoutViews();

    // Kept for the life of the screen: every later end of a sign-in chain (after a
    // registration or a reset too) lands on the main screen.
    NotificationHub::shared().addObserver(this, kUpdateShopInfoNotification,
                                          [this](const QString&) { loginSuccessed(); });

    panel::setTextColor(ui_->registerText, Qt::white);
    panel::setTextColor(ui_->resetPwd, Qt::white);
}

// Works from the top down, as each step reads the frame of a control already placed. The y values
// are bottom edges: with imgInput at 360 and an imgPwd 40 high, imgPwd goes to 360 - 20 - 40 =
// 300.
void LoginViewController::layoutViews() {
    Ui::LoginView& ui = *ui_;
    placeBottomLeft(ui.imgInput, centredX(ui.imgInput->width()), 360);
    placeBottomLeft(ui.inputText, bottomLeftFrame(ui.imgInput).x() + 40, centredOn(ui.imgInput, ui.inputText));
    placeBottomLeft(ui.imgPwd, centredX(ui.imgPwd->width()),
                    bottomLeftFrame(ui.imgInput).y() - 20 - ui.imgPwd->height());
    const QRectF pwd = bottomLeftFrame(ui.imgPwd);
    placeBottomLeft(ui.btnEye, pwd.x() + pwd.width() - ui.btnEye->width() - 10, centredOn(ui.imgPwd, ui.btnEye));
    placeBottomLeft(ui.passwdText, pwd.x() + 40, centredOn(ui.imgPwd, ui.passwdText));
    // Same corner as passwdText, so switching the fields does not move the text.
    placeBottomLeft(ui.secureText, bottomLeftFrame(ui.passwdText).x(), bottomLeftFrame(ui.passwdText).y());
    placeBottomLeft(ui.resetPwd, 20, pwd.y() - 20 - ui.resetPwd->height());
    // Keeps the right edge at 380 whatever the label's width: 60 wide, it starts at 320.
    placeBottomLeft(ui.registerText, 380 - ui.registerText->width(), pwd.y() - 20 - ui.registerText->height());
    placeBottomLeft(ui.btnLogin, centredX(ui.btnLogin->width()), 84);
}

// isHidden() tells which field was hidden explicitly, so the choice does not depend on the screen
// itself being visible.
void LoginViewController::loginOnClick() {
    // The password is the one in the field the user sees, and that same text is checked
    // and sent; a text left behind in the hidden field never counts.
    QLineEdit* shown = ui_->passwdText->isHidden() ? ui_->secureText : ui_->passwdText;
    const QString password = shown->text();
    // A returned EmptyField means an input was missing: its message is shown and no overlay is put
    // up. Otherwise the answer comes later through finished().
    if (const std::optional<EmptyField> empty = signIn_->signIn(ui_->inputText->text(), password)) {
        PannelWindowController::shared().showMessageBox(empty->message);
        return;
    }
    showWaiting(QStringLiteral("正在登录"));
    // Copies in one direction only: after a sign-in from secureText the hidden field holds the
    // same text.
    if (ui_->passwdText->isHidden()) ui_->passwdText->setText(password);
}

void LoginViewController::onLoginReply(const SignInOutcome& outcome) {
    PannelWindowController& window = PannelWindowController::shared();
    window.hideWaiting();
    // While the chain runs the overlay stays, until its end (or a step of it reports a
    // failure).
    if (!outcome.signingIn) removeWaiting();
    // Independent of signingIn: a message is shown whether or not the overlay stays.
    if (outcome.message) window.showMessageBox(*outcome.message);
}

void LoginViewController::onEyeClick() {
    switchPasswordFields(ui_->passwdText, ui_->secureText, ui_->btnEye);
}

void LoginViewController::onBackClick() { PannelWindowController::shared().showAccount(); }
void LoginViewController::registerOnClick() { PannelWindowController::shared().showRegister(); }
void LoginViewController::resetPwdOnClick() { PannelWindowController::shared().showResetPwd(); }

// Also runs for chains this screen did not start, so there may be no overlay of its own to remove.
void LoginViewController::loginSuccessed() {
    removeWaiting();
    PannelWindowController::shared().showMain();
}
