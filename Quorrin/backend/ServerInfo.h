#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <vector>

// One server of the service's list. Built whole, from a reply or from the stored text.
struct serverItem {
    qint64 index = 0;      // its position in the list
    qint64 id = 0;         // the backend's number for it
    QString name{};          // display name; the remark of the connection profile
    QString method{};        // as the backend sends it
    qint64 nodeclass = 0;  // the user class needed: usable when userclass >= nodeclass
    QString area{};          // area code (the flag image's name; sent by the connect request)
    QString areaname{};      // area display name: the key servers are grouped by
    qint64 areaid = 0;     // area number: areas are sorted by it
    QString ip{};            // the server's address
    QString info{};          // a line of description
    qint64 alterid = 0;    // the vmess alter id of the server
    qint64 payload = 0;    // load figure
    qint64 delay = 0;      // latency in ms; 0 or less: not measured

    nlohmann::ordered_json toJson() const;
    static std::optional<serverItem> fromJson(const nlohmann::json& value);
    bool operator==(const serverItem&) const = default;
};

// One area, grouped from the servers by area name.
struct areaItem {
    qint64 id = 0;         // areaid of its first server
    QString name{};          // the area name
    QString code{};          // area code of its first server
    qint64 num = 0;        // number of servers
    qint64 nodeclass = 0;  // sum of the servers' classes
    qint64 payload = 0;    // sum of the servers' payloads

    nlohmann::ordered_json toJson() const;
    static std::optional<areaItem> fromJson(const nlohmann::json& value);
    bool operator==(const areaItem&) const = default;
};

// The service's server list and its areas, stored under "serverInfo". One shared instance;
// a load replaces it as a whole, so callers fetch it through shared() at each use. Main
// thread only.
class ServerInfo {
public:
    static ServerInfo& shared();

    std::vector<serverItem> items;
    std::vector<areaItem> areas;  // sorted by id after every refresh

    // The server at UserInfo::shared().selectindex, checked against the list now; none
    // when the index names no entry.
    static std::optional<serverItem> selectedServer();

    static QString storageKey() { return QStringLiteral("serverInfo"); }
    static void load();
    static void save();

    // The sign-in chain's step: load, ask "//serverlist"; a usable reply is applied by
    // update() and followed by ConInfo::fetchConfig(). No usable reply posts
    // kErrorNotification_ServerInfo and ends the chain.
    static void fetchServerList();
    // The quiet variant: the same, followed by ConInfo::refreshConfig(); no usable reply
    // posts nothing.
    static void refreshServerList();

    // Applies a "//serverlist" reply (an array of server objects): items by position, areas
    // grouped and sorted, the selected-server check, then save. A reply of the wrong shape
    // changes nothing and gives false.
    static bool update(const nlohmann::json& reply);

    nlohmann::ordered_json toJson() const;
    static std::optional<ServerInfo> fromJson(const nlohmann::json& value);
    bool operator==(const ServerInfo&) const = default;
};
