#include "Quorrin/panel/NewsInfoViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/NewsInfo.h"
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

const bool rowLayoutRegistered = LoadableView::registerLayout(QStringLiteral("NewsInfoItemView"), [](LoadableView* owner) {
    auto* row = static_cast<NewsInfoItemViewController*>(owner);
    auto* top = new QWidget;
    top->resize(static_cast<int>(NewsInfoItemViewController::frameWidth), static_cast<int>(NewsInfoItemViewController::frameHeight));
    top->setObjectName(QStringLiteral("mainView"));
    top->setStyleSheet(QStringLiteral("#mainView { border-bottom: 1px solid #3a3f4d; } QLabel { color: white; }"));
    top->setAttribute(Qt::WA_StyledBackground);
    row->lbTitle = panel::makeLabel(top, QStringLiteral("lbTitle"), QString());
    row->lbTitle->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    row->lbDatatime = panel::makeLabel(top, QStringLiteral("lbDatatime"), QString());
    return QObjectList{top};
});

}  // namespace

NewsInfoItemViewController::NewsInfoItemViewController() {
    setObjectName(QStringLiteral("NewsInfoItemView"));
    resize(static_cast<int>(frameWidth), static_cast<int>(frameHeight));
    loadFromLayout(QStringLiteral("NewsInfoItemView"));
}

void NewsInfoItemViewController::layoutRow() {
    auto place = [](QWidget* w, double x, double y) {
        w->move(static_cast<int>(x), static_cast<int>(frameHeight - y - w->height()));
    };
    place(lbTitle, 20, frameHeight - lbTitle->height() - 30);
    place(lbDatatime, frameWidth - 20 - lbDatatime->width(), 30);
    panel::setTextColor(lbTitle, Qt::white);
    panel::setTextColor(lbDatatime, Qt::white);
}

NewsInfoViewController::NewsInfoViewController(QWidget* parent) : BaseViewController(parent) { setObjectName(layoutName()); }

void NewsInfoViewController::setupOnce() {
    resize(panel::kPanelWidth, panel::kPanelHeight);
    QWidget* back = panel::addTitleBar(this, QStringLiteral("公告"));
    connect(static_cast<QPushButton*>(back), &QPushButton::clicked, this, &NewsInfoViewController::onBackClick);
    lbTips_ = panel::makeLabel(this, QStringLiteral("lbTips"), QStringLiteral("暂无公告"));
    placeBottomLeft(lbTips_, centredX(lbTips_->width()), centredY(lbTips_->height()));
    tbView_ = panel::makeListTable(this, 360, 575);
    placeBottomLeft(tbView_, 20, 20);
    // Clicks, not selection changes: the same notice opens again after coming back.
    connect(tbView_, &QTableWidget::cellClicked, this,
            [](int row, int) { PannelWindowController::shared().showNewsDetail(row); });
    panel::setTextColor(lbTips_, Qt::white);
}

void NewsInfoViewController::startList() {
    NotificationHub& hub = NotificationHub::shared();
    hub.removeObserver(this, kReflushNewsNoticeListNotification);
    hub.addObserver(this, kReflushNewsNoticeListNotification, [this](const QString&) { updateList(); });
    // Judged on what was held before this reload: nothing loads the stored notices at
    // start-up, so the first visit waits for the backend's current list.
    const bool heldNone = NewsInfo::shared().items.empty();
    NewsInfo::load();
    if (heldNone) {
        showWaiting(QStringLiteral("正在加载"));
        tbView_->hide();
    } else {
        tbView_->show();
    }
    QPointer<NewsInfoViewController> self(this);
    NewsInfo::fetchNoticesOrReport([self] {
        if (!self || !self->isOnScreen() || !self->loadingViewController()) return;
        self->removeWaiting();
        self->showMessage(kNetworkErrorMessage);
    });
    lbTips_->hide();
    reloadTable();
}

void NewsInfoViewController::updateList() {
    removeWaiting();
    NewsInfo::load();
    if (!NewsInfo::shared().items.empty()) {
        lbTips_->hide();
        tbView_->show();
        reloadTable();
    } else {
        lbTips_->show();
        tbView_->hide();
    }
}

void NewsInfoViewController::reloadTable() {
    NewsInfo::load();
    const std::vector<newsItem> items = NewsInfo::shared().items;
    panel::fillListTable(tbView_, static_cast<int>(items.size()), 110, [&](int i) {
        auto* row = new NewsInfoItemViewController;
        row->lbTitle->setText(items[static_cast<size_t>(i)].title);
        row->lbTitle->adjustSize();
        row->lbDatatime->setText(items[static_cast<size_t>(i)].datetime);
        row->lbDatatime->adjustSize();
        row->layoutRow();
        return row;
    });
}

void NewsInfoViewController::willDisappear() {
    BaseViewController::willDisappear();
    NotificationHub::shared().removeObserver(this, kReflushNewsNoticeListNotification);
}

void NewsInfoViewController::onBackClick() { PannelWindowController::shared().showMain(); }
