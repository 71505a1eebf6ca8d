#include "Quorrin/panel/InviteAwardViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/panel/ListTable.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "platform/NotificationHub.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

using panel::centredX;
using panel::centredY;
using panel::placeBottomLeft;

namespace {

const bool rowLayoutRegistered = LoadableView::registerLayout(QStringLiteral("InviteAwardItemView"), [](LoadableView* owner) {
    auto* row = static_cast<InviteAwardItemViewController*>(owner);
    auto* top = new QWidget;
    top->resize(static_cast<int>(InviteAwardItemViewController::frameWidth),
                static_cast<int>(InviteAwardItemViewController::frameHeight));
    top->setObjectName(QStringLiteral("mainView"));
    top->setStyleSheet(QStringLiteral("#mainView { border-bottom: 1px solid #3a3f4d; } QLabel { color: white; }"));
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
        w->move(static_cast<int>(x), static_cast<int>(frameHeight - y - w->height()));
    };
    place(lbAwardDay, 20, (frameHeight - lbAwardDay->height()) / 2);
    place(lbDatatime, frameWidth - 20 - lbDatatime->width(), (frameHeight - lbDatatime->height()) / 2);
    panel::setTextColor(lbAwardDay, Qt::white);
    panel::setTextColor(lbDatatime, Qt::white);
}

InviteAwardViewController::InviteAwardViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void InviteAwardViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    QWidget* back = panel::addTitleBar(this, QStringLiteral("邀请奖励"));
    connect(static_cast<QPushButton*>(back), &QPushButton::clicked, this, &InviteAwardViewController::onBackClick);
    tbView_ = panel::makeListTable(this, 360, 575);
    placeBottomLeft(tbView_, 20, 20);
    lbTips_ = panel::makeLabel(this, QStringLiteral("lbTips"), QStringLiteral("暂无邀请奖励"));
    placeBottomLeft(lbTips_, centredX(lbTips_->width()), centredY(lbTips_->height()));
    panel::setTextColor(lbTips_, Qt::white);
}

void InviteAwardViewController::startList() {
    NotificationHub& hub = NotificationHub::shared();
    hub.removeObserver(this, kReflushGiftListNotification);
    hub.addObserver(this, kReflushGiftListNotification, [this](const QString&) { updateList(); });
    GiftInfo::load();
    if (GiftInfo::shared().items.empty()) {
        showWaiting(QStringLiteral("正在加载"));
        tbView_->hide();
    } else {
        tbView_->show();
        reloadTable();
    }
    QPointer<InviteAwardViewController> self(this);
    GiftInfo::fetchInviteLogOrReport([self] {
        // Only the visit that waits for the list is told; a later one asks again.
        if (!self || !self->isOnScreen() || !self->loadingViewController()) return;
        self->removeWaiting();
        self->showMessage(kNetworkErrorMessage);
    });
    lbTips_->hide();
}

void InviteAwardViewController::updateList() {
    removeWaiting();
    GiftInfo::load();
    if (!GiftInfo::shared().items.empty()) {
        lbTips_->hide();
        tbView_->show();
        reloadTable();
    } else {
        lbTips_->show();
        tbView_->hide();
    }
}

void InviteAwardViewController::reloadTable() {
    GiftInfo::load();
    const std::vector<giftItem> items = GiftInfo::shared().items;
    panel::fillListTable(tbView_, static_cast<int>(items.size()), 110, [&](int i) {
        auto* row = new InviteAwardItemViewController;
        row->lbAwardDay->setText(QStringLiteral("奖励%1天").arg(items[static_cast<size_t>(i)].day));
        row->lbAwardDay->adjustSize();
        row->lbDatatime->setText(items[static_cast<size_t>(i)].datetime);
        row->lbDatatime->adjustSize();
        row->layoutRow();
        return row;
    });
}

void InviteAwardViewController::willDisappear() {
    BaseViewController::willDisappear();
    NotificationHub::shared().removeObserver(this, kReflushGiftListNotification);
}

void InviteAwardViewController::onBackClick() { PannelWindowController::shared().showAccount(); }
