#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "PayView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class PayViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit PayViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("PayView"); }
    // On-show step: asks for the payment code and starts the payment poll.
    void startPayment() {}

protected:
    void setupOnce() override;
};
