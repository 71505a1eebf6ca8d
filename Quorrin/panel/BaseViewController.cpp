/*
 * Ties the waiting overlay, the message boxes and the hub subscriptions to the screen's appear and
 * disappear steps. A subclass that overrides willAppear() or willDisappear() has to call the
 * version here, or its error notifications are not registered or not dropped. A notification runs
 * its own error handler, which passes a label on to showFetchError(). Overlay and newest box are
 * held through QPointer, which turns null once the object is deleted.
 */
#include "Quorrin/panel/BaseViewController.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/WaitingViewController.h"
#include "platform/NotificationHub.h"

BaseViewController::BaseViewController(QWidget* parent) : PanelScreen(parent) {}

// The hub's lambdas capture `this`, so a screen destroyed while still shown must not leave them
// registered.
BaseViewController::~BaseViewController() { NotificationHub::shared().removeObserver(this); }

void BaseViewController::showWaiting(const QString& tip) {
    // The old overlay leaves the screen now but is deleted from the event loop, so code of its own
    // that is still running can finish.
    if (loadingViewController_) {
        loadingViewController_->detach();
        loadingViewController_->deleteLater();
    }
    loadingViewController_ = new WaitingViewController(this);
    loadingViewController_->attachTo(this);
    loadingViewController_->setTip(tip);
}

void BaseViewController::removeWaiting() {
    if (loadingViewController_) loadingViewController_->detach();
}

MessageBoxViewController* BaseViewController::showMessage(const QString& message) {
    auto* box = new MessageBoxViewController(this);
    // A closed box is of no further use; the next message makes a new one.
    connect(box, &MessageBoxViewController::dismissed, box, &QObject::deleteLater);
    // Remembers the newest box only; older open ones still delete themselves through their own
    // dismissed signal.
    messageboxViewController_ = box;
    box->attachTo(this);
    box->setMessage(message);
    return box;
}

void BaseViewController::showFetchError(const QString& label) {
    removeWaiting();
    showMessage(QStringLiteral("%1错误").arg(label));
}

void BaseViewController::willAppear() { addObservers(); }

void BaseViewController::willDisappear() {
    removeWaiting();
    removeObservers();
}

void BaseViewController::addObservers() {
    NotificationHub& hub = NotificationHub::shared();
    // The handlers are virtual, so a subclass changes its reaction by overriding one, without
    // registering anything itself.
    hub.addObserver(this, kErrorNotification_UserInfo, [this](const QString&) { errorUserInfoUpdate(); });
    hub.addObserver(this, kErrorNotification_ServerInfo, [this](const QString&) { errorServerInfoUpdate(); });
    hub.addObserver(this, kErrorNotification_ConInfo, [this](const QString&) { errorConInfoUpdate(); });
    hub.addObserver(this, kErrorNotification_ShopInfo, [this](const QString&) { errorShopInfoUpdate(); });
    hub.addObserver(this, kOfflineDeviceFinishNotification, [this](const QString&) { onOfflineDeviceNotify(); });
}

void BaseViewController::removeObservers() {
    NotificationHub& hub = NotificationHub::shared();
    // Must name the same notifications as addObservers(); one left out would go on reaching a
    // hidden screen.
    for (const QString& name : {kErrorNotification_UserInfo, kErrorNotification_ServerInfo, kErrorNotification_ConInfo,
                                kErrorNotification_ShopInfo, kOfflineDeviceFinishNotification}) {
        hub.removeObserver(this, name);
    }
}

void BaseViewController::errorUserInfoUpdate() { showFetchError(kErrorLabel_UserInfo); }
void BaseViewController::errorServerInfoUpdate() { showFetchError(kErrorLabel_ServerInfo); }
void BaseViewController::errorConInfoUpdate() { showFetchError(kErrorLabel_ConInfo); }
void BaseViewController::errorShopInfoUpdate() { showFetchError(kErrorLabel_ShopInfo); }
void BaseViewController::onOfflineDeviceNotify() {}
