#pragma once

#include "Quorrin/panel/PanelScreen.h"

// The panel screen with the layout "AboutView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class AboutViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit AboutViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("AboutView"); }

protected:
    void setupOnce() override;
};
