#pragma once

#include "Quorrin/profiles/V2rayItem.h"
#include "platform/Pinger.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// One measured host, as the sweep would list it.
struct pingItem {
    QString name;
    QString host;
    QString ping;

    nlohmann::ordered_json toJson() const;
    static std::optional<pingItem> fromJson(const nlohmann::json& value);
    bool operator==(const pingItem&) const = default;
};

// What the sweep does to the tray menu. The application installs these once the menu
// exists; until then the sweep runs without touching any menu.
struct PingMenuHooks {
    // The title of the status menu's ping item (the item with tag 1); none when the menu
    // has no such item.
    std::function<std::optional<QString>()> pingItemTitle{};
    std::function<void(const QString& title)> setPingItemTitle{};
    // MenuController::rebuildServerMenu: the server submenu shows each profile's speed.
    std::function<void()> rebuildServerMenu{};
    // Reloads the configuration window's profile table; does nothing while that window
    // does not exist.
    std::function<void()> reloadProfileTable{};
};

// The latency sweep: one ICMP echo to the server of every valid profile, the result kept in
// the profile's `speed` ("23.45ms") and shown in the server submenu.
//
// The sweep starts on the main thread, looks the hosts up on a thread of its own and starts
// one pinger per resolved host; it finishes (title back, menu rebuilt, table reloaded) once
// every pinger has answered or timed out and every result is stored. Replies arrive on the
// main thread and each writes the speed of the profile it was made for, by name: a profile
// removed meanwhile stays removed, an edit made meanwhile is kept. Replies are stored in
// batches, each followed by one menu rebuild. One PingService (one socket, one worker
// thread) serves every pinger of a sweep.
class PingSpeed : public std::enable_shared_from_this<PingSpeed> {
public:
    PingSpeed() = default;
    ~PingSpeed();
    PingSpeed(const PingSpeed&) = delete;
    PingSpeed& operator=(const PingSpeed&) = delete;

    static void setMenuHooks(PingMenuHooks hooks);

    // The menu's ping action: a new sweep object that runs pingAllServers. It keeps itself
    // alive until its finish step.
    static void pingSpeed();

    // True from the start of a sweep to its finish step, after the last result is stored.
    // Main thread.
    static bool inPing();

    void pingAllServers();

    // The server address that a profile's configuration connects to, or "" when it names
    // none (a socks outbound without servers, another protocol).
    static QString pingHostOfProfile(const V2rayItem& profile);
    // The same for a configuration text. Any thread.
    static QString pingHostOfJson(const QString& json);

    // A sweep pinger's reply for the profile named `profileName`. Main thread. The speed is
    // stored with the replies that come in the next tenth of a second, with one menu
    // rebuild for them all.
    static void recordProfilePing(const PingReply& reply, const QString& host, const QString& profileName,
                                  Pinger& pinger);
    // Stores the speeds of the replies recorded so far now (as far as one batch goes).
    static void storeRecordedSpeeds();

    // A reply of the account panel's server list pingers for the server at `position` of
    // ServerInfo's list. Main thread.
    static void recordServerPingDelay(const PingReply& reply, qsizetype position, Pinger& pinger);
    // Its storing step: the round trip in whole milliseconds becomes the delay of the server
    // at `position`, the list is saved and kReflushDelayViewNotification posted. A position
    // outside the list, or a duration that is no finite number, changes nothing.
    static void storeServerDelay(qsizetype position, double seconds);

    // The latency text of a round trip: milliseconds with two decimals and "ms".
    static QString latencyText(double seconds);

    std::vector<pingItem> pingServers;

private:
    // A copy of a profile as the sweep started: its texts are shared with the listed one,
    // and reading its configuration (decoding the stored archive) is left to the sweep's
    // thread.
    using Candidate = V2rayItem;

    struct ResolvedHosts;

    void startServerPingers(const QString& savedTitle, std::vector<Candidate> candidates);
    void startResolvedPingers(const QString& savedTitle);
    void startPinger(const QString& savedTitle, const QString& name, const QString& host, const QString& address);
    void pingerAnswered(const QString& savedTitle);
    void storeThenFinish(const QString& savedTitle);
    void finishPingSweep(const QString& savedTitle);

    std::shared_ptr<PingService> service_;
    std::shared_ptr<ResolvedHosts> resolved_;
    std::thread lookups_;
    int waiting_ = 0;                  // started pingers that have not answered yet
    bool allStarted_ = false;          // the lookups are over and every pinger has started
    std::shared_ptr<PingSpeed> self_;  // from the start to the finish step
};
