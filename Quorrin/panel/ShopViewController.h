#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "ShopView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class ShopViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit ShopViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("ShopView"); }
    // Plan choice; the panel window presets one device and twelve months on every show.
    int selectNum = 1;
    int selectMonth = 12;
    // On-show step: lays the plans out for the preset choice.
    void refreshLayout() {}

protected:
    void setupOnce() override;
};
