#pragma once

#include "Quorrin/panel/PanelScreen.h"

class QLabel;
class QPlainTextEdit;

// One notice (layout "NewsInfoDetailView"): its title in the top band and its text, shown
// as plain text.
class NewsInfoDetailViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit NewsInfoDetailViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("NewsInfoDetailView"); }
    // On-show step: shows the notice at `index` of the notice list; an index outside the
    // list leaves the screen as it was.
    void showNotice(int index);
    int shownIndex() const { return shownIndex_; }

public slots:
    void onBackClick();

protected:
    void setupOnce() override;

private:
    QLabel* titleString_ = nullptr;
    QPlainTextEdit* txtContent_ = nullptr;
    int shownIndex_ = -1;
};
