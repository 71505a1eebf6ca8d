#pragma once

#include "Quorrin/panel/AccountFormViewController.h"

#include <memory>

namespace Ui {
class RegisterView;
}

// The registration screen (layout "RegisterView"): account, verification code (sent on
// request, with a 59-second countdown), password and an optional invite code. A
// registration the backend accepts starts the sign-in chain; the panel moves to the main
// screen when it ends.
class RegisterViewController : public AccountFormViewController {
    Q_OBJECT

public:
    explicit RegisterViewController(QWidget* parent = nullptr);
    ~RegisterViewController() override;

    QString layoutName() const override { return QStringLiteral("RegisterView"); }

    void layoutViews() override;

public slots:
    void verifycodeOnClick();
    void registerOnClick();
    void loginOnClick();

protected:
    void setupOnce() override;
    // The panel window's overlay covers the screen while the registration is under way.
    void showSubmitting() override;
    void endSubmitting() override;

private:
    std::unique_ptr<Ui::RegisterView> ui_;
};
