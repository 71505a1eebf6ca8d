#pragma once

#include "Quorrin/panel/LoadableView.h"
#include "Quorrin/panel/StoredListViewController.h"

class QLabel;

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
// for at every show, a tip when there is none; back leads to the account screen.
class InviteAwardViewController : public StoredListViewController {
    Q_OBJECT

public:
    explicit InviteAwardViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("InviteAwardView"); }

public slots:
    void onBackClick() override;

protected:
    bool loadStoredList() override;
    void fetchList(std::function<void()> onNoReply) override;
    int reloadRows() override;
    QWidget* makeRow(int i) override;
};
