/*
 * Fetches the backend's configuration texts into one shared record and keeps that record in the
 * user defaults. A request first loads the stored record, then posts to the endpoint; a reply that
 * reads whole is copied into the shared instance and saved, while any other outcome leaves it as
 * loaded. The chained form goes on to the shop list on success and posts an error notification on
 * failure; the plain refresh does neither.
 */
#include "Quorrin/backend/ConInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/backend/VersionInfo.h"
#include "Quorrin/model/Tools.h"

#include "platform/NotificationHub.h"

#include <array>
#include <utility>

using namespace backendjson;

namespace {

// Both slashes reach the server, since the target is joined as text: a base path of "/api" gives
// "/api//config".
const QString kConfigEndpoint = QStringLiteral("//config");

using Field = QString ConInfo::*;
struct Key {
    const char* name;
    Field field;
};

// Every field, in the order of the record.
constexpr std::array<Key, 17> kFields = {{
    {"mainurl", &ConInfo::mainurl},
    {"shareurl", &ConInfo::shareurl},
    {"downloadurl", &ConInfo::downloadurl},
    {"facebook", &ConInfo::facebook},
    {"twitter", &ConInfo::twitter},
    {"instagram", &ConInfo::instagram},
    {"pinterest", &ConInfo::pinterest},
    {"version", &ConInfo::version},
    {"telegram", &ConInfo::telegram},
    {"contact_email", &ConInfo::contact_email},
    {"contact_telegram", &ConInfo::contact_telegram},
    {"appstore_account", &ConInfo::appstore_account},
    {"android_downloadUrl", &ConInfo::android_downloadUrl},
    {"win_downloadUrl", &ConInfo::win_downloadUrl},
    {"mac_downloadUrl", &ConInfo::mac_downloadUrl},
    {"website", &ConInfo::website},
    {"ios_downloadUrl", &ConInfo::ios_downloadUrl},
}};

// The keys a reply carries, in the order they are read; "appstore_account" is not among
// them and keeps its value.
constexpr std::array<Key, 16> kReplyFields = {{
    {"android_downloadUrl", &ConInfo::android_downloadUrl},
    {"win_downloadUrl", &ConInfo::win_downloadUrl},
    {"mac_downloadUrl", &ConInfo::mac_downloadUrl},
    {"mainurl", &ConInfo::mainurl},
    {"shareurl", &ConInfo::shareurl},
    {"downloadurl", &ConInfo::downloadurl},
    {"ios_downloadUrl", &ConInfo::ios_downloadUrl},
    {"facebook", &ConInfo::facebook},
    {"twitter", &ConInfo::twitter},
    {"telegram", &ConInfo::telegram},
    {"instagram", &ConInfo::instagram},
    {"pinterest", &ConInfo::pinterest},
    {"version", &ConInfo::version},
    {"website", &ConInfo::website},
    {"contact_email", &ConInfo::contact_email},
    {"contact_telegram", &ConInfo::contact_telegram},
}};

void requestConfig(bool chain) {
    // A reply has no "appstore_account", yet update() saves the whole record; loading first keeps
    // the stored value from being overwritten by an older one in memory.
    ConInfo::load();
    const UserInfo& user = UserInfo::shared();
    const BackendParams params = {
        {QStringLiteral("type"), "mac"},
        {QStringLiteral("version"), Tools::bundleShortVersion()},
        {QStringLiteral("build"), VersionInfo::shared().build},
        {QStringLiteral("uuid"), user.uuid},
        {QStringLiteral("logintype"), user.logintype},
    };
    BackendRequest::post(kConfigEndpoint, params, nullptr, [chain](const BackendReply& reply) {
        const bool applied = reply && ConInfo::update(*reply);
        // Only a reply that parsed but has the wrong shape is logged; a failed transfer is not.
        if (reply && !applied) logBadReply(kConfigEndpoint);
        if (!applied) {
            if (chain) NotificationHub::shared().post(kErrorNotification_ConInfo);
            return;
        }
        if (chain) ShopInfo::fetchShopList();
    });
}

}  // namespace

ConInfo& ConInfo::shared() {
    static ConInfo instance;
    return instance;
}

nlohmann::ordered_json ConInfo::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // The ordered object keeps insertion order, so the stored text follows kFields.
    for (const Key& key : kFields) object[key.name] = utf8(this->*key.field);
    return object;
}

// One missing or non-text key rejects the record, so a name added to kFields makes records stored
// earlier unreadable until the next save.
std::optional<ConInfo> ConInfo::fromJson(const nlohmann::json& value) {
    ConInfo info;
    for (const Key& key : kFields) {
        std::optional<QString> field = text(value, key.name);
        if (!field) return std::nullopt;
        info.*key.field = std::move(*field);
    }
    return info;
}

void ConInfo::load() { loadStored<ConInfo>(); }

void ConInfo::save() { saveStored<ConInfo>(); }

// Reads all values before touching the shared instance: if the last key, "contact_telegram", is a
// number, the 15 texts already read are dropped and nothing is saved.
bool ConInfo::update(const nlohmann::json& reply) {
    std::array<QString, kReplyFields.size()> values;
    for (std::size_t i = 0; i < kReplyFields.size(); ++i) {
        std::optional<QString> field = text(reply, kReplyFields[i].name);
        if (!field) return false;
        values[i] = std::move(*field);
    }
    ConInfo& info = shared();
    for (std::size_t i = 0; i < kReplyFields.size(); ++i) info.*kReplyFields[i].field = std::move(values[i]);
    save();
    return true;
}

void ConInfo::fetchConfig() { requestConfig(true); }

void ConInfo::refreshConfig() { requestConfig(false); }
