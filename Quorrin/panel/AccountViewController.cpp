/*
 * Shows the signed-in user's account data, or a reduced view with a login button when nobody is
 * signed in. The data comes from the shared UserInfo: fillLabels() writes it into labels made once
 * in setupOnce(), then calls layoutViews(), which places every row and decides which ones show.
 * refreshAccount() does this on demand and listens for user info changes until willDisappear().
 * Entering an invite code goes through an input box and AccountSession, whose reply returns to
 * onBindingReply().
 */
#include "Quorrin/panel/AccountViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/InputInviteViewController.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/service/AccountSession.h"
#include "platform/NotificationHub.h"

#include <QLabel>
#include <QPushButton>

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

AccountViewController::AccountViewController(QWidget* parent)
    : BaseViewController(parent), session_(new AccountSession(this)) {
    // During construction this calls this class's own layoutName(), even if a subclass overrides
    // it.
    setObjectName(layoutName());
    connect(session_, &AccountSession::bindingReplied, this, &AccountViewController::onBindingReply);
}

// Creates the controls, wires them and sets colours, but places none of the rows. That is left to
// layoutViews(), because positions depend on texts and on the sign-in state, so fillLabels() has
// to run before the screen looks right.
void AccountViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    const QString row = QStringLiteral("img_row");
    titleString_ = panel::makeLabel(this, QStringLiteral("titleString"), QStringLiteral("我的账户"));
    img1_ = panel::makeImage(this, QStringLiteral("img1"), row, 400, 70);
    img2_ = panel::makeImage(this, QStringLiteral("img2"), row, 400, 50);
    img3_ = panel::makeImage(this, QStringLiteral("img3"), row, 400, 50);
    img4_ = panel::makeImage(this, QStringLiteral("img4"), row, 400, 50);
    // Only the award, referrer and invite code rows are buttons. The img rows above them just show
    // data and take no clicks.
    btn1_ = panel::makeRowButton(this, QStringLiteral("btn1"), 400, 50);
    btn2_ = panel::makeRowButton(this, QStringLiteral("btn2"), 400, 50);
    btn3_ = panel::makeRowButton(this, QStringLiteral("btn3"), 400, 50);
    face_ = panel::makeImage(this, QStringLiteral("face"), QStringLiteral("img_face_free"));
    account_ = panel::makeLabel(this, QStringLiteral("account"), QString());
    lbVIP_ = panel::makeLabel(this, QStringLiteral("lbVIP"), QStringLiteral("VIP到期时间"));
    // Value labels with a fixed size keep their width whatever the text. Those made without one,
    // such as account_ and txtInvite_, are fitted to their text in fillLabels().
    vipTime_ = panel::makeLabel(this, QStringLiteral("vipTime"), QString(), 200, 20);
    lbOnline_ = panel::makeLabel(this, QStringLiteral("lbOnline"), QStringLiteral("在线设备"));
    online_ = panel::makeLabel(this, QStringLiteral("online"), QString(), 120, 20);
    lbExpireTime_ = panel::makeLabel(this, QStringLiteral("lbExpireTime"), QStringLiteral("套餐到期时间"));
    expireTime_ = panel::makeLabel(this, QStringLiteral("expireTime"), QString(), 200, 20);
    lbAward_ = panel::makeLabel(this, QStringLiteral("lbAward"), QStringLiteral("邀请奖励"));
    awardDay_ = panel::makeLabel(this, QStringLiteral("awardDay"), QString(), 80, 20);
    next1_ = panel::makeImage(this, QStringLiteral("next1"), QStringLiteral("img_next"));
    lbInvite_ = panel::makeLabel(this, QStringLiteral("lbInvite"), QStringLiteral("填写推荐人"));
    txtInvite_ = panel::makeLabel(this, QStringLiteral("txtInvite"), QString());
    next2_ = panel::makeImage(this, QStringLiteral("next2"), QStringLiteral("img_next"));
    lbInviteCode_ = panel::makeLabel(this, QStringLiteral("lbInviteCode"), QStringLiteral("我的邀请码"));
    inviteCode_ = panel::makeLabel(this, QStringLiteral("inviteCode"), QString(), 120, 20);
    next3_ = panel::makeImage(this, QStringLiteral("next3"), QStringLiteral("img_next"));
    btnLogin_ = panel::makeTextButton(this, QStringLiteral("btnLogin"), QStringLiteral("登录/注册"), 320, 44);
    // Right alignment makes a short text end at the label's right edge, so values line up although
    // the labels are wider than their texts.
    for (QLabel* l : {vipTime_, online_, expireTime_, awardDay_, inviteCode_})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QWidget* w : std::initializer_list<QWidget*>{face_, account_, lbVIP_, vipTime_, lbOnline_, online_, lbExpireTime_, expireTime_,
                                                      lbAward_, awardDay_, next1_, lbInvite_, txtInvite_, next2_, lbInviteCode_,
                                                      inviteCode_, next3_}) {
        // These lie over the row buttons. Raised, they stay visible, and by ignoring the mouse
        // they let clicks reach btn1_ to btn3_.
        w->raise();
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    panel::addFootBar(this, QStringLiteral("btnAccount"));

    connect(btn1_, &QPushButton::clicked, this, &AccountViewController::onAwardClick);
    connect(btn2_, &QPushButton::clicked, this, &AccountViewController::onEditClick);
    connect(btn3_, &QPushButton::clicked, this, &AccountViewController::onShareClick);
    connect(btnLogin_, &QPushButton::clicked, this, &AccountViewController::onLogoutClick);

    for (QWidget* w : std::initializer_list<QWidget*>{account_, vipTime_, expireTime_, awardDay_, inviteCode_, titleString_, lbOnline_,
                                                      online_, lbInvite_, txtInvite_, lbVIP_, lbExpireTime_, lbAward_, lbInviteCode_})
        panel::setTextColor(w, Qt::white);
}

void AccountViewController::refreshAccount() {
    fillLabels();
    // Removing first keeps a single registration when this runs again without willDisappear() in
    // between; otherwise one notification could reload the labels several times.
    NotificationHub::shared().removeObserver(this, kReflushUserInfoNotification);
    NotificationHub::shared().addObserver(this, kReflushUserInfoNotification, [this](const QString&) { reloadUI(); });
}

void AccountViewController::reloadUI() { fillLabels(); }

void AccountViewController::willDisappear() {
    BaseViewController::willDisappear();
    // Ends what refreshAccount() began, so the screen stops following user info changes until it
    // is refreshed again.
    NotificationHub::shared().removeObserver(this, kReflushUserInfoNotification);
}

// Texts come first, then adjustSize(), then layoutViews(), because the layout computes positions
// from the label widths. Another order would place right-aligned labels by their old width.
void AccountViewController::fillLabels() {
    const UserInfo& user = UserInfo::shared();
    account_->setText(user.phone);
    expireTime_->setText(user.class_expire);
    // With invited at 3 this reads "3天".
    awardDay_->setText(QStringLiteral("%1天").arg(user.invited));
    inviteCode_->setText(user.invite_code);
    // Below 1 counts as not signed in, and this test comes before the user class: logintype 0
    // always gives the free face. With logintype 1, userclass 0 gives img_face_account and
    // userclass 1 gives img_face_vip. layoutViews() tests the same limit, so change both together.
    if (user.logintype < 1) {
        panel::setImageNamed(face_, QStringLiteral("img_face_free"));
        account_->setText(QStringLiteral("未登录"));
    } else {
        panel::setImageNamed(face_, user.userclass < 1 ? QStringLiteral("img_face_account") : QStringLiteral("img_face_vip"));
        account_->setText(user.phone);
        inviteCode_->setText(user.invite_code);
    }
    account_->adjustSize();
    vipTime_->setText(user.vip_expire);
    // Devices online out of those allowed: online 2 and connector 5 give "2/5台".
    online_->setText(QStringLiteral("%1/%2台").arg(user.online).arg(user.connector));
    // A known referrer is shown by its text; without one the row invites the user to enter a code.
    // The row stays clickable either way.
    if (!user.ref.isEmpty()) {
        lbInvite_->setText(QStringLiteral("我的推荐人"));
        txtInvite_->setText(user.ref);
    } else {
        lbInvite_->setText(QStringLiteral("填写推荐人"));
        txtInvite_->setText(QStringLiteral("领取更多奖励"));
    }
    lbInvite_->adjustSize();
    txtInvite_->adjustSize();
    layoutViews();
}

// Places rows from top to bottom, each from the frame of the one above, so a row must be placed
// before anything that refers to it. Hidden rows are placed as well, which keeps the chain whole
// in both states.
void AccountViewController::layoutViews() {
    const bool withAccount = UserInfo::shared().logintype >= 1;
    // Centres the title in the 45 high bar at the top of the 640 high panel: a label 21 high gets
    // 640 - 12 - 21 = 607, leaving 12 above and 12 below.
    placeBottomLeft(titleString_, centredX(titleString_->width()),
                    640 - (45 - titleString_->height()) / 2.0 - titleString_->height());
    placeBottomLeft(img1_, 0, 595 - img1_->height());
    placeBottomLeft(face_, 20, centredOn(img1_, face_));
    placeBottomLeft(account_, 380 - account_->width(), centredOn(img1_, account_));
    placeBottomLeft(img2_, 0, bottomLeftFrame(img1_).y() - img2_->height());
    placeBottomLeft(lbVIP_, 20, centredOn(img2_, lbVIP_));
    placeBottomLeft(vipTime_, 400 - vipTime_->width() - 20, centredOn(img2_, vipTime_));
    // Without an account the VIP row is hidden, so the next group moves up to close the gap. img1_
    // lies at 595 - 70 = 525 and img2_ at 475. Signed in, img3_ is at 475 - 50 - 20 = 405; signed
    // out, at 525 - 50 - 20 = 455.
    const QWidget* above = withAccount ? img2_ : img1_;
    placeBottomLeft(img3_, 0, bottomLeftFrame(above).y() - img3_->height() - 20);
    placeBottomLeft(lbOnline_, 20, centredOn(img3_, lbOnline_));
    placeBottomLeft(online_, 400 - online_->width() - 20, centredOn(img3_, online_));
    placeBottomLeft(img4_, 0, bottomLeftFrame(img3_).y() - img4_->height());
    placeBottomLeft(lbExpireTime_, 20, centredOn(img4_, lbExpireTime_));
    placeBottomLeft(expireTime_, 380 - expireTime_->width(), centredOn(img4_, expireTime_));
    placeBottomLeft(btn1_, 0, bottomLeftFrame(img4_).y() - btn1_->height());
    placeBottomLeft(lbAward_, 20, centredOn(btn1_, lbAward_));
    placeBottomLeft(next1_, 380 - next1_->width(), centredOn(btn1_, next1_));
    // The value ends where the arrow begins. With an arrow 20 wide, next1_ starts at 360 and the
    // 80 wide awardDay_ at 280.
    placeBottomLeft(awardDay_, bottomLeftFrame(next1_).x() - awardDay_->width(), centredOn(btn1_, awardDay_));
    placeBottomLeft(btn2_, 0, bottomLeftFrame(btn1_).y() - btn2_->height());
    placeBottomLeft(lbInvite_, 20, centredOn(btn2_, lbInvite_));
    placeBottomLeft(next2_, 380 - next2_->width(), centredOn(btn2_, next2_));
    placeBottomLeft(txtInvite_, bottomLeftFrame(next2_).x() - txtInvite_->width(), centredOn(btn2_, txtInvite_));
    placeBottomLeft(btn3_, 0, bottomLeftFrame(btn2_).y() - btn3_->height() - 20);
    placeBottomLeft(lbInviteCode_, 20, centredOn(btn3_, lbInviteCode_));
    placeBottomLeft(next3_, 380 - next3_->width(), centredOn(btn3_, next3_));
    placeBottomLeft(inviteCode_, bottomLeftFrame(next3_).x() - inviteCode_->width(), centredOn(btn3_, inviteCode_));
    // Fixed height above the panel's bottom edge, whatever the rows above do.
    placeBottomLeft(btnLogin_, centredX(btnLogin_->width()), 84);

    // The online and plan expiry rows are not in this list, so they show in both states. A control
    // added to an account-only row has to be listed here too.
    for (QWidget* w : std::initializer_list<QWidget*>{img2_, lbVIP_, vipTime_, btn1_, lbAward_, next1_, awardDay_, btn2_, lbInvite_,
                                                      next2_, txtInvite_, btn3_, lbInviteCode_, next3_, inviteCode_})
        w->setVisible(withAccount);
    btnLogin_->setVisible(!withAccount);
}

void AccountViewController::showInviteInput() {
    // deleteLater() waits for the event loop, so an input box still busy in one of its own
    // handlers is not destroyed under it.
    if (editboxViewController_) editboxViewController_->deleteLater();
    editboxViewController_ = new InputInviteViewController(this);
    editboxViewController_->show();
    editboxViewController_->raise();
}

// The cover stays up until onBindingReply() takes it down.
void AccountViewController::bindInviteCode(const QString& code) {
    showWaiting(QStringLiteral("正在加载"));
    session_->bindInviteCode(code);
}

void AccountViewController::onBindingReply(const std::optional<QString>& message) {
    removeWaiting();
    // The request is this screen's own: say so here, whatever screen is shown and whether
    // it listens or not.
    if (message) showMessage(*message);
}

void AccountViewController::onShareClick() { PannelWindowController::shared().showShare(); }
// btnLogin_ leads here and shows only when nobody is signed in; the slot just opens the login
// screen.
void AccountViewController::onLogoutClick() { PannelWindowController::shared().showLogin(); }
void AccountViewController::onAwardClick() { PannelWindowController::shared().showAward(); }
void AccountViewController::onEditClick() { showInviteInput(); }
