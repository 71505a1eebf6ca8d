#pragma once

#include "Quorrin/panel/BaseViewController.h"

#include <QPointer>

#include "Quorrin/panel/InputInviteViewController.h"

#include <optional>

class AccountSession;
class QLabel;
class QPushButton;

// The account screen (layout "AccountView"): the account and its face image, the VIP and
// expiry texts, devices online, reward days, the user's invite code and the referrer; the
// hub of the invitation features.
class AccountViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit AccountViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("AccountView"); }
    // On-show step: fills the labels, lays them out and follows new user data while shown.
    void refreshAccount();
    void layoutViews();
    // Opens a fresh invite-code dialog over the screen.
    void showInviteInput();
    // Binds a referrer's invite code to the account, exactly as typed.
    void bindInviteCode(const QString& code);

    InputInviteViewController* editboxViewController() const { return editboxViewController_; }
    AccountSession* session() const { return session_; }

public slots:
    void reloadUI();
    void onShareClick();
    void onLogoutClick();
    void onAwardClick();
    void onEditClick();

protected:
    void setupOnce() override;
    void willDisappear() override;

private:
    void fillLabels();
    void onBindingReply(const std::optional<QString>& message);

    AccountSession* session_;

    QLabel* account_ = nullptr;
    QLabel* face_ = nullptr;
    QLabel* vipTime_ = nullptr;
    QLabel* expireTime_ = nullptr;
    QLabel* awardDay_ = nullptr;
    QLabel* inviteCode_ = nullptr;
    QLabel* img1_ = nullptr;
    QLabel* img2_ = nullptr;
    QLabel* img3_ = nullptr;
    QLabel* img4_ = nullptr;
    QPushButton* btn1_ = nullptr;
    QPushButton* btn2_ = nullptr;
    QPushButton* btn3_ = nullptr;
    QLabel* next1_ = nullptr;
    QLabel* next2_ = nullptr;
    QLabel* next3_ = nullptr;
    QPushButton* btnLogin_ = nullptr;
    QLabel* titleString_ = nullptr;
    QLabel* lbOnline_ = nullptr;
    QLabel* online_ = nullptr;
    QLabel* lbInvite_ = nullptr;
    QLabel* txtInvite_ = nullptr;
    QLabel* lbVIP_ = nullptr;
    QLabel* lbExpireTime_ = nullptr;
    QLabel* lbAward_ = nullptr;
    QLabel* lbInviteCode_ = nullptr;
    QPushButton* btnShare_ = nullptr;
    QPointer<InputInviteViewController> editboxViewController_;
};
