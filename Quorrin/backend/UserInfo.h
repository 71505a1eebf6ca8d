#pragma once

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ServerInfo.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The signed-in account and the sign-in state of this installation, stored under
// "userInfo" with the password kept in the keychain instead of the stored text. One shared
// instance; a load replaces it as a whole, so callers fetch it through shared() at each use.
// Main thread only.
class UserInfo {
public:
    static UserInfo& shared();

    bool islogin = false;      // signed in with an account: logintype > 0 after an update
    qint64 logintype = 0;      // 1: e-mail account; other values: phone account
    QString vip_expire;
    QString class_expire;
    bool expire = false;       // the account has expired
    qint64 userclass = 0;
    QString uuid;              // the backend's id of the user; never logged
    QString path;
    qint64 port = 0;
    QString phone;             // the account name: an e-mail address or a phone number
    QString passwd;            // the account password; never written into the stored text
    QString invite_code;
    qint64 invite_day = 0;
    qint64 invited = 0;
    qint64 awardcount = 0;
    QString deviceid;          // this installation's device id; kept by resetAccount()
    qint64 selectindex = 0;    // position of the chosen server in ServerInfo::shared().items
    std::vector<serverItem> selectarea;
    bool smartproxy = true;
    QString ip;                // when set, a refused sign-in takes the device offline
    qint64 connector = 1;      // devices the plan covers
    qint64 connectport = 0;
    QString ref;               // the referrer
    qint64 online = 0;         // devices online
    QString cash = QStringLiteral("0");
    QString money = QStringLiteral("0");

    // The storage key.
    static QString storageKey() { return QStringLiteral("userInfo"); }

    // Replaces the shared instance with the stored record when it decodes whole; the
    // password comes from the keychain. A clear-text password found in the stored text is
    // moved to the keychain and the record saved again at once.
    static void load();
    // Stores the shared instance with "passwd" empty and the password in the keychain (an
    // empty password removes the keychain item).
    static void save();

    // Takes a sign-in, registration or password-reset reply whose "ret" is true: copies its
    // fifteen account keys, sets islogin, saves and posts kReflushUserInfoNotification. A
    // reply that lacks a key or holds another type changes nothing and gives false.
    static bool update(const nlohmann::json& reply);

    // The start-up sign-in (device or stored account) and the chain it starts. `onReply`,
    // when given, sees the sign-in reply (or none) after it has been handled: the loading
    // screen tells the user about a refusal.
    static void loginWithStoredAccount(std::function<void(const BackendReply&)> onReply = {});
    // The quiet re-login and its quiet chain; no error notification.
    static void refreshLogin();
    // Every field back to its default but deviceid; notices, rewards, server items and
    // orders emptied; everything saved; the keychain item removed.
    static void resetAccount();

    // "//connect/offline_device" with this account. `resetWhenDone` true: the account is
    // reset once the backend confirms. false: kOfflineDeviceFinishNotification when it ends.
    void offlineDevice(bool resetWhenDone);
    // phone, passwd and ConInfo::shared().mainurl all non-empty.
    bool hasAccountAndConfig() const;

    // A fresh device id: the upper-case 36-character form of a random UUID.
    static QString makeDeviceId();

    // The record as stored (passwd as given here; save() blanks it).
    nlohmann::ordered_json toJson() const;
    static std::optional<UserInfo> fromJson(const nlohmann::json& value);
    bool operator==(const UserInfo&) const = default;
};
