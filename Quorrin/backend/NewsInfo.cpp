#include "Quorrin/backend/NewsInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"

#include "platform/NotificationHub.h"

#include <algorithm>

using namespace backendjson;

namespace {

const QString kEndpoint = QStringLiteral("//noticelist");

std::optional<newsItem> noticeFromReply(const Json& object) {
    const auto id = whole(object, "id");
    const auto title = text(object, "title");
    const auto content = text(object, "content");
    const auto datetime = text(object, "datetime");
    if (!id || !title || !content || !datetime) return std::nullopt;
    return newsItem{*title, *content, *datetime, false, *id};
}

}  // namespace

nlohmann::ordered_json newsItem::toJson() const {
    return {{"title", utf8(title)}, {"content", utf8(content)}, {"datetime", utf8(datetime)}, {"readed", readed},
            {"id", id}};
}

std::optional<newsItem> newsItem::fromJson(const nlohmann::json& value) {
    const auto title = text(value, "title");
    const auto content = text(value, "content");
    const auto datetime = text(value, "datetime");
    const auto readed = flag(value, "readed");
    const auto id = whole(value, "id");
    if (!title || !content || !datetime || !readed || !id) return std::nullopt;
    return newsItem{*title, *content, *datetime, *readed, *id};
}

NewsInfo& NewsInfo::shared() {
    static NewsInfo instance;
    return instance;
}

nlohmann::ordered_json NewsInfo::toJson() const {
    nlohmann::ordered_json notices = nlohmann::ordered_json::array();
    for (const newsItem& item : items) notices.push_back(item.toJson());
    return {{"items", std::move(notices)}, {"selectIdx", selectIdx}};
}

std::optional<NewsInfo> NewsInfo::fromJson(const nlohmann::json& value) {
    const Json* notices = member(value, "items");
    const auto selectIdx = whole(value, "selectIdx");
    if (!notices || !notices->is_array() || !selectIdx) return std::nullopt;
    NewsInfo holder;
    holder.selectIdx = *selectIdx;
    for (const Json& element : *notices) {
        std::optional<newsItem> item = newsItem::fromJson(element);
        if (!item) return std::nullopt;
        holder.items.push_back(std::move(*item));
    }
    return holder;
}

void NewsInfo::load() {
    const std::optional<Json> stored = storedJson(storageKey());
    if (!stored) return;
    std::optional<NewsInfo> decoded = fromJson(*stored);
    if (decoded) shared() = std::move(*decoded);
}

void NewsInfo::save() { storeJson(storageKey(), shared().toJson()); }

void NewsInfo::fetchNotices() { fetchNoticesOrReport({}); }

void NewsInfo::fetchNoticesOrReport(std::function<void()> onNoReply) {
    load();
    BackendRequest::post(kEndpoint, {}, nullptr, [onNoReply](const BackendReply& reply) {
        if (!reply) {
            if (onNoReply) onNoReply();
            return;
        }
        std::vector<newsItem> notices;
        bool wellFormed = reply->is_array();
        if (wellFormed) {
            for (const Json& element : *reply) {
                std::optional<newsItem> notice = noticeFromReply(element);
                if (!notice) {
                    wellFormed = false;
                    break;
                }
                notices.push_back(std::move(*notice));
            }
        }
        if (!wellFormed) {
            logBadReply(kEndpoint);
            if (onNoReply) onNoReply();
            return;
        }
        // The read flags live only here: a notice keeps the flag of the first held notice
        // with its id; a notice never seen counts as read only when nothing was held, so a
        // first refresh (or one after an account reset) does not flag the whole history.
        const std::vector<newsItem>& held = shared().items;
        const bool heldEmpty = held.empty();
        for (newsItem& notice : notices) {
            const auto same = std::find_if(held.begin(), held.end(), [&](const newsItem& h) { return h.id == notice.id; });
            notice.readed = same != held.end() ? same->readed : heldEmpty;
        }
        shared().items = std::move(notices);
        save();
        NotificationHub::shared().post(kReflushNewsNoticeListNotification);
    });
}
