/*
 * Lists the stored notices as rows of title and date, and opens the one that is clicked. The base
 * class drives the list through the overrides here: loadStoredList and reloadRows read the stored
 * notices, fetchList asks the backend for new ones, and makeRow builds a row from the notice at
 * the same index. Row number and notice index must stay equal, because a click hands its row
 * number on to the detail screen.
 */
#include "Quorrin/panel/NewsInfoViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"

#include <QLabel>
#include <QTableWidget>

namespace {

// Runs during static initialisation, so the layout name is known before a row is made. The builder
// fills the row's two label pointers, which makeRow uses as soon as the constructor returns.
const bool newsInfoRowRegistered =
    LoadableView::registerLayout(QStringLiteral("NewsInfoItemView"), [](LoadableView* owner) {
        auto* row = static_cast<NewsInfoItemViewController*>(owner);
        auto* top = new QWidget;
        top->resize(static_cast<int>(NewsInfoItemViewController::frameWidth),
                    static_cast<int>(NewsInfoItemViewController::frameHeight));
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
    // y counts from the bottom of the row, so this puts the title 30 below the top edge whatever
    // its height. The date ends 30 above the bottom and 20 from the right: a date 120 wide starts
    // at x 220.
    place(lbTitle, 20, frameHeight - lbTitle->height() - 30);
    place(lbDatatime, frameWidth - 20 - lbDatatime->width(), 30);
    panel::setTextColor(lbTitle, Qt::white);
    panel::setTextColor(lbDatatime, Qt::white);
}

NewsInfoViewController::NewsInfoViewController(QWidget* parent)
    : StoredListViewController(
          parent, {QStringLiteral("公告"), QStringLiteral("暂无公告"), kReflushNewsNoticeListNotification}) {
    setObjectName(layoutName());
}

void NewsInfoViewController::setupOnce() {
    // The base's setup goes first, since table() is used right after it.
    StoredListViewController::setupOnce();
    // Clicks, not selection changes: the same notice opens again after coming back.
    connect(table(), &QTableWidget::cellClicked, this,
            [](int row, int) { PannelWindowController::shared().showNewsDetail(row); });
}

bool NewsInfoViewController::loadStoredList() {
    // Judged on what was held before this reload: nothing loads the stored notices at
    // start-up, so the first visit waits for the backend's current list.
    const bool heldNone = NewsInfo::shared().items.empty();
    NewsInfo::load();
    return heldNone;
}

void NewsInfoViewController::fetchList(std::function<void()> onNoReply) {
    NewsInfo::fetchNoticesOrReport(std::move(onNoReply));
}

int NewsInfoViewController::reloadRows() {
    NewsInfo::load();
    return static_cast<int>(NewsInfo::shared().items.size());
}

// i must be below the count reloadRows returned; it is not checked here. The labels get their text
// and size before layoutRow, which places them by their measured width and height.
QWidget* NewsInfoViewController::makeRow(int i) {
    const newsItem& item = NewsInfo::shared().items[static_cast<size_t>(i)];
    auto* row = new NewsInfoItemViewController;
    row->lbTitle->setText(item.title);
    row->lbTitle->adjustSize();
    row->lbDatatime->setText(item.datetime);
    row->lbDatatime->adjustSize();
    row->layoutRow();
    return row;
}

void NewsInfoViewController::onBackClick() { PannelWindowController::shared().showMain(); }
