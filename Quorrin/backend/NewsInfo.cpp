/*
 * Holds the service's notices in one shared object and merges each refresh with what this machine
 * already knows about them. A fetch loads the stored list first, because the callback takes the
 * read flags from the held list. The reply is parsed into a local list, given its flags, and only
 * then moved into the shared object, saved and announced. An unreadable reply ends the work before
 * the held list is touched.
 */
#include "Quorrin/backend/NewsInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"

#include "platform/NotificationHub.h"

#include <algorithm>

using namespace backendjson;

namespace {

const QString kNoticeListEndpoint = QStringLiteral("//noticelist");

std::optional<newsItem> noticeFromReply(const Json& object) {
    const auto id = whole(object, "id");
    const auto title = text(object, "title");
    const auto content = text(object, "content");
    const auto datetime = text(object, "datetime");
    if (!id || !title || !content || !datetime) return std::nullopt;
    // Values go in by field order, so a reordered newsItem must be matched here and in fromJson.
    // The false is a placeholder; the merge in fetchNoticesOrReport sets the real flag.
    return newsItem{*title, *content, *datetime, false, *id};
}

}  // namespace

nlohmann::ordered_json newsItem::toJson() const {
    return {{"title", utf8(title)},
            {"content", utf8(content)},
            {"datetime", utf8(datetime)},
            {"readed", readed},
            {"id", id}};
}

std::optional<newsItem> newsItem::fromJson(const nlohmann::json& value) {
    const auto title = text(value, "title");
    const auto content = text(value, "content");
    const auto datetime = text(value, "datetime");
    // Unlike a reply, the stored form must carry the read flag; a notice without it is refused.
    const auto readed = flag(value, "readed");
    const auto id = whole(value, "id");
    if (!title || !content || !datetime || !readed || !id) return std::nullopt;
    return newsItem{*title, *content, *datetime, *readed, *id};
}

NewsInfo& NewsInfo::shared() {
    static NewsInfo instance;
    return instance;
}

nlohmann::ordered_json NewsInfo::toJson() const { return {{"items", jsonArray(items)}, {"selectIdx", selectIdx}}; }

std::optional<NewsInfo> NewsInfo::fromJson(const nlohmann::json& value) {
    const Json* notices = member(value, "items");
    const auto selectIdx = whole(value, "selectIdx");
    if (!notices || !selectIdx) return std::nullopt;
    std::optional<std::vector<newsItem>> items = readEach(*notices, newsItem::fromJson);
    if (!items) return std::nullopt;
    NewsInfo holder;
    holder.selectIdx = *selectIdx;
    holder.items = std::move(*items);
    return holder;
}

void NewsInfo::load() { loadStored<NewsInfo>(); }

void NewsInfo::save() { saveStored<NewsInfo>(); }

void NewsInfo::fetchNotices() { fetchNoticesOrReport({}); }

void NewsInfo::fetchNoticesOrReport(std::function<void()> onNoReply) {
    // Loading before the request matters for more than display: without it a fresh start would
    // hold nothing, and each notice would come back marked as read.
    load();
    BackendRequest::post(kNoticeListEndpoint, {}, nullptr, [onNoReply](const BackendReply& reply) {
        if (!reply) {
            if (onNoReply) onNoReply();
            return;
        }
        std::optional<std::vector<newsItem>> notices = readEach(*reply, noticeFromReply);
        if (!notices) {
            logBadReply(kNoticeListEndpoint);
            if (onNoReply) onNoReply();
            return;
        }
        // The read flags live only here: a notice keeps the flag of the first held notice
        // with its id; a notice never seen counts as read only when nothing was held, so a
        // first refresh (or one after an account reset) does not flag the whole history.
        const std::vector<newsItem>& held = shared().items;
        // Taken once, before the loop, as the answer for all ids that find no match.
        const bool heldEmpty = held.empty();
        for (newsItem& notice : *notices) {
            const auto same =
                std::find_if(held.begin(), held.end(), [&](const newsItem& h) { return h.id == notice.id; });
            // With id 1 read and id 2 unread in the held list, a reply of 1, 2 and 3 gives read,
            // unread, unread. With nothing held, the same reply gives read for all three.
            notice.readed = same != held.end() ? same->readed : heldEmpty;
        }
        // This must follow the loop: held refers to this very vector, so moving the new list in
        // earlier would lose the old flags.
        shared().items = std::move(*notices);
        save();
        NotificationHub::shared().post(kReflushNewsNoticeListNotification);
    });
}
