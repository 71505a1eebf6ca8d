#pragma once

#include "Quorrin/panel/BaseViewController.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class CodeCountdown;
namespace Ui {
class ResetPwdView;
}

// The password reset screen (layout "ResetPwdView"): account, verification code (with the
// registration screen's countdown) and the new password. A reset the backend accepts
// signs the user in: the sign-in chain runs and the panel moves to the main screen.
class ResetPwdViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit ResetPwdViewController(QWidget* parent = nullptr);
    ~ResetPwdViewController() override;

    QString layoutName() const override { return QStringLiteral("ResetPwdView"); }

    // On every show: empty fields, the masked password, the code button ready, count at 59.
    void resetForm();
    void layoutViews();

    CodeCountdown* countdown() const { return countdown_; }

public slots:
    void onVerifyCodeClick();
    void timeEvent();
    void resetpwdOnClick();
    void onEye();
    void onBackClick();
    void onShopInfoUpdate();

protected:
    void setupOnce() override;
    void didDisappear() override;

private:
    void onResetReply(const std::optional<nlohmann::json>& value);

    std::unique_ptr<Ui::ResetPwdView> ui_;
    CodeCountdown* countdown_ = nullptr;
};
