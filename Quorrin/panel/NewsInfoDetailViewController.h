#pragma once

#include "Quorrin/panel/PanelScreen.h"

// The panel screen with the layout "NewsInfoDetailView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class NewsInfoDetailViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit NewsInfoDetailViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("NewsInfoDetailView"); }
    // On-show step: shows the notice at `index` of the notice list.
    void showNotice(int index) { shownIndex_ = index; }
    int shownIndex() const { return shownIndex_; }

protected:
    void setupOnce() override;

private:
    int shownIndex_ = -1;
};
