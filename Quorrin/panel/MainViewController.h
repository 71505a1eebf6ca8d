#pragma once

#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/service/ConnectController.h"

#include <memory>

class QTimer;

namespace Ui {
class MainView;
}

// The panel's home screen (layout "MainView"): the chosen server with its flag, name, info
// and class badge, and the one button that connects and stops again, through the panel's
// ConnectController; the screen shows the attempt's animation and its end. It also leads to
// the other screens.
class MainViewController : public BaseViewController {
    Q_OBJECT

public:
    enum class RunState { stop = 0, normal = 1, connect = 2, connected = 3 };
    Q_ENUM(RunState)

    explicit MainViewController(QWidget* parent = nullptr);
    ~MainViewController() override;

    QString layoutName() const override { return QStringLiteral("MainView"); }

    // The on-show step: the chosen server, the expiry tip, the state from the menu
    // controller's flag, and the quiet re-login.
    void refreshMain();
    // Places the controls in the panel's coordinates and settles the state.
    void layoutViews();
    // Shows the animated button at its first frame and (re)starts connectTimer.
    void startConnectAnimation();
    // Cancels a connect under way, stops the animation and, when a core started here runs,
    // stops it and restores the proxy settings.
    void stopConnection();
    void setState(RunState state);
    // Asks the backend for the chosen server's connection parameters (a new attempt; any
    // earlier one is dropped).
    void requestConnect();

    RunState mState = RunState::normal;
    int connectIndex = 1;
    QTimer* connectTimer() const { return connectTimer_; }

public slots:
    void onNormalBtnClick();
    void onStopBtnClick();
    void onConnectBtnClick();
    void onSelectClick();
    void onNameSelectWithSender();
    void onAccountClick();
    void onShopClick();
    void onSettingClick();
    void onDownloadClick();
    void onNewsInfoClick();
    void onShareClick();
    void connectTimeEvent();

protected:
    void setupOnce() override;
    void willAppear() override;
    void willDisappear() override;

private:
    // The end of an attempt, as the connect controller reports it.
    void handleConnectReply(ConnectController::Outcome outcome, const QString& message);

    std::unique_ptr<Ui::MainView> ui_;
    QTimer* connectTimer_ = nullptr;
    ConnectController* connection_ = nullptr;
    QMetaObject::Connection coreEnded_;
};
