#pragma once

#include "Quorrin/panel/BaseViewController.h"

#include <QTimer>

#include <memory>

namespace Ui {
class LoadingView;
}

// The start-up screen for a user without a usable stored sign-in (layout "LoadingView"):
// "正在加载" over the screen, a sign-in with the stored account (or by device) one second
// later, and the main screen once the sign-in chain has delivered the shop list. A refused
// sign-in says so and leads to the login screen.
class LoadingViewController : public BaseViewController {
    Q_OBJECT

public:
    explicit LoadingViewController(QWidget* parent = nullptr);
    ~LoadingViewController() override;

    QString layoutName() const override { return QStringLiteral("LoadingView"); }

    // On every show: observe the end of the chain, cover the screen, sign in a second later.
    void startLoading();
    // True while the screen is shown and the backend client has reported that a fetch of
    // the last sign-in got no reply: nothing is pending and only the logo is left.
    bool signInFailed() const { return isOnScreen() && fetchFailed_ && !signInTimer_.isActive(); }
    // Signs in again when the last sign-in failed: the failure's message goes, then the
    // on-show step runs once more. Does nothing otherwise.
    void retryFailedSignIn();
    // Remembers that the sign-in failed, then says what failed.
    void showFetchError(const QString& label) override;

    QTimer* signInTimer() { return &signInTimer_; }

public slots:
    void timeEvent();
    void onShopInfoUpdate();

protected:
    void setupOnce() override;
    void didDisappear() override;

private:
    std::unique_ptr<Ui::LoadingView> ui_;
    QTimer signInTimer_{this};
    bool fetchFailed_ = false;
};
