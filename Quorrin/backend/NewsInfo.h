#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>

#include <optional>
#include <vector>

// One notice. `readed` is kept on this machine only and carried across refreshes by `id`.
struct newsItem {
    QString title{};
    QString content{};
    QString datetime{};
    bool readed = false;
    qint64 id = 0;

    nlohmann::ordered_json toJson() const;
    static std::optional<newsItem> fromJson(const nlohmann::json& value);
    bool operator==(const newsItem&) const = default;
};

// The service's notices, stored under "newsInfo". One shared instance; a load replaces it
// as a whole. Main thread only.
class NewsInfo {
public:
    static NewsInfo& shared();

    std::vector<newsItem> items;
    qint64 selectIdx = 0;  // stored with the list; nothing changes it

    static QString storageKey() { return QStringLiteral("newsInfo"); }
    static void load();
    static void save();

    // Load, ask "//noticelist"; a usable reply replaces the list (each notice takes the read
    // flag of the first held notice with its id; a new id is read exactly when the held list
    // was empty), is saved, then kReflushNewsNoticeListNotification is posted. No usable
    // reply changes and posts nothing.
    // `onNoReply`, when given, is called when no usable reply came.
    static void fetchNotices();
    static void fetchNoticesOrReport(std::function<void()> onNoReply);

    nlohmann::ordered_json toJson() const;
    static std::optional<NewsInfo> fromJson(const nlohmann::json& value);
    bool operator==(const NewsInfo&) const = default;
};
