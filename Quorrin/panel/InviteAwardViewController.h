#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "InviteAwardView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class InviteAwardViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit InviteAwardViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("InviteAwardView"); }
    // On-show step: shows the stored rewards and fetches fresh ones.
    void startList() {}

protected:
    void setupOnce() override;
};
