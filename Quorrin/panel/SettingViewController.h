#pragma once

#include "Quorrin/panel/PanelScreen.h"

class QPushButton;

// The panel screen with the layout "SettingView". Its content is not built yet: it shows its
// name, so the panel's navigation to it works already.
class SettingViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit SettingViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("SettingView"); }
    // The logout button; the panel window hides it for a user who is not signed in.
    QPushButton* btnLogout() const { return btnLogout_; }
    // On-show step: places the controls.
    void layoutViews() {}

protected:
    void setupOnce() override;

private:
    QPushButton* btnLogout_ = nullptr;
};
