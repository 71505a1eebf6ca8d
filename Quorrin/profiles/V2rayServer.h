#pragma once

#include "Quorrin/profiles/V2rayItem.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The profile store: the ordered list of server profiles in memory and its stored form in
// the standard user defaults (one keyed archive per profile under its name, the names in
// order under "v2rayServerList", the current profile's name under "v2rayCurrentServerName").
//
// After every add, move and removal the stored name list equals the in-memory names in
// order. Everything runs on the main thread.
class V2rayServer {
public:
    using ProfileList = std::vector<std::shared_ptr<V2rayItem>>;

    // Making a store object loads the list again; that is its only effect.
    V2rayServer();

    // The in-memory list, in display order. Loaded from the user defaults on first use.
    static const ProfileList& profiles();

    // Empties the in-memory list and loads it from storage. A stored name list of the wrong
    // type (not an array of texts) is rebuilt from the stored profiles, in the file's order,
    // and the rebuild logged. With no stored name list (or no stored profile to rebuild one
    // from) the blank profile "config.default" is seeded, archived, and the name list
    // written. A listed name whose archive does not load is left out (and logged); its
    // stored bytes stay under its key.
    static void reloadProfiles();
    // The same load in parts, so that a long list loads between turns of the event loop:
    // the first call empties the list and reads the stored names, each call then loads at
    // most `count` profiles more. True once the whole list is loaded. Whatever reads or
    // changes the list before that loads the rest first.
    static bool reloadProfilesInParts(qsizetype count);

    static void addProfile(const QString& remark, const QString& json, bool isValid, const QString& url,
                           const QString& subscribe);
    static void addBlankProfile();

    // Stores `json` and `isValid` in the profile at `index`. A valid profile becomes the
    // current one when no other profile of the list is valid. Returns "" or, for an index
    // outside the list, "index out of range" (not logged).
    static QString saveProfileAt(qsizetype index, bool isValid, const QString& json);

    // Stores `json` in `profile` (which may be a copy read back with V2rayItem::loadByName)
    // and in the listed profile of the same name. The name list is not written.
    static void saveProfileJson(const std::shared_ptr<V2rayItem>& profile, const QString& json);
    static void saveProfileJson(V2rayItem& profile, const QString& json);

    static void setRemarkAt(qsizetype index, const QString& remark);
    static void setUrlAt(qsizetype index, const QString& url);

    // Removes the profile at `from` and inserts it at `to` in the shortened list; both must
    // lie inside the list as it was.
    static void moveProfile(qsizetype from, qsizetype to);

    static void removeProfileAt(qsizetype index);

    // Whether a listed profile's url is the same link as `link` (the import's duplicate
    // check; see LinkIdentity). Kept in an index, so a check does not look through the list.
    static bool hasProfileWithUrl(const QString& link);

    // A number that changes with every change of the list's membership or of a listed url:
    // whoever keeps something derived from the list across event-loop turns knows when to
    // derive it again.
    static quint64 revision();

    static std::shared_ptr<V2rayItem> profileAt(qsizetype index);

    // Removes every profile and the current name; leaves an empty stored name list.
    static void removeAllProfiles();

    // Removes every profile that the subscription `subscriptionName` produced, then has the
    // configuration window's table and the menu's server list refreshed.
    static void removeBySubscription(const QString& subscriptionName);

    // Has the configuration window's table (when open) and the menu's server list shown
    // the in-memory list again.
    static void refreshViews();

    // The connection profile of the server selected in ServerInfo (by UserInfo::selectindex)
    // from the backend's connect reply: vmess over WebSocket, vmess over TCP ("tls" replies)
    // or Shadowsocks (any other type). The selected server and the server fields are checked
    // first; only a configuration that passes is stored, named after the server, as the
    // current profile in place of the previous connect's (installServiceProfile). The user's
    // own profiles stay. False leaves the store as it was.
    static bool installBackendVmessWs(const QString& ip, qint64 port, const QString& security);
    static bool installBackendVmessTcp(const QString& ip, qint64 port, const QString& security);
    static bool installBackendShadowsocks(const QString& ip, qint64 port, const QString& security,
                                          const QString& passwd);

    // Stores the valid profile of a connect on the account panel and makes it current. It
    // takes the place of the one the previous connect stored (recognised by the name kept
    // beside the list) and leaves every other profile where it is; the first one is appended.
    // The menu and the configuration window's table are refreshed.
    static void installServiceProfile(const QString& remark, const QString& json);

    // Refresh hooks, set by the windows once they exist. The table hook is installed by the
    // configuration window and should act only while that window is open.
    static void setConfigTableReloadHook(std::function<void()> hook);
    static void setServerMenuRebuildHook(std::function<void()> hook);

private:
    static void ensureLoaded();
    static void beginLoad();
    static bool loadPending(qsizetype count);
    static void writeNameList();
    static void appendToNameList(const QString& name);
    static void archive(V2rayItem& profile);
    static bool inRange(qsizetype index);
    static bool anotherValidProfile(const V2rayItem& profile);
    static void setFieldAt(qsizetype index, QString V2rayItem::*field, const QString& value);
};
