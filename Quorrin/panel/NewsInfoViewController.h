#pragma once

#include "Quorrin/panel/LoadableView.h"
#include "Quorrin/panel/StoredListViewController.h"

class QLabel;

// One notice row (layout "NewsInfoItemView"): the title at the top left, the date at the
// bottom right.
class NewsInfoItemViewController : public LoadableView {
    Q_OBJECT

public:
    NewsInfoItemViewController();

    static constexpr double frameWidth = 360.0;
    static constexpr double frameHeight = 110.0;

    QLabel* lbDatatime = nullptr;
    QLabel* lbTitle = nullptr;

    void layoutRow();
};

// The notice list (layout "NewsInfoView"): the notices held, a fresh list asked for at
// every show; a click on a notice opens it, back leads to the main screen.
class NewsInfoViewController : public StoredListViewController {
    Q_OBJECT

public:
    explicit NewsInfoViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("NewsInfoView"); }

public slots:
    void onBackClick() override;

protected:
    void setupOnce() override;
    bool loadStoredList() override;
    void fetchList(std::function<void()> onNoReply) override;
    int reloadRows() override;
    QWidget* makeRow(int i) override;
};
