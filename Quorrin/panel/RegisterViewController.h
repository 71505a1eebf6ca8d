#pragma once

#include "Quorrin/panel/BaseViewController.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class CodeCountdown;
namespace Ui {
class RegisterView;
}

// The registration screen (layout "RegisterView"): account, verification code (sent on
// request, with a 59-second countdown), password and an optional invite code. A
// registration the backend accepts starts the sign-in chain; the panel moves to the main
// screen when it ends.
class RegisterViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit RegisterViewController(QWidget* parent = nullptr);
    ~RegisterViewController() override;

    QString layoutName() const override { return QStringLiteral("RegisterView"); }

    // On every show: empty fields, the masked password, the code button ready, count at 59.
    void resetForm();
    void layoutViews();

    CodeCountdown* countdown() const { return countdown_; }

public slots:
    void verifycodeOnClick();
    void timeEvent();
    void registerOnClick();
    void onEye();
    void onBackClick();
    void loginOnClick();
    void onShopInfoUpdate();

protected:
    void setupOnce() override;
    void didDisappear() override;

private:
    void onRegisterReply(const std::optional<nlohmann::json>& value);

    std::unique_ptr<Ui::RegisterView> ui_;
    CodeCountdown* countdown_ = nullptr;
};
