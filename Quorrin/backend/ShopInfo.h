#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <vector>

// One plan on offer. Built whole, from a reply or from the stored text.
struct shopItem {
    qint64 id = 0;         // sent as "shopid" by the payment request
    qint64 month = 0;      // months of service
    QString uuid{};
    qint64 connector = 0;  // devices covered
    QString localprice{};    // always ""
    QString price{};         // as the backend writes it
    QString code{};          // currency code of the price

    nlohmann::ordered_json toJson() const;
    static std::optional<shopItem> fromJson(const nlohmann::json& value);
    bool operator==(const shopItem&) const = default;
};

// The plans on offer, stored under "shopInfo". One shared instance; a load replaces it as a
// whole. Main thread only.
class ShopInfo {
public:
    static ShopInfo& shared();

    std::vector<shopItem> items;

    static QString storageKey() { return QStringLiteral("shopInfo"); }
    static void load();
    static void save();

    // The end of the sign-in chain: load, ask "//shoplist_bywin"; a usable reply replaces
    // the plans, is saved, then kUpdateShopInfoNotification is posted. No usable reply posts
    // kErrorNotification_ShopInfo.
    static void fetchShopList();
    // The shop screen's quiet refresh: the same without any notification.
    static void refreshShopList();

    nlohmann::ordered_json toJson() const;
    static std::optional<ShopInfo> fromJson(const nlohmann::json& value);
    bool operator==(const ShopInfo&) const = default;
};
