/*
 * Keeps the subscription list in one process-wide store and mirrors it in the user defaults. The
 * public accessors and the add and remove methods first go through ensureLoaded, which reads the
 * list when the store is not yet tied to the current defaults object. Changes alter the in-memory
 * list and the archive, then rewrite the whole name list from memory.
 */
#include "Quorrin/profiles/V2raySubscribe.h"

#include "Quorrin/model/SettingsKey.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <QUuid>

namespace {

const QString kSubscriptionOutOfRange = QStringLiteral("index out of range");

struct SubscriptionStore {
    V2raySubscribe::SubscriptionList subscriptions;
    // As with the profile store: the list is loaded before anything writes "v2raySubList",
    // so an early add cannot drop the stored subscriptions from the list.
    QPointer<UserDefaults> domain;
};

SubscriptionStore& subscriptionStore() {
    static SubscriptionStore s;
    return s;
}

UserDefaults& subscriptionDefaults() { return UserDefaults::standard(); }

QString subListKey() { return keyText(SettingsKey::v2raySubList); }

}  // namespace

V2raySubscribe::V2raySubscribe() {
    print(QStringLiteral("V2raySubscribe init"));
    reloadSubscriptions();
}

const V2raySubscribe::SubscriptionList& V2raySubscribe::subscriptions() {
    ensureLoaded();
    return subscriptionStore().subscriptions;
}

void V2raySubscribe::ensureLoaded() {
    // The pointer is null before the first load and again once that defaults object is destroyed,
    // so either case, or a different standard object, triggers a fresh load.
    if (subscriptionStore().domain != &subscriptionDefaults()) reloadSubscriptions();
}

bool V2raySubscribe::inRange(qsizetype index) {
    // Does not load the list, so callers run ensureLoaded first. With 3 entries, 0 to 2 pass while
    // -1 and 3 fail; an empty list rejects every index.
    return index >= 0 && static_cast<std::size_t>(index) < subscriptionStore().subscriptions.size();
}

void V2raySubscribe::writeNameList() {
    QVariantList names;
    for (const auto& subscription : subscriptionStore().subscriptions) names.append(subscription->name);
    subscriptionDefaults().set(subListKey(), names);
}

void V2raySubscribe::reloadSubscriptions() {
    SubscriptionStore& s = subscriptionStore();
    UserDefaults& d = subscriptionDefaults();
    // Set before the early return below, so an absent name list also counts as loaded and isn't
    // read again on each access.
    s.domain = &d;
    s.subscriptions.clear();

    const std::optional<QStringList> names = d.stringArray(subListKey());
    print(QStringLiteral("loadConfig ") +
          (names ? u'[' + names->join(QStringLiteral(", ")) + u']' : QStringLiteral("(absent)")));
    if (!names) return;
    for (const QString& name : *names) {
        // A name with nothing stored under it is dropped without a log line; only data that is
        // present but unreadable is reported.
        if (std::shared_ptr<V2raySubItem> subscription = V2raySubItem::loadByName(name))
            s.subscriptions.push_back(std::move(subscription));
        else if (d.contains(name))
            // Skipped, never deleted: the stored bytes stay for the user to recover.
            nslog(QStringLiteral("subscription %1 cannot be read; skipped, its stored data is kept").arg(name));
    }
}

void V2raySubscribe::addSubscription(const QString& remark, const QString& url) {
    ensureLoaded();
    const QString name = QStringLiteral("subscribe.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto subscription = std::make_shared<V2raySubItem>(name, remark, true, url);
    // Archived before the name list is written, so the list does not name an entry that has no
    // data yet.
    subscriptionDefaults().set(name, subscription->archivedData());
    subscriptionStore().subscriptions.push_back(std::move(subscription));
    writeNameList();
}

std::shared_ptr<V2raySubItem> V2raySubscribe::subscriptionAt(qsizetype index) {
    ensureLoaded();
    if (!inRange(index)) {
        nslog(kSubscriptionOutOfRange);
        return nullptr;
    }
    return subscriptionStore().subscriptions[static_cast<std::size_t>(index)];
}

void V2raySubscribe::removeSubscriptionAt(qsizetype index) {
    ensureLoaded();
    if (!inRange(index)) {
        nslog(kSubscriptionOutOfRange);
        return;
    }
    SubscriptionList& list = subscriptionStore().subscriptions;
    // Copied first, because erasing may release the last reference to the item that holds the
    // name.
    const QString name = list[static_cast<std::size_t>(index)]->name;
    list.erase(list.begin() + index);
    subscriptionDefaults().remove(name);
    writeNameList();
}
