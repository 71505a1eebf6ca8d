#pragma once

#include "Quorrin/panel/BaseViewController.h"

#include <memory>

class QListWidget;
class QTimer;

namespace Ui {
class ServerListView;
}

// The server list (layout "ServerListView"): the service's servers as 50-point rows; a
// click chooses the server the main screen connects to and returns there a tenth of a
// second later, reconnecting when a connection runs. A server above the user's class leads
// to the shop instead. The screen also carries a latency refresh, one ping per second.
class ServerListViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit ServerListViewController(QWidget* parent = nullptr);
    ~ServerListViewController() override;

    QString layoutName() const override { return QStringLiteral("ServerListView"); }

    // Builds the rows again from the stored server list.
    void updateList();
    // A click on row `row`: choose it, or the shop when its class is above the user's.
    void chooseServer(int row);
    // One tick of the latency refresh: pings the next server without a delay.
    void pingNextServer();

    QListWidget* serverList() const;
    QTimer* pingTimer() const { return pingTimer_; }
    qint64 pingIndex = 0;

public slots:
    void gotoMainOC();
    void gotoMainAndRestartOC();
    void onBackClick();
    void onReflushClickWithSender();
    void stateTimeEvent();

protected:
    void setupOnce() override;
    void willAppear() override;

private:
    void setupTable();
    void showRowMenu(const QPoint& position);
    // Row views are made for the rows in sight (and a screen either side) only, as the
    // list scrolls: a thousand servers would otherwise mean a thousand row layouts on
    // every show.
    void fillRowsInSight();

    std::unique_ptr<Ui::ServerListView> ui_;
    QTimer* pingTimer_ = nullptr;
};
