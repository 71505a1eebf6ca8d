/*
 * Supplies the reward rows for the stored-list screen from GiftInfo's shared list. A row's labels
 * come from a layout that is registered during static initialisation and loaded by name in the
 * row's constructor. makeRow() then sets the texts and has the row place its labels.
 */
#include "Quorrin/panel/InviteAwardViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"

#include <QLabel>

namespace {

// The constant exists for its initialiser, which does the registering. The name must equal the one
// given to loadFromLayout() below.
const bool inviteAwardRowRegistered =
    LoadableView::registerLayout(QStringLiteral("InviteAwardItemView"), [](LoadableView* owner) {
        // The cast is unchecked, so only an InviteAwardItemViewController may load this layout.
        auto* row = static_cast<InviteAwardItemViewController*>(owner);
        auto* top = new QWidget;
        top->resize(static_cast<int>(InviteAwardItemViewController::frameWidth),
                    static_cast<int>(InviteAwardItemViewController::frameHeight));
        top->setObjectName(QStringLiteral("mainView"));
        top->setStyleSheet(QStringLiteral("#mainView { border-bottom: 1px solid #3a3f4d; } QLabel { color: white; }"));
        // Lets a plain QWidget draw the style sheet's border; the rule finds it by its object
        // name.
        top->setAttribute(Qt::WA_StyledBackground);
        row->lbAwardDay = panel::makeLabel(top, QStringLiteral("lbAwardDay"), QString());
        row->lbDatatime = panel::makeLabel(top, QStringLiteral("lbDatatime"), QString());
        return QObjectList{top};
    });

}  // namespace

InviteAwardItemViewController::InviteAwardItemViewController() {
    setObjectName(QStringLiteral("InviteAwardItemView"));
    resize(static_cast<int>(frameWidth), static_cast<int>(frameHeight));
    loadFromLayout(QStringLiteral("InviteAwardItemView"));
}

void InviteAwardItemViewController::layoutRow() {
    // The row's own numbers: its parent is not yet the table's cell.
    auto place = [](QWidget* w, double x, double y) {
        // Turns a y counted from the bottom into Qt's from the top: a label 20 high at y = 30
        // moves to 110 - 30 - 20 = 60.
        w->move(static_cast<int>(x), static_cast<int>(frameHeight - y - w->height()));
    };
    place(lbAwardDay, 20, (frameHeight - lbAwardDay->height()) / 2);
    place(lbDatatime, frameWidth - 20 - lbDatatime->width(), (frameHeight - lbDatatime->height()) / 2);
    panel::setTextColor(lbAwardDay, Qt::white);
    panel::setTextColor(lbDatatime, Qt::white);
}

InviteAwardViewController::InviteAwardViewController(QWidget* parent)
    : StoredListViewController(
          parent, {QStringLiteral("邀请奖励"), QStringLiteral("暂无邀请奖励"), kReflushGiftListNotification}) {
    setObjectName(layoutName());
}

bool InviteAwardViewController::loadStoredList() {
    GiftInfo::load();
    // True means the list is empty, not that loading worked.
    return GiftInfo::shared().items.empty();
}

void InviteAwardViewController::fetchList(std::function<void()> onNoReply) {
    GiftInfo::fetchInviteLogOrReport(std::move(onNoReply));
}

int InviteAwardViewController::reloadRows() {
    // Loads before counting. makeRow() does not check its index, so it must stay below the count
    // returned here.
    GiftInfo::load();
    return static_cast<int>(GiftInfo::shared().items.size());
}

QWidget* InviteAwardViewController::makeRow(int i) {
    const giftItem& item = GiftInfo::shared().items[static_cast<size_t>(i)];
    auto* row = new InviteAwardItemViewController;
    row->lbAwardDay->setText(QStringLiteral("奖励%1天").arg(item.day));
    row->lbAwardDay->adjustSize();
    row->lbDatatime->setText(item.datetime);
    row->lbDatatime->adjustSize();
    // Has to follow both adjustSize() calls, since the date is right-aligned by its width.
    row->layoutRow();
    return row;
}

void InviteAwardViewController::onBackClick() { PannelWindowController::shared().showAccount(); }
