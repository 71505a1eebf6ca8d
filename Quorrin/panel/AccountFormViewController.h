#pragma once

#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/service/AccountForm.h"

class QLabel;
class QLineEdit;
class QPushButton;

// What the registration and the password reset screens share: an account row, a
// verification-code row with its button and countdown label, a password row with a clear
// and a masked field, and the flow below them. A screen gives its controls once set up,
// and says where its overlays and messages go.
class AccountFormViewController : public BaseViewController {
    Q_OBJECT

public:
    ~AccountFormViewController() override;

    // On every show: empty fields, the masked password, the code button ready, count at 59.
    void resetForm();
    virtual void layoutViews() = 0;

    AccountFormController* formController() const { return form_; }
    CodeCountdown* countdown() const { return form_->countdown(); }

public slots:
    void timeEvent();
    void onEye();
    void onBackClick();
    void onShopInfoUpdate();

protected:
    struct Controls {
        QLabel* imgAccount = nullptr;
        QLabel* imgVerifyCode = nullptr;
        QLabel* imgPasswd = nullptr;
        QLineEdit* txtAccount = nullptr;
        QLineEdit* txtVerifyCode = nullptr;
        QLineEdit* txtPasswd = nullptr;   // clear
        QLineEdit* txtPasswd2 = nullptr;  // masked
        QLineEdit* txtInvite = nullptr;   // only where the flow sends an invite code
        QPushButton* btnVerifyCode = nullptr;
        QPushButton* btnEye = nullptr;
        QLabel* lbVerifyTips = nullptr;
    };

    AccountFormViewController(AccountFormController::Flow flow, QWidget* parent);

    // Takes the screen's controls (set up from its layout) and styles them; the password
    // fields get `passwordPlaceholder`.
    void setUpControls(const Controls& controls, const QString& passwordPlaceholder);
    const Controls& controls() const { return controls_; }
    // Places the account, code and password rows; returns the password row's frame.
    QRectF layoutRows();

    // The code button.
    void requestCode();
    // The submit button.
    void submit();

    // Covers the screen while the form is under way, and uncovers it when the reply came.
    virtual void showSubmitting() = 0;
    virtual void endSubmitting() { removeWaiting(); }
    // Says that a field is empty; in the screen's own message box unless a screen says
    // otherwise.
    virtual void reportEmpty(const EmptyField& empty) { showMessage(empty.message); }

    void didDisappear() override;

private:
    void showCountdown();
    void onCodeReply(const std::optional<QString>& message);
    void onSubmitted(const SignInOutcome& outcome);

    AccountFormController* form_;
    Controls controls_;
};
