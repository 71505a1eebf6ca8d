/*
 * Runs the start-up sign-in: startLoading() covers the screen and starts a one-second timer, whose
 * timeEvent() sends the stored account's sign-in. Success is not taken from the reply but from the
 * shop-info notification, which opens the main screen. A refusal leads to the login screen, and a
 * failed fetch sets fetchFailed_, which allows retryFailedSignIn().
 */
#include "Quorrin/panel/LoadingViewController.h"

#include "ui_LoadingView.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/service/RetReply.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "platform/NotificationHub.h"

#include <QPointer>

LoadingViewController::LoadingViewController(QWidget* parent)
    : BaseViewController(parent), ui_(std::make_unique<Ui::LoadingView>()) {
    setObjectName(layoutName());
    signInTimer_.setObjectName(QStringLiteral("signInTimer"));
    signInTimer_.setSingleShot(true);
    signInTimer_.setInterval(1000);
    connect(&signInTimer_, &QTimer::timeout, this, &LoadingViewController::timeEvent);
}

LoadingViewController::~LoadingViewController() = default;

void LoadingViewController::setupOnce() {
    ui_->setupUi(this);
    setObjectName(layoutName());
}

void LoadingViewController::startLoading() {
    NotificationHub::shared().addObserver(this, kUpdateShopInfoNotification,
                                          [this](const QString&) { onShopInfoUpdate(); });
    fetchFailed_ = false;
    showWaiting(QStringLiteral("正在加载"));
    // One pending start at a time: showing the screen again within the second restarts it.
    signInTimer_.start();
}

void LoadingViewController::timeEvent() {
    // The reply may come after this screen is destroyed; the guarded pointer is then null and the
    // reply is dropped.
    QPointer<LoadingViewController> self(this);
    UserInfo::loginWithStoredAccount([self](const BackendReply& value) {
        if (!self) return;
        // Accepted needs no step here, since onShopInfoUpdate() moves on once the shop list is in.
        const RetReply reply = readRetReply(value);
        // No reply at all is reported by the backend client's error notification.
        if (reply.kind == RetReply::Kind::NoValue || reply.kind == RetReply::Kind::Accepted) return;
        // A refused sign-in leaves nothing to wait for: say why, then let the user sign in.
        self->removeWaiting();
        MessageBoxViewController* box = self->showMessage(reply.msg.value_or(kNetworkErrorMessage));
        connect(box, &MessageBoxViewController::dismissed, self, [] { PannelWindowController::shared().showLogin(); });
    });
}

void LoadingViewController::retryFailedSignIn() {
    if (!signInFailed()) return;
    // Closing through onOkClick() emits dismissed() just as a click would, so whatever waits for
    // it runs before the loading screen is shown again.
    if (MessageBoxViewController* box = messageboxViewController(); box && box->isAttached()) box->onOkClick();
    PannelWindowController::shared().showLoading();
}

void LoadingViewController::showFetchError(const QString& label) {
    fetchFailed_ = true;
    BaseViewController::showFetchError(label);
}

void LoadingViewController::onShopInfoUpdate() { PannelWindowController::shared().showMain(); }

void LoadingViewController::didDisappear() {
    BaseViewController::didDisappear();
    // Pairs with addObserver() in startLoading(); without it a later sign-in chain would still
    // call showMain() from this hidden screen.
    NotificationHub::shared().removeObserver(this, kUpdateShopInfoNotification);
}
