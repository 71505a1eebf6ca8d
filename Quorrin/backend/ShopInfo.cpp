/*
 * Fetches the plans on offer from the backend and keeps them as one shared, stored list. Each
 * request starts by loading the stored plans, so a reply that cannot be used leaves that list
 * standing; a usable one replaces it and is saved. The announced and the quiet entry point share
 * this path and differ only in the notifications posted.
 */
#include "Quorrin/backend/ShopInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"

#include "platform/NotificationHub.h"

using namespace backendjson;

namespace {

const QString kShopListEndpoint = QStringLiteral("//shoplist_bywin");

// Gives no plan unless all six keys read, so a half-filled one never reaches the list.
std::optional<shopItem> planFromReply(const Json& object) {
    const auto id = whole(object, "id");
    const auto month = whole(object, "month");
    const auto price = text(object, "price");
    const auto code = text(object, "code");
    const auto connector = whole(object, "connector");
    const auto uuid = text(object, "uuid");
    if (!id || !month || !price || !code || !connector || !uuid) return std::nullopt;
    // The values go by position, in the field order of shopItem and not in the order read above:
    // swapping id and month would still compile. The reply is not asked for a localprice, so that
    // field starts empty.
    return shopItem{*id, *month, *uuid, *connector, QString(), *price, *code};
}

void requestPlans(bool announce) {
    ShopInfo::load();
    BackendRequest::post(kShopListEndpoint, {}, nullptr, [announce](const BackendReply& reply) {
        std::optional<std::vector<shopItem>> plans;
        if (reply) {
            plans = readEach(*reply, planFromReply);
            // Only a reply that came but did not read is logged; a request without a reply goes
            // straight to the failure branch below.
            if (!plans) logBadReply(kShopListEndpoint);
        }
        // Tests whether there is a list, not how long it is: an empty list that was read passes
        // and clears the plans.
        if (!plans) {
            // Screens waiting for the end of the sign-in chain must hear that it will not come.
            if (announce) NotificationHub::shared().post(kErrorNotification_ShopInfo);
            return;
        }
        ShopInfo::shared().items = std::move(*plans);
        // Stored before anyone hears of it, so an observer that loads reads the new list.
        ShopInfo::save();
        if (announce) NotificationHub::shared().post(kUpdateShopInfoNotification);
    });
}

}  // namespace

nlohmann::ordered_json shopItem::toJson() const {
    return {{"id", id},
            {"month", month},
            {"uuid", utf8(uuid)},
            {"connector", connector},
            {"localprice", utf8(localprice)},
            {"price", utf8(price)},
            {"code", utf8(code)}};
}

// Stricter than planFromReply, as localprice must be there too; toJson writes it even when empty.
// A key required here but absent from older stored records would make those fail to decode.
std::optional<shopItem> shopItem::fromJson(const nlohmann::json& value) {
    const auto id = whole(value, "id");
    const auto month = whole(value, "month");
    const auto uuid = text(value, "uuid");
    const auto connector = whole(value, "connector");
    const auto localprice = text(value, "localprice");
    const auto price = text(value, "price");
    const auto code = text(value, "code");
    if (!id || !month || !uuid || !connector || !localprice || !price || !code) return std::nullopt;
    return shopItem{*id, *month, *uuid, *connector, *localprice, *price, *code};
}

ShopInfo& ShopInfo::shared() {
    static ShopInfo instance;
    return instance;
}

nlohmann::ordered_json ShopInfo::toJson() const { return {{"items", jsonArray(items)}}; }

std::optional<ShopInfo> ShopInfo::fromJson(const nlohmann::json& value) {
    const Json* plans = member(value, "items");
    if (!plans) return std::nullopt;
    std::optional<std::vector<shopItem>> items = readEach(*plans, shopItem::fromJson);
    if (!items) return std::nullopt;
    ShopInfo info;
    info.items = std::move(*items);
    return info;
}

void ShopInfo::load() { loadStored<ShopInfo>(); }

void ShopInfo::save() { saveStored<ShopInfo>(); }

void ShopInfo::fetchShopList() { requestPlans(true); }

// A failure here still logs an unreadable reply, but no observer hears of it.
void ShopInfo::refreshShopList() { requestPlans(false); }
