#include "Quorrin/backend/GiftInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"

#include "platform/NotificationHub.h"

using namespace backendjson;

namespace {

const QString kEndpoint = QStringLiteral("//user/invite_log");

// The reply names the days "gift"; we hold them as "day".
std::optional<giftItem> rewardFromReply(const Json& object) {
    const auto gift = whole(object, "gift");
    const auto datetime = text(object, "datetime");
    if (!gift || !datetime) return std::nullopt;
    return giftItem{*datetime, *gift};
}

}  // namespace

nlohmann::ordered_json giftItem::toJson() const { return {{"datetime", utf8(datetime)}, {"day", day}}; }

std::optional<giftItem> giftItem::fromJson(const nlohmann::json& value) {
    const auto datetime = text(value, "datetime");
    const auto day = whole(value, "day");
    if (!datetime || !day) return std::nullopt;
    return giftItem{*datetime, *day};
}

GiftInfo& GiftInfo::shared() {
    static GiftInfo instance;
    return instance;
}

nlohmann::ordered_json GiftInfo::toJson() const {
    nlohmann::ordered_json rewards = nlohmann::ordered_json::array();
    for (const giftItem& item : items) rewards.push_back(item.toJson());
    return {{"items", std::move(rewards)}};
}

std::optional<GiftInfo> GiftInfo::fromJson(const nlohmann::json& value) {
    const Json* rewards = member(value, "items");
    if (!rewards || !rewards->is_array()) return std::nullopt;
    GiftInfo holder;
    for (const Json& element : *rewards) {
        std::optional<giftItem> item = giftItem::fromJson(element);
        if (!item) return std::nullopt;
        holder.items.push_back(std::move(*item));
    }
    return holder;
}

void GiftInfo::load() {
    const std::optional<Json> stored = storedJson(storageKey());
    if (!stored) return;
    std::optional<GiftInfo> decoded = fromJson(*stored);
    if (decoded) shared() = std::move(*decoded);
}

void GiftInfo::save() { storeJson(storageKey(), shared().toJson()); }

void GiftInfo::fetchInviteLog() { fetchInviteLogOrReport({}); }

void GiftInfo::fetchInviteLogOrReport(std::function<void()> onNoReply) {
    load();
    const UserInfo& user = UserInfo::shared();
    BackendRequest::post(kEndpoint, {{QStringLiteral("uuid"), user.uuid}, {QStringLiteral("logintype"), user.logintype}},
                         nullptr, [onNoReply](const BackendReply& reply) {
                             if (!reply) {
                                 if (onNoReply) onNoReply();
                                 return;
                             }
                             std::vector<giftItem> rewards;
                             bool wellFormed = reply->is_array();
                             if (wellFormed) {
                                 for (const Json& element : *reply) {
                                     std::optional<giftItem> reward = rewardFromReply(element);
                                     if (!reward) {
                                         wellFormed = false;
                                         break;
                                     }
                                     rewards.push_back(std::move(*reward));
                                 }
                             }
                             if (!wellFormed) {
                                 logBadReply(kEndpoint);
                                 if (onNoReply) onNoReply();
                                 return;
                             }
                             shared().items = std::move(rewards);
                             save();
                             NotificationHub::shared().post(kReflushGiftListNotification);
                         });
}
