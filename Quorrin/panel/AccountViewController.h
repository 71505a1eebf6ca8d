#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "AccountView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class AccountViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit AccountViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("AccountView"); }
    // On-show step: fills the account's labels.
    void refreshAccount() {}

protected:
    void setupOnce() override;
};
