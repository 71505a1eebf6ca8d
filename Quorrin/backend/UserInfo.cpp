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

template <typename T>
void assign(T& field, const std::optional<T>& value) {
    field = *value;
}

}  // namespace

UserInfo& UserInfo::shared() {
    static UserInfo instance;
    return instance;
}

QString UserInfo::makeDeviceId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

nlohmann::ordered_json UserInfo::toJson() const {
    nlohmann::ordered_json area = nlohmann::ordered_json::array();
    for (const serverItem& item : selectarea) area.push_back(item.toJson());
    return {{"islogin", islogin},         {"logintype", logintype},       {"vip_expire", utf8(vip_expire)},
            {"class_expire", utf8(class_expire)}, {"expire", expire},   {"userclass", userclass},
            {"uuid", utf8(uuid)},         {"path", utf8(path)},           {"port", port},
            {"phone", utf8(phone)},       {"passwd", utf8(passwd)},       {"invite_code", utf8(invite_code)},
            {"invite_day", invite_day},   {"invited", invited},           {"awardcount", awardcount},
            {"deviceid", utf8(deviceid)}, {"selectindex", selectindex},   {"selectarea", std::move(area)},
            {"smartproxy", smartproxy},   {"ip", utf8(ip)},               {"connector", connector},
            {"connectport", connectport}, {"ref", utf8(ref)},             {"online", online},
            {"cash", utf8(cash)},         {"money", utf8(money)}};
}

std::optional<UserInfo> UserInfo::fromJson(const nlohmann::json& value) {
    const auto islogin = flag(value, "islogin");
    const auto logintype = whole(value, "logintype");
    const auto vip_expire = text(value, "vip_expire");
    const auto class_expire = text(value, "class_expire");
    const auto expire = flag(value, "expire");
    const auto userclass = whole(value, "userclass");
    const auto uuid = text(value, "uuid");
    const auto path = text(value, "path");
    const auto port = whole(value, "port");
    const auto phone = text(value, "phone");
    const auto passwd = text(value, "passwd");
    const auto invite_code = text(value, "invite_code");
    const auto invite_day = whole(value, "invite_day");
    const auto invited = whole(value, "invited");
    const auto awardcount = whole(value, "awardcount");
    const auto deviceid = text(value, "deviceid");
    const auto selectindex = whole(value, "selectindex");
    const Json* selectarea = member(value, "selectarea");
    const auto smartproxy = flag(value, "smartproxy");
    const auto ip = text(value, "ip");
    const auto connector = whole(value, "connector");
    const auto connectport = whole(value, "connectport");
    const auto ref = text(value, "ref");
    const auto online = whole(value, "online");
    const auto cash = text(value, "cash");
    const auto money = text(value, "money");
    if (!islogin || !logintype || !vip_expire || !class_expire || !expire || !userclass || !uuid || !path || !port ||
        !phone || !passwd || !invite_code || !invite_day || !invited || !awardcount || !deviceid || !selectindex ||
        !selectarea || !selectarea->is_array() || !smartproxy || !ip || !connector || !connectport || !ref ||
        !online || !cash || !money)
        return std::nullopt;
    UserInfo user;
    for (const Json& element : *selectarea) {
        std::optional<serverItem> item = serverItem::fromJson(element);
        if (!item) return std::nullopt;
        user.selectarea.push_back(std::move(*item));
    }
    assign(user.islogin, islogin);
    assign(user.logintype, logintype);
    assign(user.vip_expire, vip_expire);
    assign(user.class_expire, class_expire);
    assign(user.expire, expire);
    assign(user.userclass, userclass);
    assign(user.uuid, uuid);
    assign(user.path, path);
    assign(user.port, port);
    assign(user.phone, phone);
    assign(user.passwd, passwd);
    assign(user.invite_code, invite_code);
    assign(user.invite_day, invite_day);
    assign(user.invited, invited);
    assign(user.awardcount, awardcount);
    assign(user.deviceid, deviceid);
    assign(user.selectindex, selectindex);
    assign(user.smartproxy, smartproxy);
    assign(user.ip, ip);
    assign(user.connector, connector);
    assign(user.connectport, connectport);
    assign(user.ref, ref);
    assign(user.online, online);
    assign(user.cash, cash);
    assign(user.money, money);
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
    const auto logintype = whole(reply, "logintype");
    const auto vip_expire = text(reply, "vip_expire");
    const auto class_expire = text(reply, "class_expire");
    const auto expire = replyFlag(reply, "expire");
    const auto userclass = whole(reply, "userclass");
    const auto uuid = text(reply, "uuid");
    const auto phone = text(reply, "phone");
    const auto passwd = text(reply, "passwd");
    const auto invite_code = text(reply, "invite_code");
    const auto invite_day = whole(reply, "invite_day");
    const auto invited = whole(reply, "invited");
    const auto awardcount = whole(reply, "awardcount");
    const auto connector = whole(reply, "connector");
    const auto ref = text(reply, "ref");
    const auto online = whole(reply, "online");
    if (!logintype || !vip_expire || !class_expire || !expire || !userclass || !uuid || !phone || !passwd ||
        !invite_code || !invite_day || !invited || !awardcount || !connector || !ref || !online)
        return false;
    UserInfo& user = shared();
    assign(user.logintype, logintype);
    assign(user.vip_expire, vip_expire);
    assign(user.class_expire, class_expire);
    assign(user.expire, expire);
    assign(user.userclass, userclass);
    assign(user.uuid, uuid);
    assign(user.phone, phone);
    assign(user.passwd, passwd);
    assign(user.invite_code, invite_code);
    assign(user.invite_day, invite_day);
    assign(user.invited, invited);
    assign(user.awardcount, awardcount);
    assign(user.connector, connector);
    assign(user.ref, ref);
    assign(user.online, online);
    user.islogin = user.logintype > 0;
    save();
    NotificationHub::shared().post(kReflushUserInfoNotification);
    return true;
}

void UserInfo::loginWithStoredAccount(std::function<void(const BackendReply&)> onReply) {
    load();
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

void UserInfo::refreshLogin() {
    load();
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
    NewsInfo::load();
    NewsInfo::shared().items.clear();
    NewsInfo::save();
    GiftInfo::load();
    GiftInfo::shared().items.clear();
    GiftInfo::save();
    save();
    ServerInfo::load();
    ServerInfo::shared().items.clear();
    ServerInfo::save();
    PayOrder::load();
    PayOrder::shared().items.clear();
    PayOrder::save();
}
