/*
 * Shows the stored servers as a scrolling list and turns a click on a row into the server in use.
 * ServerInfo holds the servers and UserInfo the chosen position; updateList starts over with empty
 * items, and fillRowsInSight gives views, filled from both, to the items near the viewport. A
 * choice is saved first and acted on after a short delay, by going to the main screen and, if a
 * connection runs, restarting it. The latency refresh takes a separate path: a timer drives
 * pingNextServer, whose answers come back through recordServerPingDelay.
 */
#include "Quorrin/panel/ServerListViewController.h"

#include "ui_ServerListView.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/ServerListItemViewController.h"
#include "Quorrin/panel/ServerPinger.h"
#include "Quorrin/service/ConnectController.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QPalette>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using panel::placeBottomLeft;

namespace {

constexpr int kRowWidth = 400;
constexpr int kRowHeight = 50;
// The pause between a choice and the return to the main screen, so the moved mark is seen.
constexpr int kReturnDelayMs = 100;

}  // namespace

ServerListViewController::ServerListViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::ServerListView>()), pingTimer_(new QTimer(this)) {
    setObjectName(layoutName());
    pingTimer_->setObjectName(QStringLiteral("pingTimer"));
    pingTimer_->setInterval(1000);
    connect(pingTimer_, &QTimer::timeout, this, &ServerListViewController::stateTimeEvent);
}

// Defined here, where Ui::ServerListView is a complete type, as the unique_ptr needs to delete it.
ServerListViewController::~ServerListViewController() = default;

QListWidget* ServerListViewController::serverList() const { return ui_->ServerList; }

void ServerListViewController::setupOnce() {
    Ui::ServerListView& ui = *ui_;
    ui.setupUi(this);
    setObjectName(layoutName());
    connect(ui.lbReflush, &ClickableLabel::clicked, this, &ServerListViewController::onReflushClickWithSender);
    connect(ui.btnBack, &QPushButton::clicked, this, &ServerListViewController::onBackClick);
    // Act on clicks, not on selection changes: choosing the row already chosen must work too.
    connect(ui.ServerList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { chooseServer(ui_->ServerList->row(item)); });
    ui.ServerList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.ServerList, &QWidget::customContextMenuRequested, this, &ServerListViewController::showRowMenu);
    setupTable();

    const double titleHeight = ui.titleString->height();
    // The title is centred in the top 45 points: at a height of 21 it leaves 12 above, so its
    // bottom edge lies 33 below the panel's top.
    const double bandY = panel::kPanelHeight - (45 - titleHeight) / 2 - titleHeight;
    placeBottomLeft(ui.titleString, panel::centredX(ui.titleString->width()), bandY);
    placeBottomLeft(ui.lbReflush, panel::kPanelWidth - ui.lbReflush->width() - 20, bandY);
    ui.lbReflush->hide();
    panel::setTextColor(ui.lbReflush, Qt::white);
    panel::setTextColor(ui.titleString, Qt::white);
}

void ServerListViewController::setupTable() {
    QListWidget* list = ui_->ServerList;
    // A palette, not a style sheet: a sheet here would cascade into the rows and take the
    // white their texts are given.
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    list->setPalette(palette);
    list->setAutoFillBackground(false);
    list->viewport()->setAutoFillBackground(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setSpacing(0);
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ServerListViewController::fillRowsInSight);
    // The range can change when rows are added or the viewport is resized, which brings rows into
    // sight without a scroll.
    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ServerListViewController::fillRowsInSight);
}

void ServerListViewController::willAppear() {
    BaseViewController::willAppear();
    // The quiet re-login of the main screen may have replaced the list since the last
    // visit; rows must show the servers their positions now stand for.
    updateList();
}

void ServerListViewController::updateList() {
    QListWidget* list = ui_->ServerList;
    list->clear();
    const int count = static_cast<int>(ServerInfo::shared().items.size());
    for (int row = 0; row < count; ++row) {
        auto* item = new QListWidgetItem(list);
        item->setSizeHint(QSize(kRowWidth, kRowHeight));
    }
    fillRowsInSight();
}

void ServerListViewController::fillRowsInSight() {
    QListWidget* list = ui_->ServerList;
    const std::vector<serverItem>& items = ServerInfo::shared().items;
    // Scroll bar signals can arrive while updateList is still adding items, or after the stored
    // list has changed size, so only rows present in both are filled.
    const int count = std::min(list->count(), static_cast<int>(items.size()));
    if (count == 0) return;
    const QRect sight = list->viewport()->rect();
    const QModelIndex top = list->indexAt(sight.topLeft());
    const int first = top.isValid() ? top.row() : 0;
    // Before the list is laid out its viewport may have no height yet: a panel's height.
    const int rowsInSight = std::max(sight.height(), static_cast<int>(panel::kPanelHeight)) / kRowHeight + 1;
    // One screen above the first visible row and two from it downwards: a height of 640 gives 640
    // / 50 + 1 = 13 rows, so a first row of 20 fills 7 to 46, cut to the list's ends.
    const int from = std::max(0, first - rowsInSight);
    const int to = std::min(count - 1, first + 2 * rowsInSight);
    const qint64 chosen = UserInfo::shared().selectindex;
    for (int row = from; row <= to; ++row) {
        QListWidgetItem* item = list->item(row);
        // A row that has a view is left alone, so a call on every scroll step makes only the views
        // still lacking.
        if (list->itemWidget(item)) continue;
        auto* view = new ServerListItemViewController;
        view->setObjectName(QStringLiteral("serverRow%1").arg(row));
        view->resize(kRowWidth, kRowHeight);
        view->fill(items[static_cast<std::size_t>(row)], row, count, chosen == row);
        // The list takes ownership of the view, which is why it is made without a parent.
        list->setItemWidget(item, view);
    }
}

void ServerListViewController::chooseServer(int row) {
    const std::vector<serverItem>& items = ServerInfo::shared().items;
    if (row < 0 || static_cast<std::size_t>(row) >= items.size()) return;
    UserInfo& user = UserInfo::shared();
    // An equal class is enough: a user of class 1 gets a server of class 1, while one of class 2
    // leads to the shop and leaves the choice as it was.
    if (user.userclass < items[static_cast<std::size_t>(row)].nodeclass) {
        PannelWindowController::shared().showShop();
        return;
    }
    // Choosing the same server again returns to the main screen without touching a running
    // connection.
    if (row == user.selectindex) {
        ServerInfo::save();
        updateList();
        QTimer::singleShot(kReturnDelayMs, this, &ServerListViewController::gotoMainOC);
        return;
    }
    user.selectindex = row;
    UserInfo::save();
    ServerInfo::save();
    updateList();
    // With this as the context object, the call is dropped if the screen is destroyed before the
    // delay ends.
    QTimer::singleShot(kReturnDelayMs, this, &ServerListViewController::gotoMainAndRestartOC);
}

void ServerListViewController::gotoMainOC() { PannelWindowController::shared().showMain(); }

void ServerListViewController::gotoMainAndRestartOC() {
    PannelWindowController& window = PannelWindowController::shared();
    window.showMain();
    MainViewController* main = window.mainView();
    if (!main || !window.connectController().running()) return;
    // Exactly Stop, then Connect, on the main screen: the new server replaces the old one.
    main->stopConnection();
    main->setState(MainViewController::RunState::normal);
    main->startConnectAnimation();
    main->setState(MainViewController::RunState::connect);
    main->requestConnect();
}

void ServerListViewController::onBackClick() {
    pingTimer_->stop();
    PannelWindowController::shared().showMain();
}

void ServerListViewController::onReflushClickWithSender() {
    // pingNextServer skips servers with a delay above 0, so the old values must go or they would
    // not be measured again.
    for (serverItem& item : ServerInfo::shared().items) item.delay = 0;
    ServerInfo::save();
    updateList();
    pingTimer_->stop();
    pingIndex = 0;
    pingTimer_->start();
}

void ServerListViewController::stateTimeEvent() { pingNextServer(); }

void ServerListViewController::pingNextServer() {
    const std::vector<serverItem>& items = ServerInfo::shared().items;
    const qint64 count = static_cast<qint64>(items.size());
    if (count == 0) {
        pingTimer_->stop();
        return;
    }
    // A finished pass leaves pingIndex at count, so the next tick starts over and tries again the
    // servers still at 0.
    if (pingIndex >= count || pingIndex < 0) pingIndex = 0;
    // A tick sends at most one ping. With delays 0, 35, 0 the first tick pings server 0, the
    // second passes over 1 and pings 2.
    for (qint64 index = pingIndex; index < count; ++index) {
        const serverItem& item = items[static_cast<std::size_t>(index)];
        if (item.delay > 0) {
            pingIndex = index + 1;
            continue;
        }
        // The pinger answers on its own thread; the list is only touched on the main one.
        ServerPinger::current().ping(item.ip, [index](double seconds) {
            // The lambda captures the index and no screen, so a late answer is recorded even when
            // this screen is gone.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [index, seconds] { recordServerPingDelay(index, seconds); },
                Qt::QueuedConnection);
        });
        // The index moves on whether or not the ping started, so an address that does not resolve
        // cannot hold up the rest.
        pingIndex = index + 1;
        return;
    }
}

void ServerListViewController::showRowMenu(const QPoint& position) {
    if (!ui_->ServerList->itemAt(position)) return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Print"), [] {
        std::fputs("Now printing...\n", stdout);
        std::fflush(stdout);
    });
    // Nothing is removed: the list is the backend's.
    menu.addAction(QStringLiteral("Delete"), this, &ServerListViewController::updateList);
    // The requested position is in viewport coordinates, so the viewport maps it, not the list.
    menu.exec(ui_->ServerList->viewport()->mapToGlobal(position));
}
