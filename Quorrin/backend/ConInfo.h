#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

// The client configuration the backend hands out, stored under "conInfo". One shared
// instance; a load replaces it as a whole. Main thread only.
class ConInfo {
public:
    static ConInfo& shared();

    QString mainurl;
    QString shareurl;
    QString downloadurl;
    QString facebook;
    QString twitter;
    QString instagram;
    QString pinterest;
    QString version;
    QString telegram;
    QString contact_email;
    QString contact_telegram;
    QString appstore_account;  // never set from a reply
    QString android_downloadUrl;
    QString win_downloadUrl;
    QString mac_downloadUrl;
    QString website;
    QString ios_downloadUrl;

    static QString storageKey() { return QStringLiteral("conInfo"); }
    static void load();
    static void save();

    // The chain variant: load, ask "//config"; a usable reply is stored and followed by
    // ShopInfo::fetchShopList(); no usable reply posts kErrorNotification_ConInfo.
    static void fetchConfig();
    // The quiet variant: the same request; a usable reply is stored, nothing follows and
    // nothing is posted.
    static void refreshConfig();

    // Applies a "//config" reply; the wrong shape changes nothing and gives false.
    static bool update(const nlohmann::json& reply);

    nlohmann::ordered_json toJson() const;
    static std::optional<ConInfo> fromJson(const nlohmann::json& value);
    bool operator==(const ConInfo&) const = default;
};
