#pragma once

#include "Quorrin/profiles/V2raySubItem.h"

#include <QString>

#include <memory>
#include <vector>

// The stored list of subscriptions: one keyed archive per subscription under its name and
// the names in order under "v2raySubList". Everything runs on the main thread.
class V2raySubscribe {
public:
    using SubscriptionList = std::vector<std::shared_ptr<V2raySubItem>>;

    // Prints "V2raySubscribe init" and loads the list again.
    V2raySubscribe();

    // The in-memory list, in stored order. Loaded from the user defaults on first use.
    static const SubscriptionList& subscriptions();

    // Empties the in-memory list and loads it from storage; a listed subscription that does
    // not load is left out (and logged), its stored bytes kept. Nothing is seeded or written.
    static void reloadSubscriptions();

    // Makes a valid subscription named "subscribe." + UUID, archives and appends it, and
    // writes "v2raySubList".
    static void addSubscription(const QString& remark, const QString& url);

    static std::shared_ptr<V2raySubItem> subscriptionAt(qsizetype index);

    // Removes the subscription and its archive and writes "v2raySubList". The profiles it
    // produced stay (V2rayServer::removeBySubscription removes those).
    static void removeSubscriptionAt(qsizetype index);

private:
    static void ensureLoaded();
    static void writeNameList();
    static bool inRange(qsizetype index);
};
