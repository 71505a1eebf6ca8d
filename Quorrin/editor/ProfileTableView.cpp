/*
 * Presents the profiles of V2rayServer as a one-column table whose rows can be renamed in place
 * and dragged to a new position. The model changes nothing itself: setData() and dropMimeData()
 * hand the request to the handlers set on it. A drag carries row numbers as text, written by
 * mimeData() and parsed again by dropMimeData(). Those numbers mean something only within the same
 * table, so the view ignores drags that began elsewhere. The model does not watch the list, so
 * reload() has to follow a change to it.
 */
#include "Quorrin/editor/ProfileTableView.h"

#include "Quorrin/model/Tools.h"
#include "Quorrin/profiles/V2rayServer.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>

#include <algorithm>
#include <set>

// An empty reset is enough, since no rows are cached here; it also makes the view drop its
// selection.
void ProfileTableModel::reload() {
    beginResetModel();
    endResetModel();
}

int ProfileTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(V2rayServer::profiles().size());
}

int ProfileTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant ProfileTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
    const auto& profiles = V2rayServer::profiles();
    // The list may have shrunk since the view got this index, so the row is checked against the
    // present size.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= profiles.size()) {
        return QVariant();
    }
    // Remarks come from links anyone can send: shown tamed, edited as they are.
    const QString& remark = profiles[static_cast<std::size_t>(index.row())]->remark;
    return role == Qt::DisplayRole ? shownOutsideText(remark) : remark;
}

QVariant ProfileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 0) return QStringLiteral("Remark");
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ProfileTableModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space between and after the rows. Only it accepts drops, so
    // a drag inserts and does not land on a row.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
}

bool ProfileTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // True means the rename was handed over, not that it was accepted; dataChanged is not emitted
    // here.
    if (role != Qt::EditRole || !index.isValid() || !rename_) return false;
    rename_(index.row(), value);
    return true;
}

QStringList ProfileTableModel::mimeTypes() const { return {kDragType}; }

QMimeData* ProfileTableModel::mimeData(const QModelIndexList& indexes) const {
    std::set<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid()) rows.insert(index.row());
    }
    QStringList lines;
    for (int row : rows) lines << QString::number(row);
    auto* data = new QMimeData;
    data->setData(kDragType, lines.join(u'\n').toLatin1());
    return data;
}

bool ProfileTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                        const QModelIndex& parent) const {
    if (!data || !data->hasFormat(kDragType) || action != Qt::MoveAction) return false;
    // row −1 with a parent is a drop onto that row.
    return !(row < 0 && parent.isValid());
}

bool ProfileTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // Past the last row Qt passes -1 with no parent, which becomes the row count. With five rows
    // that is 5, while a drop between rows 1 and 2 is 2. The position is counted before the
    // dragged rows are taken out.
    const int dropRow = row < 0 ? rowCount() : row;
    // Sorted and without repeats, whatever order the items came in: the offsets below are
    // only right for rows taken from top to bottom, each once.
    std::set<int> rows;
    for (const QByteArray& line : data->data(kDragType).split('\n')) {
        bool ok = false;
        const int index = QString::fromLatin1(line).trimmed().toInt(&ok, 10);
        if (ok && index >= 0 && index < rowCount()) rows.insert(index);
    }
    if (drop_) drop_(std::vector<int>(rows.begin(), rows.end()), dropRow);
    return true;
}

ProfileTableView::ProfileTableView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragDropOverwriteMode(false);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->hide();
    verticalHeader()->hide();
}

void ProfileTableView::dragEnterEvent(QDragEnterEvent* event) {
    // source() is null for a drag from another program, so this one comparison refuses those as
    // well as drags from other widgets.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTableView::dragEnterEvent(event);
}

void ProfileTableView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTableView::dragMoveEvent(event);
}

void ProfileTableView::dropEvent(QDropEvent* event) {
    // The drag type alone would also match rows from another table of this class, whose numbers
    // refer to that table.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTableView::dropEvent(event);
}
