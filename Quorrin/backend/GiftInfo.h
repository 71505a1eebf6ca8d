#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>

#include <optional>
#include <vector>

// One invite reward. The reply names the days "gift"; they are held and stored as "day".
struct giftItem {
    QString datetime{};
    qint64 day = 0;

    nlohmann::ordered_json toJson() const;
    static std::optional<giftItem> fromJson(const nlohmann::json& value);
    bool operator==(const giftItem&) const = default;
};

// The invite rewards, stored under "giftInfo". One shared instance; a load replaces it as a
// whole. Main thread only.
class GiftInfo {
public:
    static GiftInfo& shared();

    std::vector<giftItem> items;

    static QString storageKey() { return QStringLiteral("giftInfo"); }
    static void load();
    static void save();

    // Load, ask "//user/invite_log"; a usable reply replaces the list, is saved, then
    // kReflushGiftListNotification is posted. No usable reply changes and posts nothing;
    // `onNoReply`, when given, is then called (the screen that waits for the list says so).
    static void fetchInviteLog();
    static void fetchInviteLogOrReport(std::function<void()> onNoReply);

    nlohmann::ordered_json toJson() const;
    static std::optional<GiftInfo> fromJson(const nlohmann::json& value);
    bool operator==(const GiftInfo&) const = default;
};
