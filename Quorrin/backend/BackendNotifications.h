#pragma once

#include <QString>

// The names under which the backend client tells the account panel that new data has been
// stored or that a request got no usable reply. Each is posted on NotificationHub::shared()
// with no object; the text of each name is the name itself.
inline const QString kReflushUserInfoNotification = QStringLiteral("kReflushUserInfoNotification");
inline const QString kErrorNotification_UserInfo = QStringLiteral("kErrorNotification_UserInfo");
inline const QString kOfflineDeviceFinishNotification = QStringLiteral("kOfflineDeviceFinishNotification");
inline const QString kErrorNotification_ConInfo = QStringLiteral("kErrorNotification_ConInfo");
inline const QString kUpdateShopInfoNotification = QStringLiteral("kUpdateShopInfoNotification");
inline const QString kReflushOrderListNotification = QStringLiteral("kReflushOrderListNotification");
inline const QString kReflushGiftListNotification = QStringLiteral("kReflushGiftListNotification");
inline const QString kReflushNewsNoticeListNotification = QStringLiteral("kReflushNewsNoticeListNotification");
inline const QString kReflushDelayViewNotification = QStringLiteral("kReflushDelayViewNotification");
inline const QString kErrorNotification_ServerInfo = QStringLiteral("kErrorNotification_ServerInfo");
inline const QString kErrorNotification_ShopInfo = QStringLiteral("kErrorNotification_ShopInfo");
