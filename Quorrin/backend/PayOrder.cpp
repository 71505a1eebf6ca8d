/*
 * Keeps the user's orders in one shared object and refreshes them from the backend. A fetch loads
 * the stored list, posts the user's uuid and logintype, and parses the reply into a local list
 * that replaces the held one only if it is usable. The new list is saved, observers are notified,
 * and last the caller's callback hears whether a list was stored. Replies and stored text go
 * through separate readers.
 */
#include "Quorrin/backend/PayOrder.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"

#include "platform/NotificationHub.h"

using namespace backendjson;

namespace {

const QString kQueryOrderEndpoint = QStringLiteral("//user/queryorder");

std::optional<payItem> orderFromReply(const Json& object) {
    const auto code = text(object, "code");
    const auto price = text(object, "price");
    const auto month = whole(object, "month");
    // The reply's status is read with replyFlag, while the stored form uses flag; this is the one
    // field the two readers treat differently.
    const auto status = replyFlag(object, "status");
    const auto tradeno = text(object, "tradeno");
    const auto datetime = text(object, "datetime");
    const auto num = whole(object, "num");
    if (!code || !price || !month || !status || !tradeno || !datetime || !num) return std::nullopt;
    // The order follows payItem's fields, not the order of the reads above. Code, tradeno and
    // datetime are all text and stand side by side, so a swap among them would compile unnoticed.
    return payItem{*status, *price, *month, *code, *tradeno, *datetime, *num};
}

}  // namespace

nlohmann::ordered_json payItem::toJson() const {
    return {{"status", status},         {"price", utf8(price)},       {"month", month}, {"code", utf8(code)},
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
    // One missing field refuses the order, so a payItem is never built with a default in place of
    // a lost price or trade number.
    if (!status || !price || !month || !code || !tradeno || !datetime || !num) return std::nullopt;
    return payItem{*status, *price, *month, *code, *tradeno, *datetime, *num};
}

PayOrder& PayOrder::shared() {
    static PayOrder instance;
    return instance;
}

nlohmann::ordered_json PayOrder::toJson() const { return {{"items", jsonArray(items)}}; }

std::optional<PayOrder> PayOrder::fromJson(const nlohmann::json& value) {
    // A stored object without "items" gives nothing, which keeps it distinct from a stored list
    // that is merely empty.
    const Json* orders = member(value, "items");
    if (!orders) return std::nullopt;
    std::optional<std::vector<payItem>> items = readEach(*orders, payItem::fromJson);
    if (!items) return std::nullopt;
    PayOrder holder;
    holder.items = std::move(*items);
    return holder;
}

void PayOrder::load() { loadStored<PayOrder>(); }

void PayOrder::save() { saveStored<PayOrder>(); }

// The callback may be empty. Otherwise it gets false when no reply came or the reply was
// unreadable, and true once the new list is in place.
void PayOrder::fetchOrders(std::function<void(bool stored)> done) {
    load();
    const UserInfo& user = UserInfo::shared();
    BackendRequest::post(kQueryOrderEndpoint,
                         {{QStringLiteral("uuid"), user.uuid}, {QStringLiteral("logintype"), user.logintype}}, nullptr,
                         [done = std::move(done)](const BackendReply& reply) {
                             // Each exit of the handler goes through finish, so the test for an
                             // empty callback stands in one place. Capturing done by reference is
                             // enough, as finish is used only within this handler.
                             const auto finish = [&done](bool stored) {
                                 if (done) done(stored);
                             };
                             if (!reply) return finish(false);
                             std::optional<std::vector<payItem>> orders = readEach(*reply, orderFromReply);
                             if (!orders) {
                                 logBadReply(kQueryOrderEndpoint);
                                 return finish(false);
                             }
                             shared().items = std::move(*orders);
                             save();
                             NotificationHub::shared().post(kReflushOrderListNotification);
                             // Comes last, so by the time the caller hears true the list is
                             // replaced, saved and announced.
                             finish(true);
                         });
}
