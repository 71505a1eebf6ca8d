#pragma once

#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/panel/LoadableView.h"

#include <QList>
#include <QPointer>

#include <memory>

class QAction;
class QLabel;
class QListWidget;
namespace Ui {
class OrderViewController;
}

// One order in the order list, drawn from the layout "OrderListItemView": trade number and
// paid state on top, plan and amount in the middle, date at the bottom right.
class OrderListItemViewController : public LoadableView {
    Q_OBJECT

public:
    explicit OrderListItemViewController(QWidget* parent = nullptr);

    static constexpr int frameWidth = 360;
    static constexpr int frameHeight = 110;

    // Places the five labels at their fitted sizes in the row's 360 × 110.
    void layoutRow(bool paid);

    QPointer<QLabel> lbOrderNum;
    QPointer<QLabel> lbState;
    QPointer<QLabel> lbContent;
    QPointer<QLabel> lbDataTime;
    QPointer<QLabel> lbPrice;
};

// The order list (layout "OrderViewController"): the stored orders at once, a fresh list
// fetched at every show, and a redraw when the backend client announces it.
class OrderViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit OrderViewController(QWidget* parent = nullptr);
    ~OrderViewController() override;

    QString layoutName() const override { return QStringLiteral("OrderViewController"); }

    // On-show step: shows the stored orders (or waits for the first list) and fetches.
    void startOrders();
    // Redraws from storage: the rows, or the tip when there is no order.
    void reloadOrders();
    void setupTable();
    // A new row for order `index` of the stored list; an empty row for an index it lacks.
    OrderListItemViewController* makeOrderRow(int index);

    enum class Edge { Leading, Trailing };
    // The swipe actions of a row ("Print" leading, "Delete" trailing); neither changes the
    // list. The actions belong to `parent`.
    static QList<QAction*> rowActions(Edge edge, QObject* parent);

public slots:
    void onBack();
    void updateList();

protected:
    void setupOnce() override;
    void willDisappear() override;

private:
    void fillTable();
    void showRowMenu(const QPoint& position);

    std::unique_ptr<Ui::OrderViewController> ui_;
    int fetchGeneration_ = 0;
};
