#pragma once

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/panel/BaseViewController.h"

#include <QTimer>

#include <memory>

namespace Ui {
class PayView;
}

// The payment screen (layout "PayView"): the QR code of the order the shop has just opened,
// its trade number, plan, amount and the account's VIP expiry, and a poll once a second
// until the backend reports the order paid (the code gives way to "pay_ok" and an OK
// button, and the account's new class is stored) or refuses it.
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
    QTimer* paystateTimer() { return &paystateTimer_; }

public slots:
    void onBackClick();
    void onOKClick();
    void stateTimeEvent();

protected:
    void setupOnce() override;
    void didDisappear() override;

private:
    void handlePayStatus(const BackendReply& value, const QString& tradeno);

    std::unique_ptr<Ui::PayView> ui_;
    QTimer paystateTimer_;
};
