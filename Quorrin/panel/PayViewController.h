#pragma once

#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/service/PaymentPoll.h"

#include <memory>

namespace Ui {
class PayView;
}

// The payment screen (layout "PayView"): the QR code of the order the shop has just opened,
// its trade number, plan, amount and the account's VIP expiry. Its payment poll asks once a
// second until the backend reports the order paid (the code gives way to "pay_ok" and an OK
// button) or refuses it (the backend's message); leaving the screen stops it.
class PayViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit PayViewController(QWidget* parent = nullptr);
    ~PayViewController() override;

    QString layoutName() const override { return QStringLiteral("PayView"); }

    // On-show step: shows the code of PayInfo::shared() and starts polling for its trade
    // number.
    void startPayment();
    void refreshPayTexts();
    void showPaid();
    void pollPayStatus();
    void backToShop();

    // The poll timer (objectName "paystateTimer", 1 s, repeating).
    QTimer* paystateTimer() { return poll_.timer(); }

public slots:
    void onBackClick();
    void onOKClick();
    void stateTimeEvent();

protected:
    void setupOnce() override;
    void didDisappear() override;

private:
    void onRefused(const std::optional<QString>& msg);

    std::unique_ptr<Ui::PayView> ui_;
    PaymentPoll poll_;
};
