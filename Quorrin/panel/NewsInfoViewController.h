#pragma once

#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/panel/LoadableView.h"

class QLabel;
class QTableWidget;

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
// every show; a click on a notice opens it.
class NewsInfoViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit NewsInfoViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("NewsInfoView"); }
    // On-show step: shows the stored notices and fetches fresh ones.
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
