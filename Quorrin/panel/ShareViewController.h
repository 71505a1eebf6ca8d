#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "ShareView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class ShareViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit ShareViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("ShareView"); }
    // Where the back button leads: the main screen when true, else the account screen.
    bool backtoMain = false;
    // On-show step; the back button leads to the account screen unless told otherwise after.
    void refreshShare() { backtoMain = false; }

protected:
    void setupOnce() override;
};
