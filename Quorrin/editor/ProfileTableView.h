#pragma once

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <vector>

// The profile list as a table model: every row is read from V2rayServer::profiles() when the
// view asks, so the table never holds a copy that could go stale. Renames and drops are
// handed to the window, which changes the list through the store.
class ProfileTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The drag type of a row: its index as decimal text, one line per dragged row.
    static inline const QString kDragType = QStringLiteral("v2ray.item");

    using RenameHandler = std::function<void(int row, const QVariant& value)>;
    using DropHandler = std::function<void(const std::vector<int>& rows, int dropRow)>;

    explicit ProfileTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setRenameHandler(RenameHandler handler) { rename_ = std::move(handler); }
    void setDropHandler(DropHandler handler) { drop_ = std::move(handler); }
    // The view asks again for every row.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    // Only drops between rows (or past the last row) are moves; a drop onto a row is refused.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    RenameHandler rename_;
    DropHandler drop_;
};

// The table of the configuration window: several rows at once can be selected and dragged
// to a new place. Drags from anywhere else are not taken.
class ProfileTableView : public QTableView {
    Q_OBJECT

public:
    explicit ProfileTableView(QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
