#include "Quorrin/profiles/V2rayServer.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/LinkIdentity.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

const QString kDefaultName = QStringLiteral("config.default");
const QString kOutOfRange = QStringLiteral("index out of range");
const QString kNoSpeed = QStringLiteral("-1ms");
const QString kProfilePrefix = QStringLiteral("config.");
// The name of the profile that the last connect on the account panel installed. A name
// beside the list rather than a mark in the archive: what a stored profile holds keeps its
// meaning, and an older build that reads this file simply ignores the key.
const QString kServiceNameKey = QStringLiteral("v2rayServiceServerName");

struct Store {
    V2rayServer::ProfileList profiles;
    // The domain the list was loaded from. The list mirrors that domain, so it is loaded
    // before anything writes the name list; otherwise an early add or removal would write
    // a short list over the stored one and orphan every stored profile. (The standard
    // domain is only ever replaced by tests, which give each case a fresh one.)
    QPointer<UserDefaults> domain;
    std::function<void()> tableHook;
    std::function<void()> menuHook;
    // A listed valid profile found by the last search for one, so that saving every profile
    // in turn (the regeneration) does not count the list each time. Cleared whenever a
    // profile leaves the list; its validity is read anew on every use.
    const V2rayItem* validHint = nullptr;
    // The listed links (each profile's kept LinkIdentity) with how many profiles carry each;
    // rebuilt on first use after a change other than an add.
    QHash<QString, int> urls;
    bool urlsFresh = false;
    quint64 revision = 0;
    // A load in parts under way: the names still to load from `loadAt` on.
    std::optional<QStringList> pendingNames;
    qsizetype loadAt = 0;
    // While a load is under way, the profiles listed before it by name: a reload (a
    // subscription's sync reloads the whole list) takes their link identities over for the
    // urls that did not change instead of working every one out again.
    QHash<QString, std::shared_ptr<V2rayItem>> previous;
};

Store& store() {
    static Store s;
    return s;
}

UserDefaults& defaults() { return UserDefaults::standard(); }

// The list changed in a way the link index does not follow.
void listChanged() {
    ++store().revision;
    store().validHint = nullptr;
    store().urlsFresh = false;
    store().urls.clear();
}

QString serverListKey() { return keyText(SettingsKey::v2rayServerList); }
QString currentNameKey() { return keyText(SettingsKey::v2rayCurrentServerName); }

QString newProfileName() { return kProfilePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The names of the stored profiles that still load, in the order of the file (its keys are
// written sorted).
QStringList storedProfileNames(const UserDefaults& d) {
    QStringList names;
    const QVariantMap values = d.snapshot();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().startsWith(kProfilePrefix) && V2rayItem::loadByName(it.key())) names.append(it.key());
    }
    return names;
}

}  // namespace

V2rayServer::V2rayServer() { reloadProfiles(); }

const V2rayServer::ProfileList& V2rayServer::profiles() {
    ensureLoaded();
    return store().profiles;
}

void V2rayServer::ensureLoaded() {
    if (store().domain != &defaults())
        reloadProfiles();
    else
        loadPending(std::numeric_limits<qsizetype>::max());  // a load in parts: the rest now
}

void V2rayServer::archive(V2rayItem& profile) {
    UserDefaults& d = defaults();
    d.set(profile.name, profile.archivedData());
    // Read back rather than the bytes just made: an unchanged profile keeps the stored ones.
    if (const std::optional<QByteArray> stored = d.data(profile.name)) profile.keepArchive(*stored);
}

void V2rayServer::writeNameList() {
    QVariantList names;
    names.reserve(static_cast<qsizetype>(store().profiles.size()));
    for (const auto& profile : store().profiles) names.append(profile->name);
    defaults().set(serverListKey(), names);
}

// Adding is the hot path (a subscription sync adds every link of a list one by one), and
// rewriting the whole list for each add costs time in the square of its length. The stored
// list always mirrors the in-memory one, so when it is one name short it is grown in place.
void V2rayServer::appendToNameList(const QString& name) {
    bool oneShort = false;
    {
        const std::optional<QVariantList> stored = defaults().array(serverListKey());
        oneShort = stored && stored->size() + 1 == static_cast<qsizetype>(store().profiles.size());
    }  // the copy is gone before the append, which would otherwise copy the list
    if (oneShort && defaults().appendToArray(serverListKey(), name)) return;
    writeNameList();
}

bool V2rayServer::inRange(qsizetype index) {
    return index >= 0 && static_cast<std::size_t>(index) < store().profiles.size();
}

void V2rayServer::reloadProfiles() {
    beginLoad();
    loadPending(std::numeric_limits<qsizetype>::max());
}

bool V2rayServer::reloadProfilesInParts(qsizetype count) {
    if (!store().pendingNames || store().domain != &defaults()) beginLoad();
    return loadPending(count);
}

void V2rayServer::beginLoad() {
    Store& s = store();
    UserDefaults& d = defaults();
    s.domain = &d;
    s.previous.clear();
    s.previous.reserve(static_cast<qsizetype>(s.profiles.size()));
    for (auto& profile : s.profiles) s.previous.insert(profile->name, std::move(profile));
    s.profiles.clear();
    s.pendingNames.reset();
    listChanged();

    std::optional<QStringList> names = d.stringArray(serverListKey());
    if (!names && d.contains(serverListKey())) {
        // A list of the wrong type would hide every profile still stored under its own key.
        const QStringList found = storedProfileNames(d);
        nslog(QStringLiteral("v2rayServerList is not a list of names; rebuilt it from %1 stored profiles")
                  .arg(found.size()));
        if (!found.isEmpty()) {
            names = found;
            d.setStringArray(serverListKey(), found);
        }
    }
    if (!names) {
        V2rayItem seed(kDefaultName, QStringLiteral("default"), QString(), false, QString(), QString(), kNoSpeed);
        archive(seed);
        names = QStringList{kDefaultName};
        // Written now, or the next reload would seed the blank profile again over any edit.
        d.setStringArray(serverListKey(), *names);
    }
    s.profiles.reserve(static_cast<std::size_t>(names->size()));
    s.pendingNames = std::move(names);
    s.loadAt = 0;
}

bool V2rayServer::loadPending(qsizetype count) {
    Store& s = store();
    if (!s.pendingNames) return true;
    const QStringList& names = *s.pendingNames;
    const qsizetype end = s.loadAt + std::min(count, names.size() - s.loadAt);
    for (; s.loadAt < end; ++s.loadAt) {
        const QString& name = names[s.loadAt];
        if (std::shared_ptr<V2rayItem> profile = V2rayItem::loadByName(name)) {
            // Worked out here, a part at a time, so that the first duplicate check after the
            // start does not work out the whole list's at once.
            if (const auto before = s.previous.constFind(name); before != s.previous.cend())
                profile->takeLinkIdentityFrom(**before);
            profile->linkIdentity();
            s.profiles.push_back(std::move(profile));
        } else if (defaults().contains(name)) {
            // Left out of the list but never deleted: what the user had may still be saved by
            // hand or by a later build that reads it.
            nslog(QStringLiteral("profile %1 cannot be read; skipped, its stored data is kept").arg(name));
        }
    }
    if (s.loadAt < names.size()) return false;
    s.pendingNames.reset();
    s.previous.clear();
    ++s.revision;
    return true;
}

void V2rayServer::addProfile(const QString& remark, const QString& json, bool isValid, const QString& url,
                             const QString& subscribe) {
    ensureLoaded();
    const QString name = newProfileName();
    auto profile = std::make_shared<V2rayItem>(name, remark.isEmpty() ? QStringLiteral("new server") : remark, json,
                                               isValid, url, subscribe, kNoSpeed);
    archive(*profile);
    // Worked out now whether or not the index is there: kept for the next rebuild.
    const QString& identity = profile->linkIdentity();
    if (store().urlsFresh) ++store().urls[identity];
    ++store().revision;
    store().profiles.push_back(std::move(profile));
    appendToNameList(name);
}

void V2rayServer::addBlankProfile() {
    addProfile(QStringLiteral("new server"), QString(), false, QString(), QString());
}

QString V2rayServer::saveProfileAt(qsizetype index, bool isValid, const QString& json) {
    ensureLoaded();
    if (!inRange(index)) return kOutOfRange;
    const ProfileList& list = store().profiles;
    V2rayItem& profile = *list[static_cast<std::size_t>(index)];
    profile.isValid = isValid;
    profile.setJson(json);
    archive(profile);
    // The first valid profile becomes current; with several, the user's choice stands.
    if (isValid && !anotherValidProfile(profile)) defaults().setString(currentNameKey(), profile.name);
    return QString();
}

bool V2rayServer::anotherValidProfile(const V2rayItem& profile) {
    Store& s = store();
    if (s.validHint && s.validHint != &profile && s.validHint->isValid) return true;
    for (const auto& listed : s.profiles) {
        if (listed.get() != &profile && listed->isValid) {
            s.validHint = listed.get();
            return true;
        }
    }
    return false;
}

bool V2rayServer::hasProfileWithUrl(const QString& link) {
    ensureLoaded();
    Store& s = store();
    if (!s.urlsFresh) {
        s.urls.clear();
        s.urls.reserve(static_cast<qsizetype>(s.profiles.size()));
        for (const auto& profile : s.profiles) ++s.urls[profile->linkIdentity()];
        s.urlsFresh = true;
    }
    return s.urls.contains(LinkIdentity::of(link));
}

quint64 V2rayServer::revision() { return store().revision; }

void V2rayServer::saveProfileJson(const std::shared_ptr<V2rayItem>& profile, const QString& json) {
    if (profile) saveProfileJson(*profile, json);
}

void V2rayServer::saveProfileJson(V2rayItem& profile, const QString& json) {
    ensureLoaded();
    profile.setJson(json);
    archive(profile);
    const std::optional<QByteArray> stored = defaults().data(profile.name);
    for (const auto& listed : store().profiles) {
        if (listed->name == profile.name) {
            if (listed.get() == &profile) break;
            // The stored archive holds this very text now.
            if (stored)
                listed->keepArchive(*stored);
            else
                listed->setJson(json);
            break;
        }
    }
}

void V2rayServer::setFieldAt(qsizetype index, QString V2rayItem::*field, const QString& value) {
    ensureLoaded();
    if (!inRange(index)) {
        nslog(kOutOfRange);
        return;
    }
    V2rayItem& profile = *store().profiles[static_cast<std::size_t>(index)];
    profile.*field = value;
    if (field == &V2rayItem::url) listChanged();
    archive(profile);
}

void V2rayServer::setRemarkAt(qsizetype index, const QString& remark) { setFieldAt(index, &V2rayItem::remark, remark); }

void V2rayServer::setUrlAt(qsizetype index, const QString& url) { setFieldAt(index, &V2rayItem::url, url); }

void V2rayServer::moveProfile(qsizetype from, qsizetype to) {
    ensureLoaded();
    if (!inRange(from) || !inRange(to)) {
        nslog(kOutOfRange);
        return;
    }
    ProfileList& list = store().profiles;
    std::shared_ptr<V2rayItem> moved = list[static_cast<std::size_t>(from)];
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, std::move(moved));
    writeNameList();
}

void V2rayServer::removeProfileAt(qsizetype index) {
    ensureLoaded();
    if (!inRange(index)) {
        nslog(kOutOfRange);
        return;
    }
    ProfileList& list = store().profiles;
    const QString name = list[static_cast<std::size_t>(index)]->name;
    list.erase(list.begin() + index);
    listChanged();
    defaults().remove(name);
    writeNameList();
    if (defaults().string(currentNameKey()) == name) defaults().remove(currentNameKey());
}

std::shared_ptr<V2rayItem> V2rayServer::profileAt(qsizetype index) {
    ensureLoaded();
    if (!inRange(index)) {
        nslog(kOutOfRange);
        return nullptr;
    }
    return store().profiles[static_cast<std::size_t>(index)];
}

void V2rayServer::removeAllProfiles() {
    ensureLoaded();
    UserDefaults& d = defaults();
    for (const auto& profile : store().profiles) d.remove(profile->name);
    d.remove(currentNameKey());
    d.set(serverListKey(), QVariantList());
    reloadProfiles();
}

void V2rayServer::installServiceProfile(const QString& remark, const QString& json) {
    ensureLoaded();
    UserDefaults& d = defaults();
    ProfileList& list = store().profiles;
    const QString name = newProfileName();
    auto profile = std::make_shared<V2rayItem>(name, remark.isEmpty() ? QStringLiteral("new server") : remark, json,
                                               true, QString(), QString(), kNoSpeed);
    archive(*profile);
    const std::optional<QString> previous = d.string(kServiceNameKey);
    auto old = list.end();
    if (previous) old = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p->name == *previous; });
    if (old != list.end()) {
        // In its place: the user may have moved it among their own.
        d.remove((*old)->name);
        *old = std::move(profile);
    } else {
        list.push_back(std::move(profile));
    }
    ++store().revision;
    writeNameList();
    d.setString(kServiceNameKey, name);
    d.setString(currentNameKey(), name);
    refreshViews();
}

void V2rayServer::removeBySubscription(const QString& subscriptionName) {
    ensureLoaded();
    UserDefaults& d = defaults();
    const std::optional<QString> current = d.string(currentNameKey());
    QVariantList kept;
    for (const auto& profile : store().profiles) {
        print(QStringLiteral("remove item: ") + u' ' + loggableText(subscriptionName) + u' ' +
              loggableText(profile->subscribe));
        // Hand-made profiles carry an empty `subscribe`; a subscription without a name (a
        // damaged archive) must not take them all with it.
        if (!subscriptionName.isEmpty() && profile->subscribe == subscriptionName) {
            d.remove(profile->name);
            if (current && *current == profile->name) d.remove(currentNameKey());
        } else {
            kept.append(profile->name);
        }
    }
    d.set(serverListKey(), kept);
    reloadProfiles();
    refreshViews();
}

void V2rayServer::refreshViews() {
    // Copies: a hook may replace the hooks while it runs.
    if (const std::function<void()> table = store().tableHook) table();
    if (const std::function<void()> menu = store().menuHook) menu();
}

void V2rayServer::setConfigTableReloadHook(std::function<void()> hook) { store().tableHook = std::move(hook); }

void V2rayServer::setServerMenuRebuildHook(std::function<void()> hook) { store().menuHook = std::move(hook); }
