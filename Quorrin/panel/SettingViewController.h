#pragma once

#include "Quorrin/panel/PanelScreen.h"

class QLabel;
class QPushButton;

// The settings screen (layout "SettingView"): the run-mode switch, the start-at-login
// switch, the website and the advanced settings, the version and the logout.
class SettingViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit SettingViewController(QWidget* parent = nullptr);

    QString layoutName() const override { return QStringLiteral("SettingView"); }
    // The logout button; the panel window hides it for a user who is not signed in.
    QPushButton* btnLogout() const { return btnLogout_; }
    // On-show step: places the controls and shows the switches' states.
    void layoutViews();

public slots:
    void onLogout();
    void onProxyClick();
    void onAutoStartClick();
    void onAboutClick();
    void onAdSetting();

protected:
    void setupOnce() override;
    void willAppear() override;
    void willDisappear() override;

private:
    void applyRunModeSetting();
    // Shows the mode in force: the tray's ticks, or without a tray controller the stored mode.
    void updateRunModeImage();
    void showGlobalSwitch(bool on);
    bool applyLoginItem(bool enabled);
    void updateAutoStartImage();

    QLabel* titleString_ = nullptr;
    QLabel* img1_ = nullptr;
    QLabel* lb1_ = nullptr;
    QPushButton* btnGlobalProxy_ = nullptr;
    QLabel* img2_ = nullptr;
    QLabel* lb2_ = nullptr;
    QPushButton* btnAutoStart_ = nullptr;
    QPushButton* btn1_ = nullptr;
    QLabel* lb3_ = nullptr;
    QLabel* next1_ = nullptr;
    QPushButton* btn2_ = nullptr;
    QLabel* lb4_ = nullptr;
    QLabel* next2_ = nullptr;
    QLabel* img3_ = nullptr;
    QLabel* lb5_ = nullptr;
    QLabel* tbVersion_ = nullptr;
    QPushButton* btnLogout_ = nullptr;

    // What the run-mode switch shows; a click turns this over.
    bool globalShown_ = false;
    // The tray controller's tick changes, heard while the screen is shown.
    QMetaObject::Connection runModeTicks_;
};
