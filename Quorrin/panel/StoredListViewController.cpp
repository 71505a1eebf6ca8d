/*
 * Runs the life of a list screen around hooks that its subclasses fill in. startList() registers
 * for the notification, draws the stored rows and sends the request; the notification then leads
 * to updateList(), which redraws and decides between table and tip. The waiting overlay ends
 * either there or in the no-reply callback.
 */
#include "Quorrin/panel/StoredListViewController.h"

#include "Quorrin/panel/ListTable.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "platform/NotificationHub.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

using panel::centredX;
using panel::centredY;
using panel::placeBottomLeft;

StoredListViewController::StoredListViewController(QWidget* parent, ListTexts texts)
    : BaseViewController(parent), texts_(std::move(texts)) {}

void StoredListViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    QWidget* back = panel::addTitleBar(this, texts_.title);
    connect(static_cast<QPushButton*>(back), &QPushButton::clicked, this, &StoredListViewController::onBackClick);
    tbView_ = panel::makeListTable(this, 360, 575);
    placeBottomLeft(tbView_, 20, 20);
    lbTips_ = panel::makeLabel(this, QStringLiteral("lbTips"), texts_.tip);
    placeBottomLeft(lbTips_, centredX(lbTips_->width()), centredY(lbTips_->height()));
    panel::setTextColor(lbTips_, Qt::white);
}

void StoredListViewController::startList() {
    NotificationHub& hub = NotificationHub::shared();
    // Removed first so that two shows in a row leave one registration, not two redraws per
    // notification. Observing before the fetch means that a quick reply is not missed.
    hub.removeObserver(this, texts_.notification);
    hub.addObserver(this, texts_.notification, [this](const QString&) { updateList(); });
    if (loadStoredList()) {
        showWaiting(QStringLiteral("正在加载"));
        tbView_->hide();
    } else {
        tbView_->show();
    }
    // The reply can come after the screen is destroyed; the guarded pointer is null then.
    QPointer<StoredListViewController> self(this);
    fetchList([self] {
        // Only the visit that waits for the list is told; a later one asks again.
        if (!self || !self->isOnScreen() || !self->loadingViewController()) return;
        self->removeWaiting();
        self->showMessage(kNetworkErrorMessage);
    });
    // An empty stored list does not settle that the fresh one is empty, so the tip waits for
    // updateList().
    lbTips_->hide();
    reloadTable();
}

void StoredListViewController::updateList() {
    removeWaiting();
    const bool any = reloadTable() > 0;
    lbTips_->setVisible(!any);
    tbView_->setVisible(any);
}

// reloadRows() must run before the table is filled, because makeRow() reads the list it loaded.
int StoredListViewController::reloadTable() {
    const int count = reloadRows();
    panel::fillListTable(tbView_, count, 110, [this](int i) { return makeRow(i); });
    return count;
}

void StoredListViewController::willDisappear() {
    BaseViewController::willDisappear();
    NotificationHub::shared().removeObserver(this, texts_.notification);
}
