/*
 * Maintains the server list, the areas derived from it and a valid choice of server for the user.
 * Both fetches go through requestList, which loads the stored lists, posts the request and hands
 * the reply to update. That parses the whole array, groups the areas, replaces both lists, repairs
 * the selection in UserInfo and saves. Control then passes to ConInfo, by its chain or its quiet
 * variant to match the fetch that began it. Server positions matter throughout, since the user's
 * choice is held as an index into the list.
 */
#include "Quorrin/backend/ServerInfo.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/UserInfo.h"

#include "platform/NotificationHub.h"

#include <algorithm>

using namespace backendjson;

namespace {

const QString kServerListEndpoint = QStringLiteral("//serverlist");

// One server object of a reply; `index` is its position, not a key of the reply.
std::optional<serverItem> serverFromReply(const Json& object, qint64 index) {
    const auto id = whole(object, "id");
    const auto alterid = whole(object, "alterid");
    const auto nodeclass = whole(object, "nodeclass");
    const auto payload = whole(object, "payload");
    const auto name = text(object, "name");
    const auto method = text(object, "method");
    const auto areaid = whole(object, "areaid");
    const auto area = text(object, "area");
    const auto areaname = text(object, "areaname");
    const auto ip = text(object, "ip");
    const auto info = text(object, "info");
    const auto delay = whole(object, "delay");
    // All twelve keys are required; a server that lacks one is refused instead of being filled
    // with zeros or empty text.
    if (!id || !alterid || !nodeclass || !payload || !name || !method || !areaid || !area || !areaname || !ip ||
        !info || !delay)
        return std::nullopt;
    // The order is that of serverItem's fields, which differs from the order of the reads. Many
    // neighbours share a type, so a misplaced value would compile without complaint.
    return serverItem{index,   *id, *name, *method,  *nodeclass, *area, *areaname,
                      *areaid, *ip, *info, *alterid, *payload,   *delay};
}

// The areas of a list, grouped by area name: id and code from the first server of each,
// counts and sums over all of them, sorted by id. Areas with the same id keep the order in
// which their names first appear.
std::vector<areaItem> groupAreas(const std::vector<serverItem>& servers) {
    // For example, servers in area A (areaid 5, class 1, payload 10), B (2, 0, 20) and A again (5,
    // 2, 30) give B with num 1, class 0, payload 20, then A with num 2, class 3, payload 40.
    std::vector<areaItem> areas;
    for (const serverItem& server : servers) {
        const auto it = std::find_if(areas.begin(), areas.end(),
                                     [&](const areaItem& area) { return area.name == server.areaname; });
        if (it == areas.end()) {
            areas.push_back({server.areaid, server.areaname, server.area, 1, server.nodeclass, server.payload});
        } else {
            it->num += 1;
            it->payload += server.payload;
            it->nodeclass += server.nodeclass;
        }
    }
    // The sort has to be stable to keep first-appearance order among equal ids; a plain sort would
    // not promise it.
    std::stable_sort(areas.begin(), areas.end(), [](const areaItem& a, const areaItem& b) { return a.id < b.id; });
    return areas;
}

// Keeps the user's chosen server one that exists and that the user's class reaches: when
// it is not, the first server the class reaches is chosen instead (none found: unchanged).
void checkSelectedServer(const std::vector<serverItem>& servers) {
    UserInfo& user = UserInfo::shared();
    const qint64 selected = user.selectindex;
    const qint64 count = static_cast<qint64>(servers.size());
    // The range is tested before the cast and the access, so a negative index or one past a
    // shortened list falls through to the search.
    if (selected >= 0 && selected < count && servers[static_cast<std::size_t>(selected)].nodeclass <= user.userclass)
        return;
    // With server classes 3, 1, 0, a user of class 1 and index 0 selected, the first entry is out
    // of reach and index 1 is chosen. An empty list skips the loop and leaves the index alone.
    for (qint64 i = 0; i < count; ++i) {
        if (servers[static_cast<std::size_t>(i)].nodeclass <= user.userclass) {
            user.selectindex = i;
            // UserInfo is a separate record that ServerInfo::save does not cover, so a changed
            // choice is saved here. A choice that still holds causes no write.
            UserInfo::save();
            return;
        }
    }
}

// The chain flag decides two things: whether a failure is announced, and which ConInfo request
// follows a success.
void requestList(bool chain) {
    ServerInfo::load();
    const UserInfo& user = UserInfo::shared();
    BackendRequest::post(kServerListEndpoint,
                         {{QStringLiteral("logintype"), user.logintype}, {QStringLiteral("uuid"), user.uuid}}, nullptr,
                         [chain](const BackendReply& reply) {
                             // The reply is tested first, so update runs only when there is one to
                             // read. Its result then tells a refused reply, which is logged, from
                             // one that never came.
                             const bool applied = reply && ServerInfo::update(*reply);
                             if (reply && !applied) logBadReply(kServerListEndpoint);
                             if (!applied) {
                                 // The quiet refresh tells no one; the chain's screens wait for
                                 // its end and must hear that it will not come.
                                 if (chain) NotificationHub::shared().post(kErrorNotification_ServerInfo);
                                 return;
                             }
                             // By now update has stored the servers and the checked selection, so
                             // whatever follows the configuration request can rely on both.
                             if (chain)
                                 ConInfo::fetchConfig();
                             else
                                 ConInfo::refreshConfig();
                         });
}

}  // namespace

nlohmann::ordered_json serverItem::toJson() const {
    return {{"index", index},         {"id", id},           {"name", utf8(name)},         {"method", utf8(method)},
            {"nodeclass", nodeclass}, {"area", utf8(area)}, {"areaname", utf8(areaname)}, {"areaid", areaid},
            {"ip", utf8(ip)},         {"info", utf8(info)}, {"alterid", alterid},         {"payload", payload},
            {"delay", delay}};
}

std::optional<serverItem> serverItem::fromJson(const nlohmann::json& value) {
    const auto index = whole(value, "index");
    // The stored form has the reply's keys plus "index", so the reply reader serves both; a key
    // changed there must also change in toJson. The 0 only stands in for a missing index, and the
    // next line then refuses the item.
    std::optional<serverItem> item = serverFromReply(value, index.value_or(0));
    if (!index || !item) return std::nullopt;
    return item;
}

nlohmann::ordered_json areaItem::toJson() const {
    return {{"id", id},   {"name", utf8(name)},     {"code", utf8(code)},
            {"num", num}, {"nodeclass", nodeclass}, {"payload", payload}};
}

std::optional<areaItem> areaItem::fromJson(const nlohmann::json& value) {
    const auto id = whole(value, "id");
    const auto name = text(value, "name");
    const auto code = text(value, "code");
    const auto num = whole(value, "num");
    const auto nodeclass = whole(value, "nodeclass");
    const auto payload = whole(value, "payload");
    if (!id || !name || !code || !num || !nodeclass || !payload) return std::nullopt;
    return areaItem{*id, *name, *code, *num, *nodeclass, *payload};
}

ServerInfo& ServerInfo::shared() {
    static ServerInfo instance;
    return instance;
}

// Checks the range at each call because the list and the index live in different objects and can
// change separately. The server is returned as a copy, so it stays valid after a later refresh
// replaces the list.
std::optional<serverItem> ServerInfo::selectedServer() {
    const qint64 index = UserInfo::shared().selectindex;
    const std::vector<serverItem>& servers = shared().items;
    if (index < 0 || index >= static_cast<qint64>(servers.size())) return std::nullopt;
    return servers[static_cast<std::size_t>(index)];
}

nlohmann::ordered_json ServerInfo::toJson() const { return {{"items", jsonArray(items)}, {"areas", jsonArray(areas)}}; }

std::optional<ServerInfo> ServerInfo::fromJson(const nlohmann::json& value) {
    const Json* servers = member(value, "items");
    const Json* groups = member(value, "areas");
    // Both lists must be present: the areas are read as stored and not regrouped from the servers.
    if (!servers || !groups) return std::nullopt;
    std::optional<std::vector<serverItem>> serverItems = readEach(*servers, serverItem::fromJson);
    std::optional<std::vector<areaItem>> areaItems = readEach(*groups, areaItem::fromJson);
    if (!serverItems || !areaItems) return std::nullopt;
    ServerInfo info;
    info.items = std::move(*serverItems);
    info.areas = std::move(*areaItems);
    return info;
}

void ServerInfo::load() { loadStored<ServerInfo>(); }

void ServerInfo::save() { saveStored<ServerInfo>(); }

bool ServerInfo::update(const nlohmann::json& reply) {
    // An empty array passes this test and is a usable reply: it clears both lists and gives true.
    if (!reply.is_array()) return false;
    std::vector<serverItem> servers;
    servers.reserve(reply.size());
    for (const Json& element : reply) {
        // The size before the push is the element's position, so indexes run 0, 1, 2 without gaps.
        std::optional<serverItem> server = serverFromReply(element, static_cast<qint64>(servers.size()));
        // One unreadable element refuses the whole reply. The servers read so far are in a local
        // list, so the shared one is still intact.
        if (!server) return false;
        servers.push_back(std::move(*server));
    }
    // Grouping must come before the servers are moved into the shared object, which leaves the
    // local list without its contents.
    std::vector<areaItem> areas = groupAreas(servers);
    ServerInfo& info = shared();
    info.items = std::move(servers);
    info.areas = std::move(areas);
    // Runs on the list just put in place, so the selected index is judged against the new servers
    // and not the old ones.
    checkSelectedServer(info.items);
    save();
    return true;
}

void ServerInfo::fetchServerList() { requestList(true); }

void ServerInfo::refreshServerList() { requestList(false); }
