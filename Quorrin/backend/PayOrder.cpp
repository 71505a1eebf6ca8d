#include "Quorrin/backend/PayOrder.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"

#include "platform/NotificationHub.h"

using namespace backendjson;

namespace {

const QString kEndpoint = QStringLiteral("//user/queryorder");

std::optional<payItem> orderFromReply(const Json& object) {
    const auto code = text(object, "code");
    const auto price = text(object, "price");
    const auto month = whole(object, "month");
    const auto status = replyFlag(object, "status");
    const auto tradeno = text(object, "tradeno");
    const auto datetime = text(object, "datetime");
    const auto num = whole(object, "num");
    if (!code || !price || !month || !status || !tradeno || !datetime || !num) return std::nullopt;
    return payItem{*status, *price, *month, *code, *tradeno, *datetime, *num};
}

}  // namespace

nlohmann::ordered_json payItem::toJson() const {
    return {{"status", status},           {"price", utf8(price)},       {"month", month}, {"code", utf8(code)},
            {"tradeno", utf8(tradeno)}, {"datetime", utf8(datetime)}, {"num", num}};
}

std::optional<payItem> payItem::fromJson(const nlohmann::json& value) {
    const auto status = flag(value, "status");
    const auto price = text(value, "price");
    const auto month = whole(value, "month");
    const auto code = text(value, "code");
    const auto tradeno = text(value, "tradeno");
    const auto datetime = text(value, "datetime");
    const auto num = whole(value, "num");
    if (!status || !price || !month || !code || !tradeno || !datetime || !num) return std::nullopt;
    return payItem{*status, *price, *month, *code, *tradeno, *datetime, *num};
}

PayOrder& PayOrder::shared() {
    static PayOrder instance;
    return instance;
}

nlohmann::ordered_json PayOrder::toJson() const {
    nlohmann::ordered_json orders = nlohmann::ordered_json::array();
    for (const payItem& item : items) orders.push_back(item.toJson());
    return {{"items", std::move(orders)}};
}

std::optional<PayOrder> PayOrder::fromJson(const nlohmann::json& value) {
    const Json* orders = member(value, "items");
    if (!orders || !orders->is_array()) return std::nullopt;
    PayOrder holder;
    for (const Json& element : *orders) {
        std::optional<payItem> item = payItem::fromJson(element);
        if (!item) return std::nullopt;
        holder.items.push_back(std::move(*item));
    }
    return holder;
}

void PayOrder::load() {
    const std::optional<Json> stored = storedJson(storageKey());
    if (!stored) return;
    std::optional<PayOrder> decoded = fromJson(*stored);
    if (decoded) shared() = std::move(*decoded);
}

void PayOrder::save() { storeJson(storageKey(), shared().toJson()); }

void PayOrder::fetchOrders() {
    load();
    const UserInfo& user = UserInfo::shared();
    BackendRequest::post(kEndpoint, {{QStringLiteral("uuid"), user.uuid}, {QStringLiteral("logintype"), user.logintype}},
                         nullptr, [](const BackendReply& reply) {
                             if (!reply) return;
                             std::vector<payItem> orders;
                             bool wellFormed = reply->is_array();
                             if (wellFormed) {
                                 for (const Json& element : *reply) {
                                     std::optional<payItem> order = orderFromReply(element);
                                     if (!order) {
                                         wellFormed = false;
                                         break;
                                     }
                                     orders.push_back(std::move(*order));
                                 }
                             }
                             if (!wellFormed) {
                                 logBadReply(kEndpoint);
                                 return;
                             }
                             shared().items = std::move(orders);
                             save();
                             NotificationHub::shared().post(kReflushOrderListNotification);
                         });
}
