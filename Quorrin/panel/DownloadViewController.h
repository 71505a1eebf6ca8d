#pragma once

#include "Quorrin/panel/PanelScreen.h"

// The panel screen with the layout "DownloadView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class DownloadViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit DownloadViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("DownloadView"); }

protected:
    void setupOnce() override;
};
