/*
 * Builds and fills one row of the server list. A loader registered at static initialisation
 * creates the layout's widgets and hands them to the row's outlets when the constructor loads the
 * layout by name. fill() then writes one server's data into them and calls layoutRow(), which
 * positions everything from the resulting sizes. Both do nothing when the row has no main view.
 */
#include "Quorrin/panel/ServerListItemViewController.h"

#include "ui_ServerListItemView.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/panel/FlagImage.h"
#include "Quorrin/panel/Images.h"
#include "Quorrin/panel/PanelStyle.h"
#include "platform/Log.h"

#include <QLabel>

namespace {

// Must stay above the registration, which uses it: statics in one source file are initialised in
// order of definition.
const QString kLayoutName = QStringLiteral("ServerListItemView");

// The layout's controls become the owner's outlets; its top view is the row's mainView.
const bool layoutRegistered = LoadableView::registerLayout(kLayoutName, [](LoadableView* owner) {
    // The cast and the outlet writes are sound because the load is started from the constructor's
    // body, when the row's own fields already exist.
    auto* row = static_cast<ServerListItemViewController*>(owner);
    auto* top = new QWidget;
    // Only the struct of pointers is local; the widgets belong to the top view and outlive it.
    Ui::ServerListItemView ui;
    ui.setupUi(top);
    row->imgFlag = ui.imgFlag;
    row->imgLine = ui.imgLine;
    row->nodeType = ui.nodeType;
    row->imgPayload = ui.imgPayload;
    row->imgSelect = ui.imgSelect;
    row->itemInfo = ui.itemInfo;
    row->itemDelay = ui.itemDelay;
    row->itemName = ui.itemName;
    return QObjectList{top};
});

}  // namespace

ServerListItemViewController::ServerListItemViewController(QWidget* parent) : LoadableView(parent) {
    (void)layoutRegistered;
    loadFromLayout(kLayoutName);
    // Names and info come from the backend: never markup.
    for (QLabel* label : {itemName.data(), itemInfo.data(), itemDelay.data()}) {
        if (label) label->setTextFormat(Qt::PlainText);
    }
}

void ServerListItemViewController::fill(const serverItem& item, int row, int count, bool chosen) {
    if (!mainView()) return;
    itemName->setText(item.name);
    itemName->adjustSize();
    itemInfo->setText(item.info);
    itemInfo->adjustSize();
    imgFlag->setPixmap(panel::flagImage(item.area));
    nodeType->setPixmap(Images::named(item.nodeclass > 0 ? QStringLiteral("list_vip") : QStringLiteral("list_free")));
    // A delay of zero or less leaves the label blank instead of showing a number.
    if (item.delay > 0) {
        const QString delay = QStringLiteral("%1 ms").arg(item.delay);
        nslog(delay);
        itemDelay->setText(delay);
    } else {
        itemDelay->setText(QString());
    }
    itemDelay->adjustSize();
    imgPayload->setPixmap(Images::named(QStringLiteral("list_payload_%1").arg(item.payload)));
    imgSelect->setPixmap(Images::named(chosen ? QStringLiteral("btn_checked") : QStringLiteral("btn_uncheck")));
    layoutRow();
    // The line separates rows, so the last one goes without: with a count of 5, row 4 hides it.
    if (row >= count - 1) imgLine->hide();
}

void ServerListItemViewController::layoutRow() {
    if (!mainView()) return;
    // Bottom-left coordinates of a row frameWidth × frameHeight, whatever size the row has
    // been given so far.
    const auto place = [this](QWidget* widget, double x, double y) {
        // Turns a bottom-left y into Qt's top-left one: in a row 60 high, a widget 20 high at y =
        // 10 moves to 30.
        widget->move(qRound(x), qRound(frameHeight - y - widget->height()));
    };
    const auto centred = [this](const QWidget* widget) { return (frameHeight - widget->height()) / 2; };
    // The inverse of place(), for reading back where a widget was put.
    const auto yOf = [this](const QWidget* widget) { return frameHeight - widget->y() - widget->height(); };

    place(imgFlag, 20, centred(imgFlag));
    const double textX = imgFlag->x() + imgFlag->width() + 10;
    if (itemInfo->text().isEmpty()) {
        place(itemName, textX, centred(itemName));
        itemInfo->hide();
    } else {
        itemInfo->show();
        // Name and info are centred as one block: in a row 60 high, with info 16 and name 20, info
        // sits at 12 and name at 28, leaving 12 above.
        const double infoY = (frameHeight - itemInfo->height() - itemName->height()) / 2;
        place(itemInfo, textX, infoY);
        place(itemName, textX, infoY + itemInfo->height());
    }
    // Follows the name's right end with the top edges level, so the name must be placed first.
    place(nodeType, itemName->x() + itemName->width(), yOf(itemName) + itemName->height() - nodeType->height());
    // From here the row is built from right to left; each widget is placed from the x of the one
    // before, so the order matters.
    place(imgSelect, frameWidth - 60 - imgSelect->width(), centred(imgSelect));
    place(imgPayload, imgSelect->x() - 10 - imgPayload->width(), centred(imgPayload));
    place(itemDelay, imgPayload->x() - 10 - itemDelay->width(), centred(itemDelay));
    place(imgLine, 30, 1);
    for (QLabel* label : {itemInfo.data(), itemDelay.data(), itemName.data()}) panel::setTextColor(label, Qt::white);
}
