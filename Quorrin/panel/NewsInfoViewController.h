#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "NewsInfoView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class NewsInfoViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit NewsInfoViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("NewsInfoView"); }
    // On-show step: shows the stored notices and fetches fresh ones.
    void startList() {}

protected:
    void setupOnce() override;
};
