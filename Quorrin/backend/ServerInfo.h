#pragma once

#include <QString>

#include <vector>

// One server of the service's list.
struct serverItem {
    QString name;        // display name; the remark of the connection profile
    qint64 alterid = 0;  // the vmess alter id of the server
    qint64 delay = 0;    // latency in ms; 0 or less: not measured
};

// The service's server list. One shared instance; a load replaces it as a whole, so callers
// fetch it through shared() at each use. Main thread only.
class ServerInfo {
public:
    static ServerInfo& shared();

    std::vector<serverItem> items;
};
