#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <vector>

// One order of the user.
struct payItem {
    bool status = false;  // paid
    QString price{};
    qint64 month = 0;
    QString code{};
    QString tradeno{};
    QString datetime{};
    qint64 num = 0;       // devices

    nlohmann::ordered_json toJson() const;
    static std::optional<payItem> fromJson(const nlohmann::json& value);
    bool operator==(const payItem&) const = default;
};

// The user's orders, stored under "payOrder". One shared instance; a load replaces it as a
// whole. Main thread only.
class PayOrder {
public:
    static PayOrder& shared();

    std::vector<payItem> items;

    static QString storageKey() { return QStringLiteral("payOrder"); }
    static void load();
    static void save();

    // Load, ask "//user/queryorder"; a usable reply replaces the list, is saved, then
    // kReflushOrderListNotification is posted. No usable reply changes and posts nothing.
    static void fetchOrders();

    nlohmann::ordered_json toJson() const;
    static std::optional<PayOrder> fromJson(const nlohmann::json& value);
    bool operator==(const PayOrder&) const = default;
};
