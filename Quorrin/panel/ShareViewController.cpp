/*
 * Builds the share screen: a QR code of the share link, the invitation texts around it and a label
 * that copies the link. setupOnce creates the controls once, and refreshShare then fills them from
 * UserInfo and ConInfo and places those whose size depends on their text, so it has to run after
 * setupOnce and again when the account changes. The QR code and the clipboard both take their link
 * from makeShareLink.
 */
#include "Quorrin/panel/ShareViewController.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/ClickableLabel.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/qr/QrImage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

using panel::bottomLeftFrame;
using panel::centredX;
using panel::placeBottomLeft;

// A logintype below 1 gets the bare shareurl; otherwise the invite code is appended, so code AB12
// ends the link in ?invitecode=AB12. Both values go into one arg call, so a %2F inside shareurl is
// not taken for the second placeholder.
QString makeShareLink() {
    const UserInfo& user = UserInfo::shared();
    const QString& shareurl = ConInfo::shared().shareurl;
    if (user.logintype < 1) return shareurl;
    return QStringLiteral("%1?invitecode=%2").arg(shareurl, user.invite_code);
}

ShareViewController::ShareViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void ShareViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    titleString_ = panel::makeLabel(this, QStringLiteral("titleString"), QStringLiteral("分享"));
    placeBottomLeft(titleString_, centredX(titleString_->width()),
                    640 - (45 - titleString_->height()) / 2.0 - titleString_->height());
    btnBack_ = panel::makeImageButton(this, QStringLiteral("btnBack"), QStringLiteral("btn_back"));
    placeBottomLeft(btnBack_, 12, 640 - 8 - btnBack_->height());
    qrcode_ = new QLabel(this);
    qrcode_->setObjectName(QStringLiteral("qrcode"));
    qrcode_->resize(190, 190);
    // refreshShare reads this height back and hangs the texts on it, so moving the code moves them
    // too.
    placeBottomLeft(qrcode_, centredX(190), 340);
    invitecode_ = panel::makeLabel(this, QStringLiteral("invitecode"), QString());
    awardday_ = panel::makeLabel(this, QStringLiteral("awardday"), QString());
    tips_ = panel::makeLabel(this, QStringLiteral("tips"), QString());
    lbCopyLink_ = new ClickableLabel(this);
    lbCopyLink_->setObjectName(QStringLiteral("lbCopyLink"));
    lbCopyLink_->setText(QStringLiteral("复制分享链接"));
    lbCopyLink_->setStyleSheet(QStringLiteral("color: #2f80ed; font-size: 16px;"));
    lbCopyLink_->adjustSize();
    placeBottomLeft(lbCopyLink_, centredX(lbCopyLink_->width()), 150);
    connect(lbCopyLink_, &ClickableLabel::clicked, this, &ShareViewController::copyOnClick);
    connect(btnBack_, &QPushButton::clicked, this, &ShareViewController::onBackClick);
    for (QWidget* w : {static_cast<QWidget*>(invitecode_), static_cast<QWidget*>(awardday_), static_cast<QWidget*>(tips_),
                       static_cast<QWidget*>(titleString_)})
        panel::setTextColor(w, Qt::white);
}

void ShareViewController::refreshShare() {
    // Each refresh makes Back lead to the account screen; a caller that wants the main screen must
    // set the flag after this call.
    backtoMain = false;
    const QString link = makeShareLink();
    const QImage image = QrImage::make(link, 190);
    if (image.isNull())
        qrcode_->clear();
    else
        qrcode_->setPixmap(QPixmap::fromImage(image));
    const UserInfo& user = UserInfo::shared();
    if (user.logintype < 1) {
        invitecode_->hide();
        tips_->setText(QStringLiteral("免费下载"));
    } else {
        invitecode_->show();
        invitecode_->setText(QStringLiteral("邀请码 %1").arg(user.invite_code));
        invitecode_->adjustSize();
        tips_->setText(QStringLiteral("凭邀请码注册会员"));
    }
    awardday_->setText(QStringLiteral("获赠%1天免费使用").arg(user.invite_day));
    tips_->adjustSize();
    awardday_->adjustSize();
    // The texts are stacked from the code's frame, with y counted upwards: at y 340 and 190 high,
    // the invite code starts at 540 and the tips end at 330. Tips 20 high then start at 310, and
    // the award line ends at 300.
    const QRectF qr = bottomLeftFrame(qrcode_);
    placeBottomLeft(qrcode_, centredX(qrcode_->width()), qr.y());
    placeBottomLeft(invitecode_, centredX(invitecode_->width()), qr.y() + qr.height() + 10);
    placeBottomLeft(tips_, centredX(tips_->width()), qr.y() - 10 - tips_->height());
    placeBottomLeft(awardday_, centredX(awardday_->width()), bottomLeftFrame(tips_).y() - 10 - awardday_->height());
}

void ShareViewController::onBackClick() {
    if (backtoMain)
        PannelWindowController::shared().showMain();
    else
        PannelWindowController::shared().showAccount();
}

void ShareViewController::copyOnClick() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The link is made anew at the click, so it follows the login state of that moment, not of the
    // last refresh.
    clipboard->setText(makeShareLink());
    showMessage(QStringLiteral("分享链接复制成功"));
}
