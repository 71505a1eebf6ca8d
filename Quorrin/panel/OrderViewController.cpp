/*
 * Shows the user's orders as rows of a list widget, with a waiting note or a tip in its place when
 * there are none. startOrders shows what is stored and starts a fetch. A fetch that stored a list
 * is announced through the notification hub and ends in updateList; one that did not ends in the
 * callback, which shows the held orders again and then an error. Both ways go through
 * reloadOrders, which picks list or tip. The observer lasts from startOrders to willDisappear.
 */
#include "Quorrin/panel/OrderViewController.h"

#include "ui_OrderListItemView.h"
#include "ui_OrderViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "platform/Log.h"
#include "platform/NotificationHub.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>

using panel::centredX;
using panel::centredY;
using panel::placeBottomLeft;

namespace {

// Has to stand above the registration, which reads it during static initialisation; within a file
// that runs in order of definition.
const QString kRowLayout = QStringLiteral("OrderListItemView");

const bool kRowLayoutRegistered = LoadableView::registerLayout(kRowLayout, [](LoadableView* owner) {
    auto* top = new QWidget;
    // Holds just pointers: the labels belong to `top`, so they outlive this local object.
    Ui::OrderListItemView ui;
    ui.setupUi(top);
    if (auto* row = qobject_cast<OrderListItemViewController*>(owner)) {
        row->lbOrderNum = ui.lbOrderNum;
        row->lbState = ui.lbState;
        row->lbContent = ui.lbContent;
        row->lbDataTime = ui.lbDataTime;
        row->lbPrice = ui.lbPrice;
    }
    return QObjectList{top};
});

// Moves `label` to (x, y) of a row in bottom-left coordinates, against the row's constant
// height: the row may not have its size yet when it is laid out.
void placeInRow(QLabel* label, double x, double y) {
    // For example, y 20 and a label 18 high give a top edge at frameHeight - 38.
    label->move(qRound(x), qRound(OrderListItemViewController::frameHeight - y - label->height()));
}

}  // namespace

OrderListItemViewController::OrderListItemViewController(QWidget* parent) : LoadableView(parent) {
    (void)kRowLayoutRegistered;
    loadFromLayout(kRowLayout);
}

void OrderListItemViewController::layoutRow(bool /*paid: both states share one layout*/) {
    // The layout builder sets the five labels together, so this one stands for them all.
    if (!lbOrderNum) return;
    const double w = frameWidth;
    const double h = frameHeight;
    // The label's height cancels out in placeInRow, which leaves the top edge 20 below the row's
    // top. Labels at the right subtract their own width, so their text must be set and measured
    // before this runs.
    placeInRow(lbOrderNum, 20, h - lbOrderNum->height() - 20);
    placeInRow(lbState, w - 20 - lbState->width(), h - lbState->height() - 20);
    placeInRow(lbContent, 20, (h - lbContent->height()) / 2);
    placeInRow(lbPrice, w - 20 - lbPrice->width(), (h - lbPrice->height()) / 2);
    placeInRow(lbDataTime, w - lbDataTime->width() - 20, 20);
    for (QLabel* label : {lbOrderNum.data(), lbState.data(), lbContent.data(), lbPrice.data(), lbDataTime.data()}) {
        panel::setTextColor(label, Qt::white);
    }
}

OrderViewController::OrderViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::OrderViewController>()) {
    setObjectName(layoutName());
}

OrderViewController::~OrderViewController() = default;

void OrderViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
    connect(ui_->btnBack, &QPushButton::clicked, this, &OrderViewController::onBack);
    ui_->tbView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui_->tbView, &QWidget::customContextMenuRequested, this, &OrderViewController::showRowMenu);

    // Centres the title in the top 45 of the panel: a title 21 high gets y 640 - 33 = 607, which
    // leaves 12 above and 12 below.
    placeBottomLeft(ui_->titleString, centredX(ui_->titleString->width()),
                    640 - (45.0 + ui_->titleString->height()) / 2);
    placeBottomLeft(ui_->lbTips, centredX(ui_->lbTips->width()), centredY(ui_->lbTips->height()));
    setupTable();
    panel::setTextColor(ui_->lbTips, Qt::white);
    panel::setTextColor(ui_->titleString, Qt::white);
}

void OrderViewController::setupTable() {
    QListWidget* table = ui_->tbView;
    table->clear();
    // One column as wide as the table, clear, with no selection highlight and no spacing.
    table->setProperty("columnIdentifier", QStringLiteral("detailsColumn"));
    table->setSpacing(0);
    // A row can still be selected; the style below draws a selected row like the others, so it
    // doesn't show.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; }"
                       "QListWidget::item, QListWidget::item:selected, QListWidget::item:hover "
                       "{ background: transparent; border: none; }"));
    table->viewport()->setAutoFillBackground(false);
}

void OrderViewController::startOrders() {
    // The controls used below exist only after setupOnce has run.
    ensureSetUp();
    // Added before the fetch starts, so that its announcement finds the observer in place.
    NotificationHub::shared().addObserver(this, kReflushOrderListNotification,
                                          [this](const QString&) { updateList(); });
    PayOrder::load();
    if (PayOrder::shared().items.empty()) {
        showWaiting(QStringLiteral("正在加载"));
        ui_->tbView->hide();
    } else {
        ui_->tbView->show();
        fillTable();
    }
    // Numbers this fetch. If the user leaves and comes back, the first fetch holds 1 and the
    // counter is at 2, so a late failure of the first is dropped.
    const int generation = ++fetchGeneration_;
    // The reply may come after the screen is gone; the guarded pointer is then null, and the
    // callback returns.
    QPointer<OrderViewController> self(this);
    PayOrder::fetchOrders([self, generation](bool stored) {
        // Only the latest fetch of a showing that is still on screen speaks; a stored list
        // has already been announced.
        if (stored || !self || generation != self->fetchGeneration_ || !self->isOnScreen()) return;
        self->reloadOrders();
        self->showMessage(kNetworkErrorMessage);
    });
    // Stays hidden while the reply is open: an empty store doesn't yet mean there are no orders.
    // reloadOrders decides that.
    ui_->lbTips->hide();
}

void OrderViewController::updateList() { reloadOrders(); }

void OrderViewController::reloadOrders() {
    // Comes first because both outcomes, list and tip, end the waiting.
    removeWaiting();
    PayOrder::load();
    if (!PayOrder::shared().items.empty()) {
        ui_->lbTips->hide();
        ui_->tbView->show();
        fillTable();
    } else {
        ui_->lbTips->show();
        ui_->tbView->hide();
    }
}

void OrderViewController::fillTable() {
    QListWidget* table = ui_->tbView;
    // Rows are rebuilt from nothing, so a second call doesn't add the orders twice.
    table->clear();
    PayOrder::load();
    const int count = static_cast<int>(PayOrder::shared().items.size());
    for (int i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem(table);
        // The item has no text of its own, so without this hint it would not get the height its
        // row widget needs.
        item->setSizeHint(QSize(table->width(), OrderListItemViewController::frameHeight));
        // The list takes ownership of the row widget.
        table->setItemWidget(item, makeOrderRow(i));
    }
}

OrderListItemViewController* OrderViewController::makeOrderRow(int index) {
    auto* row = new OrderListItemViewController;
    row->resize(OrderListItemViewController::frameWidth, OrderListItemViewController::frameHeight);
    PayOrder::load();
    const std::vector<payItem>& items = PayOrder::shared().items;
    // The orders were loaded again since fillTable counted them, so the index is checked once
    // more. A row that fails the check is returned blank, not as null.
    if (index < 0 || index >= static_cast<int>(items.size()) || !row->lbOrderNum) return row;
    const payItem& order = items[static_cast<std::size_t>(index)];
    // The font is set before the label is measured, as layoutRow relies on the final size. Plain
    // text keeps markup in an order's fields from being interpreted. An order with num 2 and month
    // 12 reads "2台12个月VIP会员".
    const auto set = [](QLabel* label, const QString& text) {
        QFont font = label->font();
        font.setPixelSize(14);
        label->setFont(font);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->adjustSize();
    };
    set(row->lbOrderNum, QStringLiteral("订单:%1").arg(order.tradeno));
    set(row->lbState, order.status ? QStringLiteral("支付成功") : QStringLiteral("未支付"));
    set(row->lbContent, QStringLiteral("%1台%2个月VIP会员").arg(order.num).arg(order.month));
    set(row->lbPrice, QStringLiteral("%1 %2").arg(order.code, order.price));
    set(row->lbDataTime, order.datetime);
    row->layoutRow(order.status);
    return row;
}

// The actions belong to `parent`, which frees them.
QList<QAction*> OrderViewController::rowActions(Edge edge, QObject* parent) {
    if (edge == Edge::Trailing) {
        // Offered, but the list is the backend's: nothing is removed.
        return {new QAction(QStringLiteral("Delete"), parent)};
    }
    auto* print = new QAction(QStringLiteral("Print"), parent);
    QObject::connect(print, &QAction::triggered, [] { ::print(QStringLiteral("Now printing...")); });
    return {print};
}

void OrderViewController::showRowMenu(const QPoint& position) {
    // Below the last row there is no item, and so no menu. For a list widget the position is in
    // viewport coordinates, which is why the viewport maps it to the screen below.
    if (!ui_->tbView->itemAt(position)) return;
    // Lives until exec returns and takes the actions made for it along.
    QMenu menu(this);
    menu.addActions(rowActions(Edge::Leading, &menu));
    menu.addActions(rowActions(Edge::Trailing, &menu));
    menu.exec(ui_->tbView->viewport()->mapToGlobal(position));
}

void OrderViewController::onBack() { PannelWindowController::shared().showShop(); }

// A fetch still under way is not cancelled; its callback finds the screen no longer showing and
// does nothing.
void OrderViewController::willDisappear() {
    BaseViewController::willDisappear();
    NotificationHub::shared().removeObserver(this, kReflushOrderListNotification);
}
