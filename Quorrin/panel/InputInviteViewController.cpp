/*
 * Builds the dialog in its constructor, lays it out from the background image inwards and lets it
 * delete itself on closing. OK finds the account screen through PannelWindowController, not
 * through its parent, and both buttons end in close(). The account screen holds the dialog in a
 * QPointer, which turns null once the deletion has run.
 */
#include "Quorrin/panel/InputInviteViewController.h"

#include "Quorrin/panel/AccountViewController.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using panel::bottomLeftFrame;
using panel::centredX;
using panel::centredY;
using panel::placeBottomLeft;

InputInviteViewController::InputInviteViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InputInviteViewController"));
    resize(panel::kPanelWidth, panel::kPanelHeight);
    imgBG_ = panel::makeImage(this, QStringLiteral("imgBG"), QStringLiteral("dialog_bg"));
    lbTitle_ = panel::makeLabel(this, QStringLiteral("lbTitle"), QStringLiteral("填写推荐人邀请码"));
    imgEdit_ = panel::makeImage(this, QStringLiteral("imgEdit"), QStringLiteral("input_invite"), 260, 46);
    txtEdit_ = new QLineEdit(this);
    txtEdit_->setObjectName(QStringLiteral("txtEdit"));
    txtEdit_->resize(200, 30);
    btnCancel_ = panel::makeTextButton(this, QStringLiteral("btnCancel"), QStringLiteral("取消"), 110, 30);
    btnOK_ = panel::makeTextButton(this, QStringLiteral("btnOK"), QStringLiteral("确定"), 110, 30);
    connect(btnOK_, &QPushButton::clicked, this, &InputInviteViewController::onOK);
    connect(btnCancel_, &QPushButton::clicked, this, &InputInviteViewController::onCancel);
    layoutViews();
    panel::setPlaceholder(txtEdit_, QStringLiteral("输入邀请码"));
    panel::setClearBackground(txtEdit_);
    panel::setTextColor(lbTitle_, Qt::white);
    panel::setTextColor(txtEdit_, Qt::white);
}

void InputInviteViewController::layoutViews() {
    placeBottomLeft(imgBG_, centredX(imgBG_->width()), centredY(imgBG_->height()));
    const QRectF bg = bottomLeftFrame(imgBG_);
    // Centres the title in the top 30 units of the background: a title 20 high starts 5 below the
    // top edge.
    placeBottomLeft(lbTitle_, centredX(lbTitle_->width()),
                    bg.y() + bg.height() - lbTitle_->height() - (30 - lbTitle_->height()) / 2.0);
    placeBottomLeft(imgEdit_, centredX(imgEdit_->width()), bottomLeftFrame(imgEdit_).y());
    // The buttons' y comes from the background, the edit frame's y from the buttons, and the
    // buttons' final x from the edit frame's sides. That is why these parts are placed twice,
    // keeping one coordinate each time. With the background's bottom at 200, Cancel sits at 240
    // and, being 30 high, puts the frame at 290.
    placeBottomLeft(btnCancel_, bottomLeftFrame(btnCancel_).x(), bg.y() + 40);
    placeBottomLeft(btnOK_, bottomLeftFrame(btnOK_).x(), bottomLeftFrame(btnCancel_).y());
    placeBottomLeft(imgEdit_, bottomLeftFrame(imgEdit_).x(),
                    bottomLeftFrame(btnCancel_).y() + btnCancel_->height() + 20);
    const QRectF edit = bottomLeftFrame(imgEdit_);
    // The field starts 35 inside the frame; at 200 wide in a frame of 260 it ends 25 before the
    // right edge.
    placeBottomLeft(txtEdit_, edit.x() + 35, edit.y() + (edit.height() - txtEdit_->height()) / 2);
    placeBottomLeft(btnCancel_, edit.x(), bottomLeftFrame(btnCancel_).y());
    placeBottomLeft(btnOK_, edit.x() + edit.width() - btnOK_->width(), bottomLeftFrame(btnOK_).y());
}

void InputInviteViewController::onOK() {
    // Without an account screen the typed code is dropped, and the dialog still closes.
    if (AccountViewController* account = PannelWindowController::shared().accountView())
        account->bindInviteCode(txtEdit_->text());
    close();
}

void InputInviteViewController::onCancel() { close(); }

void InputInviteViewController::close() {
    hide();
    // Out of the view tree at once; the object goes when the click that closed it is done.
    setParent(nullptr);
    // With no parent left to delete the dialog, this call is what frees it.
    deleteLater();
}
