#pragma once

#include "Quorrin/panel/BaseViewController.h"

#include <memory>

class SignInController;
struct SignInOutcome;
namespace Ui {
class LoginView;
}

// The sign-in screen (layout "LoginView"): an account (e-mail address or phone number) and
// a password. A sign-in the backend accepts starts the client's sign-in chain; the panel
// moves to the main screen when the chain ends.
class LoginViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit LoginViewController(QWidget* parent = nullptr);
    ~LoginViewController() override;

    QString layoutName() const override { return QStringLiteral("LoginView"); }

    // Places the controls in the panel's coordinates.
    void layoutViews();

    SignInController* signInController() const { return signIn_; }

public slots:
    void loginOnClick();
    void onEyeClick();
    void onBackClick();
    void registerOnClick();
    void resetPwdOnClick();
    // The end of a sign-in chain: takes the overlay away and shows the main screen.
    void loginSuccessed();

protected:
    void setupOnce() override;

private:
    void onLoginReply(const SignInOutcome& outcome);

    std::unique_ptr<Ui::LoginView> ui_;
    SignInController* signIn_ = nullptr;
};
