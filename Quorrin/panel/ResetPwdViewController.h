#pragma once

#include "Quorrin/panel/AccountFormViewController.h"

#include <memory>

namespace Ui {
class ResetPwdView;
}

// The password reset screen (layout "ResetPwdView"): account, verification code (with the
// registration screen's countdown) and the new password. A reset the backend accepts
// signs the user in: the sign-in chain runs and the panel moves to the main screen.
class ResetPwdViewController : public AccountFormViewController {
    Q_OBJECT

public:
    explicit ResetPwdViewController(QWidget* parent = nullptr);
    ~ResetPwdViewController() override;

    QString layoutName() const override { return QStringLiteral("ResetPwdView"); }

    void layoutViews() override;

public slots:
    void onVerifyCodeClick();
    void resetpwdOnClick();

protected:
    void setupOnce() override;
    // The screen's own overlay, "正在重置".
    void showSubmitting() override;
    // An empty code or new password is reported in the panel window's message box.
    void reportEmpty(const EmptyField& empty) override;

private:
    std::unique_ptr<Ui::ResetPwdView> ui_;
};
