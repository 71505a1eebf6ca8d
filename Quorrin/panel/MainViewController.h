#pragma once

#include "Quorrin/panel/BaseViewController.h"

// The panel screen with the layout "MainView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class MainViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit MainViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("MainView"); }
    // On-show step: refreshes the labels and starts the quiet re-login.
    void refreshMain() {}

protected:
    void setupOnce() override;
};
