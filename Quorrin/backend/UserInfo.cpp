#include "Quorrin/backend/UserInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/VersionInfo.h"

#include "platform/Keychain.h"
#include "platform/NotificationHub.h"

#include <QUuid>

using namespace backendjson;

namespace {

// The keychain item that holds the account password.
const QString kPasswordItem = QStringLiteral("userInfo.passwd");

const QString kDeviceSignIn = QStringLiteral("//auth/login_bydevice");
const QString kEmailSignIn = QStringLiteral("//auth/login_byemail");
const QString kPhoneSignIn = QStringLiteral("//auth/login_byphone");
const QString kOfflineDevice = QStringLiteral("//connect/offline_device");

// What a reply that should carry "ret" says. A reply of the wrong shape counts as none.
enum class Ret { None, Absent, True, False };

Ret readRet(const BackendReply& reply, const QString& endpoint) {
    if (!reply) return Ret::None;
    if (!reply->is_object()) {
        logBadReply(endpoint);
        return Ret::None;
    }
    if (!reply->contains("ret")) {
        logNoRet();
        return Ret::Absent;
    }
    const std::optional<bool> ret = replyFlag(*reply, "ret");
    if (!ret) {
        logBadReply(endpoint);
        return Ret::None;
    }
    return *ret ? Ret::True : Ret::False;
}

// A sign-in with "ret" true whose account keys do not all read counts as no reply.
Ret acceptSignIn(const BackendReply& reply, const QString& endpoint) {
    const Ret ret = readRet(reply, endpoint);
    if (ret != Ret::True) return ret;
    if (!UserInfo::update(*reply)) {
        logBadReply(endpoint);
        return Ret::None;
    }
    return Ret::True;
}

// A refused sign-in with an account: take the device offline when the record names an
// address, else forget the account at once.
void refused() {
    if (!UserInfo::shared().ip.isEmpty())
        UserInfo::shared().offlineDevice(true);
    else
        UserInfo::resetAccount();
}

struct SignIn {
    QString endpoint;
    BackendParams params;
    bool device = false;
};

// The request for the stored account: by device when no account name and no password are
// stored (the device id made first when there is none), else by e-mail or phone.
SignIn signInRequest(bool quiet) {
    UserInfo& user = UserInfo::shared();
    SignIn request;
    if (user.phone.isEmpty() && user.passwd.isEmpty()) {
        if (user.deviceid.isEmpty()) user.deviceid = UserInfo::makeDeviceId();
        request.endpoint = kDeviceSignIn;
        request.params = {{QStringLiteral("device_id"), user.deviceid}};
        request.device = true;
    } else {
        const bool email = user.logintype == 1;
        request.endpoint = email ? kEmailSignIn : kPhoneSignIn;
        request.params = {{email ? QStringLiteral("email") : QStringLiteral("phone"), user.phone},
                          {QStringLiteral("passwd"), user.passwd},
                          {QStringLiteral("device_id"), user.deviceid}};
    }
    if (quiet) request.params.insert_or_assign(QStringLiteral("uuid"), user.uuid);
    return request;
}

// The fifteen account keys a sign-in, registration or reset reply carries; the stored
// record holds them too, beside the rest. A reply may give "expire" as 1 or 0, the stored
// record only as true or false: the caller names the reader.
struct AccountKeys {
    std::optional<qint64> logintype;
    std::optional<QString> vip_expire;
    std::optional<QString> class_expire;
    std::optional<bool> expire;
    std::optional<qint64> userclass;
    std::optional<QString> uuid;
    std::optional<QString> phone;
    std::optional<QString> passwd;
    std::optional<QString> invite_code;
    std::optional<qint64> invite_day;
    std::optional<qint64> invited;
    std::optional<qint64> awardcount;
    std::optional<qint64> connector;
    std::optional<QString> ref;
    std::optional<qint64> online;

    bool complete() const {
        return logintype && vip_expire && class_expire && expire && userclass && uuid && phone && passwd &&
               invite_code && invite_day && invited && awardcount && connector && ref && online;
    }
    // Call only when complete().
    void applyTo(UserInfo& user) const {
        user.logintype = *logintype;
        user.vip_expire = *vip_expire;
        user.class_expire = *class_expire;
        user.expire = *expire;
        user.userclass = *userclass;
        user.uuid = *uuid;
        user.phone = *phone;
        user.passwd = *passwd;
        user.invite_code = *invite_code;
        user.invite_day = *invite_day;
        user.invited = *invited;
        user.awardcount = *awardcount;
        user.connector = *connector;
        user.ref = *ref;
        user.online = *online;
    }
};

using FlagReader = std::optional<bool> (*)(const Json&, const char*);

AccountKeys readAccountKeys(const Json& value, FlagReader readFlag) {
    return {whole(value, "logintype"),
            text(value, "vip_expire"),
            text(value, "class_expire"),
            readFlag(value, "expire"),
            whole(value, "userclass"),
            text(value, "uuid"),
            text(value, "phone"),
            text(value, "passwd"),
            text(value, "invite_code"),
            whole(value, "invite_day"),
            whole(value, "invited"),
            whole(value, "awardcount"),
            whole(value, "connector"),
            text(value, "ref"),
            whole(value, "online")};
}

// Empties a stored list, taken from storage first so that whatever else the record holds
// is what was stored.
template <typename Model>
void clearStoredItems() {
    Model::load();
    Model::shared().items.clear();
    Model::save();
}

}  // namespace

UserInfo& UserInfo::shared() {
    static UserInfo instance;
    return instance;
}

QString UserInfo::makeDeviceId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

nlohmann::ordered_json UserInfo::toJson() const {
    return {{"islogin", islogin},         {"logintype", logintype},       {"vip_expire", utf8(vip_expire)},
            {"class_expire", utf8(class_expire)}, {"expire", expire},   {"userclass", userclass},
            {"uuid", utf8(uuid)},         {"path", utf8(path)},           {"port", port},
            {"phone", utf8(phone)},       {"passwd", utf8(passwd)},       {"invite_code", utf8(invite_code)},
            {"invite_day", invite_day},   {"invited", invited},           {"awardcount", awardcount},
            {"deviceid", utf8(deviceid)}, {"selectindex", selectindex},   {"selectarea", jsonArray(selectarea)},
            {"smartproxy", smartproxy},   {"ip", utf8(ip)},               {"connector", connector},
            {"connectport", connectport}, {"ref", utf8(ref)},             {"online", online},
            {"cash", utf8(cash)},         {"money", utf8(money)}};
}

std::optional<UserInfo> UserInfo::fromJson(const nlohmann::json& value) {
    const AccountKeys account = readAccountKeys(value, flag);
    const auto islogin = flag(value, "islogin");
    const auto path = text(value, "path");
    const auto port = whole(value, "port");
    const auto deviceid = text(value, "deviceid");
    const auto selectindex = whole(value, "selectindex");
    const Json* selectarea = member(value, "selectarea");
    const auto smartproxy = flag(value, "smartproxy");
    const auto ip = text(value, "ip");
    const auto connectport = whole(value, "connectport");
    const auto cash = text(value, "cash");
    const auto money = text(value, "money");
    if (!account.complete() || !islogin || !path || !port || !deviceid || !selectindex || !selectarea ||
        !smartproxy || !ip || !connectport || !cash || !money)
        return std::nullopt;
    std::optional<std::vector<serverItem>> area = readEach(*selectarea, serverItem::fromJson);
    if (!area) return std::nullopt;
    UserInfo user;
    account.applyTo(user);
    user.islogin = *islogin;
    user.path = *path;
    user.port = *port;
    user.deviceid = *deviceid;
    user.selectindex = *selectindex;
    user.selectarea = std::move(*area);
    user.smartproxy = *smartproxy;
    user.ip = *ip;
    user.connectport = *connectport;
    user.cash = *cash;
    user.money = *money;
    return user;
}

void UserInfo::load() {
    const std::optional<Json> stored = storedJson(storageKey());
    if (!stored) return;
    std::optional<UserInfo> decoded = fromJson(*stored);
    if (!decoded) return;
    // A record written before the password moved to the keychain still holds it in clear
    // text: it moves now, and the stored text loses it at once.
    const bool clearText = !decoded->passwd.isEmpty();
    if (!clearText) decoded->passwd = Keychain::password(kPasswordItem).value_or(QString());
    shared() = std::move(*decoded);
    if (clearText) save();
}

void UserInfo::save() {
    const UserInfo& user = shared();
    nlohmann::ordered_json record = user.toJson();
    record["passwd"] = "";
    if (user.passwd.isEmpty())
        Keychain::removePassword(kPasswordItem);
    else
        Keychain::setPassword(kPasswordItem, user.passwd);
    storeJson(storageKey(), record);
}

bool UserInfo::update(const nlohmann::json& reply) {
    const AccountKeys account = readAccountKeys(reply, replyFlag);
    if (!account.complete()) return false;
    UserInfo& user = shared();
    account.applyTo(user);
    user.islogin = user.logintype > 0;
    save();
    NotificationHub::shared().post(kReflushUserInfoNotification);
    return true;
}

namespace {

void sendStartUpSignIn(const std::function<void(const BackendReply&)>& onReply) {
    UserInfo::load();
    const SignIn request = signInRequest(false);
    const bool device = request.device;
    const QString endpoint = request.endpoint;
    BackendRequest::post(endpoint, request.params, nullptr, [device, endpoint, onReply](const BackendReply& reply) {
        switch (acceptSignIn(reply, endpoint)) {
        case Ret::None:
            NotificationHub::shared().post(kErrorNotification_UserInfo);
            break;
        case Ret::Absent:
            break;
        case Ret::True:
            ServerInfo::fetchServerList();
            VersionInfo::fetchVersion();
            PayOrder::fetchOrders();
            break;
        case Ret::False:
            // A device the backend does not take has nothing to reset.
            if (!device) refused();
            break;
        }
        if (onReply) onReply(reply);
    });
}

void sendQuietSignIn() {
    UserInfo::load();
    const SignIn request = signInRequest(true);
    const QString endpoint = request.endpoint;
    BackendRequest::post(endpoint, request.params, nullptr, [endpoint](const BackendReply& reply) {
        switch (acceptSignIn(reply, endpoint)) {
        case Ret::None:
        case Ret::Absent:
            break;
        case Ret::True:
            ServerInfo::refreshServerList();
            VersionInfo::refreshVersion();
            ConInfo::refreshConfig();
            break;
        case Ret::False:
            refused();
            break;
        }
    });
}

}  // namespace

void UserInfo::loginWithStoredAccount(std::function<void(const BackendReply&)> onReply) {
    // The password comes from the keychain, which may first have to be unlocked: the
    // sign-in waits for it without holding up anything else.
    Keychain::fetchPassword(kPasswordItem, nullptr, [onReply] { sendStartUpSignIn(onReply); });
}

void UserInfo::refreshLogin() {
    Keychain::fetchPassword(kPasswordItem, nullptr, [] { sendQuietSignIn(); });
}

void UserInfo::offlineDevice(bool resetWhenDone) {
    const UserInfo& user = shared();
    const BackendParams params = {
        {QStringLiteral("uuid"), user.uuid},
        {QStringLiteral("deviceid"), user.deviceid},
        {QStringLiteral("passwd"), user.passwd},
        {QStringLiteral("logintype"), user.logintype},
    };
    BackendRequest::post(kOfflineDevice, params, nullptr, [resetWhenDone](const BackendReply& reply) {
        const Ret ret = readRet(reply, kOfflineDevice);
        if (ret == Ret::Absent) return;
        if (resetWhenDone) {
            if (ret == Ret::True) resetAccount();
        } else {
            NotificationHub::shared().post(kOfflineDeviceFinishNotification);
        }
    });
}

bool UserInfo::hasAccountAndConfig() const {
    return !phone.isEmpty() && !passwd.isEmpty() && !ConInfo::shared().mainurl.isEmpty();
}

void UserInfo::resetAccount() {
    UserInfo& user = shared();
    const QString deviceid = user.deviceid;
    user = UserInfo{};
    user.deviceid = deviceid;
    // The lists are taken from storage first, so what is kept of them (the server areas, the
    // notices' selectIdx) is what was stored.
    clearStoredItems<NewsInfo>();
    clearStoredItems<GiftInfo>();
    save();
    clearStoredItems<ServerInfo>();
    clearStoredItems<PayOrder>();
}
