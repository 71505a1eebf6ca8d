#pragma once

#include "Quorrin/panel/PanelScreen.h"

// The fixed contact links of this build.
QString supportMailLink();
QString supportMessengerLink();

// The about screen (layout "AboutView"): the service's social and contact links, the two
// fixed support links and the update check. No show operation of the panel leads here.
class AboutViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit AboutViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("AboutView"); }

    // Opens row `row`'s link (1 to 7) as the configuration holds it now.
    void onBtn(int row);

public slots:
    void onMailClick();
    void onTelegramClick();
    void onUpdateVersionClick();
    void onBackClick();

protected:
    void setupOnce() override;
};
