#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "OrderView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class OrderViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit OrderViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("OrderView"); }
    // On-show step: shows the stored orders and fetches fresh ones.
    void startOrders() {}

protected:
    void setupOnce() override;
};
