/*
 * Builds two pieces shared by list screens: the bare one-column table and the title band with its
 * back button. The table starts with no rows; fillListTable() in the header later sets the count
 * and puts one widget in each row. The title bar hands its button back unconnected, so the caller
 * decides what a click does.
 */
#include "Quorrin/panel/ListTable.h"

#include "Quorrin/panel/PanelControls.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"

#include <QLabel>
#include <QPushButton>

namespace panel {

QTableWidget* makeListTable(QWidget* parent, int width, int height) {
    auto* table = new QTableWidget(0, 1, parent);
    table->setObjectName(QStringLiteral("tbView"));
    table->resize(width, height);
    // The header is hidden, so this item is never seen; it carries the column's name under
    // Qt::UserRole. The table takes ownership of it.
    auto* column = new QTableWidgetItem(QStringLiteral("ListTableView"));
    column->setData(Qt::UserRole, QStringLiteral("detailsColumn"));
    table->setHorizontalHeaderItem(0, column);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setColumnWidth(0, width);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setShowGrid(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFrameShape(QFrame::NoFrame);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setStyleSheet(QStringLiteral("QTableWidget { background: transparent; border: none; }"));
    table->viewport()->setAutoFillBackground(false);
    return table;
}

QWidget* addTitleBar(QWidget* screen, const QString& title) {
    QLabel* titleString = makeLabel(screen, QStringLiteral("titleString"), title);
    titleString->setStyleSheet(QStringLiteral("font-size: 18px;"));
    titleString->adjustSize();
    // Needs the size from adjustSize(). The title is centred in the top 45 units: 25 high, its
    // bottom edge goes to 640 - 10 - 25 = 605.
    placeBottomLeft(titleString, centredX(titleString->width()),
                    640 - (45 - titleString->height()) / 2.0 - titleString->height());
    setTextColor(titleString, Qt::white);
    QPushButton* back = makeImageButton(screen, QStringLiteral("btnBack"), QStringLiteral("btn_back"));
    back->resize(30, 30);
    placeBottomLeft(back, 12, 640 - 8 - 30);
    return back;
}

}  // namespace panel
