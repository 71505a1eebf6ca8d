/*
 * Builds the about screen and opens its links. Controls are placed from the top down in
 * coordinates that start at the bottom left corner, each from the frame of the one before, so the
 * order of the placing calls matters. Seven rows lead through onBtn() to links read from the
 * shared ConInfo at the time of the click, while the two support texts open links fixed at compile
 * time. All links leave through Tools::openLink.
 */
#include "Quorrin/panel/AboutViewController.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/panel/ClickableLabel.h"
#include "Quorrin/panel/ListTable.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/runtime/SharedWindows.h"

#include <QLabel>
#include <QPushButton>

using panel::bottomLeftFrame;
using panel::centredOn;
using panel::centredX;
using panel::placeBottomLeft;

#ifndef QUORRIN_SUPPORT_MAIL_LINK
// A build may define its own link before this point. It has to be a quoted string literal, because
// QStringLiteral takes nothing else.
#define QUORRIN_SUPPORT_MAIL_LINK "mailto:support@quorrin.app"
#endif
#ifndef QUORRIN_SUPPORT_MESSENGER_LINK
#define QUORRIN_SUPPORT_MESSENGER_LINK "https://t.me/quorrin"
#endif

QString supportMailLink() { return QStringLiteral(QUORRIN_SUPPORT_MAIL_LINK); }
QString supportMessengerLink() { return QStringLiteral(QUORRIN_SUPPORT_MESSENGER_LINK); }

// A virtual call in a constructor reaches this class's own layoutName(), not an override in a
// subclass.
AboutViewController::AboutViewController(QWidget* parent) : PanelScreen(parent) { setObjectName(layoutName()); }

void AboutViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    QWidget* back = panel::addTitleBar(this, QStringLiteral("关于我们"));
    // The cast is not checked at run time, so addTitleBar has to hand back a QPushButton.
    connect(static_cast<QPushButton*>(back), &QPushButton::clicked, this, &AboutViewController::onBackClick);
    // Found by object name among the children, so this has to come after the title bar is added.
    QLabel* title = findChild<QLabel*>(QStringLiteral("titleString"));
    QLabel* lbForce = panel::makeLabel(this, QStringLiteral("lbForce"), QStringLiteral("关注我们，获取最新消息"));
    placeBottomLeft(lbForce, 20, 595 - 10 - lbForce->height());
    static const char* const names[] = {"Facebook", "Twitter", "Instagram", "Pinterest", "官方网站", "Telegram", "联系邮箱"};
    // The bottom edge of the last thing placed. With a label 20 high, lbForce sits at 595 - 10 -
    // 20 = 565 and top starts at 555; the first row then lies at 511 and the seventh at 555 - 7 *
    // 44 = 247.
    double top = bottomLeftFrame(lbForce).y() - 10;
    for (int i = 0; i < 7; ++i) {
        const QString n = QString::number(i + 1);
        QLabel* img = panel::makeImage(this, QStringLiteral("img") + n, QStringLiteral("img_row"), 400, 44);
        QPushButton* button = panel::makeRowButton(this, QStringLiteral("btn") + n, 400, 44);
        QLabel* label = panel::makeLabel(this, QStringLiteral("lb") + n, QString::fromUtf8(names[i]));
        QLabel* next = panel::makeImage(this, QStringLiteral("next") + n, QStringLiteral("img_next"));
        placeBottomLeft(img, 0, top - img->height());
        placeBottomLeft(button, 0, top - button->height());
        top = bottomLeftFrame(button).y();
        placeBottomLeft(label, 20, centredOn(button, label));
        placeBottomLeft(next, 380 - next->width(), centredOn(button, next));
        // Label and arrow lie above the row button. Letting mouse events through them keeps the
        // whole row clickable.
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(next)}) {
            w->raise();
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        panel::setTextColor(label, Qt::white);
        // i is captured by value because the loop variable is gone by the time of a click. Rows
        // count from 1, so names[4] is row 5 and must match case 5 in onBtn().
        connect(button, &QPushButton::clicked, this, [this, i] { onBtn(i + 1); });
    }
    QLabel* lbContact = panel::makeLabel(this, QStringLiteral("lbContact"), QStringLiteral("联系客服"));
    placeBottomLeft(lbContact, 20, top - 16 - lbContact->height());
    panel::setTextColor(lbContact, Qt::white);
    auto* telegramText = new ClickableLabel(this);
    telegramText->setObjectName(QStringLiteral("telegramText"));
    telegramText->setText(QStringLiteral("Telegram 客服"));
    telegramText->setStyleSheet(QStringLiteral("color: #2f80ed;"));
    telegramText->adjustSize();
    placeBottomLeft(telegramText, 20, bottomLeftFrame(lbContact).y() - 8 - telegramText->height());
    auto* emailText = new ClickableLabel(this);
    emailText->setObjectName(QStringLiteral("emailText"));
    emailText->setText(QStringLiteral("邮件客服"));
    emailText->setStyleSheet(QStringLiteral("color: #2f80ed;"));
    emailText->adjustSize();
    // Shares the bottom edge of telegramText, which must therefore be placed first.
    placeBottomLeft(emailText, 200, bottomLeftFrame(telegramText).y());
    connect(emailText, &ClickableLabel::clicked, this, &AboutViewController::onMailClick);
    connect(telegramText, &ClickableLabel::clicked, this, &AboutViewController::onTelegramClick);
    QPushButton* update = panel::makeTextButton(this, QStringLiteral("btnUpdate"), QStringLiteral("检查更新"), 320, 44);
    placeBottomLeft(update, centredX(update->width()), 40);
    connect(update, &QPushButton::clicked, this, &AboutViewController::onUpdateVersionClick);
    panel::setTextColor(title, Qt::white);
    panel::setTextColor(lbForce, Qt::white);
}

// The cases follow the order of names in setupOnce(), so a row moved there has to move here too.
// Numbers outside 1 to 7 do nothing.
void AboutViewController::onBtn(int row) {
    const ConInfo& info = ConInfo::shared();
    switch (row) {
        case 1: Tools::openLink(info.facebook); break;
        case 2: Tools::openLink(info.twitter); break;
        case 3: Tools::openLink(info.instagram); break;
        case 4: Tools::openLink(info.pinterest); break;
        case 5: Tools::openLink(info.website); break;
        case 6: Tools::openLink(info.contact_telegram); break;
        // The configuration holds a bare mail address here, so the scheme is put in front of it.
        case 7: Tools::openLink(QStringLiteral("mailto:%1").arg(info.contact_email)); break;
        default: break;
    }
}

void AboutViewController::onMailClick() { Tools::openLink(supportMailLink()); }
void AboutViewController::onTelegramClick() { Tools::openLink(supportMessengerLink()); }
void AboutViewController::onUpdateVersionClick() { SharedWindows::checkForUpdates(); }
void AboutViewController::onBackClick() { PannelWindowController::shared().showSetting(); }
