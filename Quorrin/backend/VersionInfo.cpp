/*
 * Runs the update check and keeps its answer as one shared, stored record. A check copies the
 * shared record, loads the stored one, then posts the copied version and build with the account's
 * uuid and logintype. A complete reply overwrites the shared fields and is saved. The reply writes
 * the same version and build fields that a later check sends.
 */
#include "Quorrin/backend/VersionInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"

using namespace backendjson;

namespace {

const QString kUpdateEndpoint = QStringLiteral("//updata");

void check() {
    // The check sends what the shared record held when it started, before its own load:
    // the first check of a process sends the defaults whatever is stored.
    const VersionInfo started = VersionInfo::shared();
    VersionInfo::load();
    // The account is not loaded here. Both sign-in chains start the check after UserInfo::update
    // has filled the shared account, so uuid and logintype are those of the sign-in just accepted.
    const UserInfo& user = UserInfo::shared();
    const BackendParams params = {
        {QStringLiteral("type"), "ios"},
        {QStringLiteral("version"), started.version},
        {QStringLiteral("build"), started.build},
        {QStringLiteral("uuid"), user.uuid},
        {QStringLiteral("logintype"), user.logintype},
    };
    BackendRequest::post(kUpdateEndpoint, params, nullptr, [](const BackendReply& reply) {
        if (!reply) return;
        const auto force = replyFlag(*reply, "force");
        const auto updata = replyFlag(*reply, "updata");
        const auto url = text(*reply, "url");
        const auto version = text(*reply, "version");
        const auto build = text(*reply, "build");
        // These test for missing values, not for false: a "force" that reads as false still
        // passes. All five are read before the first is stored, so an incomplete reply leaves the
        // record unchanged.
        if (!force || !updata || !url || !version || !build) {
            logBadReply(kUpdateEndpoint);
            return;
        }
        VersionInfo& info = VersionInfo::shared();
        info.isForce = *force;
        info.isUpdata = *updata;
        info.updataUrl = *url;
        info.version = *version;
        info.build = *build;
        VersionInfo::save();
    });
}

}  // namespace

VersionInfo& VersionInfo::shared() {
    static VersionInfo instance;
    return instance;
}

nlohmann::ordered_json VersionInfo::toJson() const {
    return {{"isForce", isForce},
            {"isUpdata", isUpdata},
            {"updataUrl", utf8(updataUrl)},
            {"version", utf8(version)},
            {"build", utf8(build)}};
}

// The stored keys differ from the reply's ("isForce" for "force", "updataUrl" for "url"), so this
// cannot decode a reply. They must match toJson, as one missing key rejects the whole record.
std::optional<VersionInfo> VersionInfo::fromJson(const nlohmann::json& value) {
    const auto force = flag(value, "isForce");
    const auto updata = flag(value, "isUpdata");
    const auto url = text(value, "updataUrl");
    const auto version = text(value, "version");
    const auto build = text(value, "build");
    if (!force || !updata || !url || !version || !build) return std::nullopt;
    // Starts from the defaults: a field added to the class but not copied below would fall back to
    // its default on decoding.
    VersionInfo info;
    info.isForce = *force;
    info.isUpdata = *updata;
    info.updataUrl = *url;
    info.version = *version;
    info.build = *build;
    return info;
}

void VersionInfo::load() { loadStored<VersionInfo>(); }

void VersionInfo::save() { saveStored<VersionInfo>(); }

void VersionInfo::fetchVersion() { check(); }

void VersionInfo::refreshVersion() { check(); }
