#pragma once

#include "Quorrin/panel/BaseViewController.h"

class ClickableLabel;
class QLabel;
class QPushButton;

// The share link: the service's share URL, with the user's invite code appended for an
// account; shown by the share screen and copied from it.
QString makeShareLink();

// The share screen (layout "ShareView"): the share link as a QR code, the invite code and
// the reward days, and a label that copies the link.
class ShareViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit ShareViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("ShareView"); }
    // On-show step: builds the link, the QR image and the texts, and points back at the
    // account screen.
    void refreshShare();

    // Where back leads: the main screen when true, else the account screen.
    bool backtoMain = false;

public slots:
    void onBackClick();
    void copyOnClick();

protected:
    void setupOnce() override;

private:
    QLabel* qrcode_ = nullptr;
    QLabel* invitecode_ = nullptr;
    QLabel* awardday_ = nullptr;
    QLabel* tips_ = nullptr;
    ClickableLabel* lbCopyLink_ = nullptr;
    QLabel* titleString_ = nullptr;
    QPushButton* btnBack_ = nullptr;
};
