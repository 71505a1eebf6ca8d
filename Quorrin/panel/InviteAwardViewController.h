#pragma once

#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/panel/LoadableView.h"

class QLabel;
class QTableWidget;

// One reward row (layout "InviteAwardItemView"): the days granted at the left, the date at
// the right.
class InviteAwardItemViewController : public LoadableView {
    Q_OBJECT

public:
    InviteAwardItemViewController();

    static constexpr double frameWidth = 360.0;
    static constexpr double frameHeight = 110.0;

    QLabel* lbAwardDay = nullptr;
    QLabel* lbDatatime = nullptr;

    void layoutRow();
};

// The invite rewards (layout "InviteAwardView"): the stored list at once, a fresh one asked
// for at every show, a tip when there is none.
class InviteAwardViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit InviteAwardViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("InviteAwardView"); }
    // On-show step: shows the stored rewards and fetches fresh ones.
    void startList();

public slots:
    void updateList();
    void onBackClick();

protected:
    void setupOnce() override;
    void willDisappear() override;

private:
    void reloadTable();

    QLabel* lbTips_ = nullptr;
    QTableWidget* tbView_ = nullptr;
};
