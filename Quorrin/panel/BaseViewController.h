#pragma once

#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PanelScreen.h"
#include "Quorrin/panel/WaitingViewController.h"
#include "Quorrin/service/RetReply.h"

#include <QPointer>

// The fetch-error labels, shown as "<label>错误" when the backend client reports a failed
// fetch.
inline const QString kErrorLabel_UserInfo = QStringLiteral("获取用户数据");
inline const QString kErrorLabel_ServerInfo = QStringLiteral("获取线路列表");
inline const QString kErrorLabel_ConInfo = QStringLiteral("获取配置文件");
inline const QString kErrorLabel_ShopInfo = QStringLiteral("获取商品列表");

// Base of the panel screens that talk to the backend: a waiting overlay of their own, message
// boxes of their own, and, exactly while the screen is shown, the backend client's error
// notifications, each of which takes the overlay away and says what failed.
class BaseViewController : public PanelScreen {
    Q_OBJECT

public:
    explicit BaseViewController(QWidget* parent = nullptr);
    ~BaseViewController() override;

    // Covers the screen with a new waiting overlay showing `tip`. An overlay shown before
    // is taken away first, so only the newest one ever covers the screen.
    void showWaiting(const QString& tip);
    // Takes the screen's waiting overlay away, when one is shown.
    void removeWaiting();
    // Opens a new message box over the screen. Boxes stack: each stays until its own OK.
    MessageBoxViewController* showMessage(const QString& message);
    // Takes the waiting overlay away and shows "<label>错误".
    virtual void showFetchError(const QString& label);

    WaitingViewController* loadingViewController() const { return loadingViewController_; }
    MessageBoxViewController* messageboxViewController() const { return messageboxViewController_; }

protected:
    void willAppear() override;
    void willDisappear() override;

    void addObservers();
    void removeObservers();

    virtual void errorUserInfoUpdate();
    virtual void errorServerInfoUpdate();
    virtual void errorConInfoUpdate();
    virtual void errorShopInfoUpdate();
    virtual void onOfflineDeviceNotify();

private:
    QPointer<WaitingViewController> loadingViewController_;
    QPointer<MessageBoxViewController> messageboxViewController_;
};
