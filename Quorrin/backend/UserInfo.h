#pragma once

#include <QString>

// The signed-in account and its sign-in state. One shared instance; a load replaces it as a
// whole, so callers fetch it through shared() at each use. Main thread only.
class UserInfo {
public:
    static UserInfo& shared();

    QString uuid;            // the backend's id of the user; the vmess user id of a connection
    QString phone;           // the account name: an e-mail address or a phone number
    qint64 selectindex = 0;  // position of the chosen server in ServerInfo::shared().items
};
