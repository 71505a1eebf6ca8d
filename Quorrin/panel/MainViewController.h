#pragma once

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/panel/BaseViewController.h"

#include <memory>

class QTimer;

namespace Ui {
class MainView;
}

// The panel's home screen (layout "MainView"): the chosen server with its flag, name, info
// and class badge, and the one button that connects (asks the backend for the server's
// connection parameters, installs them as the only profile, backs up the proxy settings and
// starts the core) and stops again. It also leads to the other screens.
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
    // The number of the newest connect attempt; a reply to any other is ignored.
    quint64 connectAttempt() const { return connectAttempt_; }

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

private:
    void handleConnectReply(quint64 attempt, const BackendReply& value);
    // Ends an attempt that cannot connect: back to Connect, with `message` in the panel's
    // message box.
    void failConnect(const QString& message);

    std::unique_ptr<Ui::MainView> ui_;
    QTimer* connectTimer_ = nullptr;
    quint64 connectAttempt_ = 0;
    BackendRequestHandle connectRequest_;
};
