#pragma once

#include <QString>

class QTableWidget;
class QWidget;

namespace panel {

// The table of a list screen: one column "detailsColumn" as wide as the table, no header,
// clear background, no selection highlight, no spacing between cells; `rowHeight` per row.
QTableWidget* makeListTable(QWidget* parent, int width, int height);
// Fills the table with `count` rows made by `makeRow(i)`, each `rowHeight` high.
template <class MakeRow>
void fillListTable(QTableWidget* table, int count, int rowHeight, MakeRow makeRow);

// The title centred in the top band and a back button at its left.
QWidget* addTitleBar(QWidget* screen, const QString& title);

}  // namespace panel

#include <QHeaderView>
#include <QTableWidget>

template <class MakeRow>
void panel::fillListTable(QTableWidget* table, int count, int rowHeight, MakeRow makeRow) {
    table->clearContents();
    table->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        table->setRowHeight(i, rowHeight);
        QWidget* row = makeRow(i);
        // Clicks go through to the table, which reports them per row.
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        table->setCellWidget(i, 0, row);
    }
}
