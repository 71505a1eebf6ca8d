/*
 * Keeps the user's invite rewards in one process-wide object and refreshes them from the backend.
 * A fetch first loads the stored list, then posts the user's uuid and logintype; its callback
 * parses the reply into a local list, swaps that into the shared object, saves it and notifies
 * observers. Replies and stored text have separate readers because their keys differ. A failure at
 * either step before the swap leaves the held list as it was.
 */
#include "Quorrin/backend/GiftInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"

#include "platform/NotificationHub.h"

using namespace backendjson;

namespace {

const QString kInviteLogEndpoint = QStringLiteral("//user/invite_log");

// The reply names the days "gift"; we hold them as "day".
std::optional<giftItem> rewardFromReply(const Json& object) {
    const auto gift = whole(object, "gift");
    const auto datetime = text(object, "datetime");
    // Neither value gets a default: a reward lacking one of them is refused, not shown with zero
    // days.
    if (!gift || !datetime) return std::nullopt;
    return giftItem{*datetime, *gift};
}

}  // namespace

nlohmann::ordered_json giftItem::toJson() const { return {{"datetime", utf8(datetime)}, {"day", day}}; }

// Reads back the keys toJson writes, so a key renamed in one must be renamed in the other.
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

nlohmann::ordered_json GiftInfo::toJson() const { return {{"items", jsonArray(items)}}; }

std::optional<GiftInfo> GiftInfo::fromJson(const nlohmann::json& value) {
    const Json* rewards = member(value, "items");
    if (!rewards) return std::nullopt;
    std::optional<std::vector<giftItem>> items = readEach(*rewards, giftItem::fromJson);
    if (!items) return std::nullopt;
    GiftInfo holder;
    holder.items = std::move(*items);
    return holder;
}

void GiftInfo::load() { loadStored<GiftInfo>(); }

void GiftInfo::save() { saveStored<GiftInfo>(); }

void GiftInfo::fetchInviteLog() { fetchInviteLogOrReport({}); }

// An empty onNoReply is allowed, which is how fetchInviteLog uses it; both failure branches test
// it before the call.
void GiftInfo::fetchInviteLogOrReport(std::function<void()> onNoReply) {
    load();
    const UserInfo& user = UserInfo::shared();
    BackendRequest::post(kInviteLogEndpoint,
                         {{QStringLiteral("uuid"), user.uuid}, {QStringLiteral("logintype"), user.logintype}}, nullptr,
                         [onNoReply](const BackendReply& reply) {
                             if (!reply) {
                                 if (onNoReply) onNoReply();
                                 return;
                             }
                             std::optional<std::vector<giftItem>> rewards = readEach(*reply, rewardFromReply);
                             if (!rewards) {
                                 // Only this branch logs, since here a reply did arrive but could
                                 // not be read as rewards.
                                 logBadReply(kInviteLogEndpoint);
                                 if (onNoReply) onNoReply();
                                 return;
                             }
                             // The list is replaced and saved before the post, so an observer that
                             // reads shared() on the notification finds the new rewards.
                             shared().items = std::move(*rewards);
                             save();
                             NotificationHub::shared().post(kReflushGiftListNotification);
                         });
}
