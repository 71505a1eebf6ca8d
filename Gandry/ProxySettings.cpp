#include "Gandry/ProxySettings.h"

#include "Gandry/ApplicationPorts.h"
#include "Gandry/ProxyBackup.h"
#include "Gandry/ProxyRecord.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PortNumber.h"
#include "platform/PropertyList.h"
#include "platform/ProxySettingsStore.h"

#include <QSet>
#include <QUrl>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace {

// Another run of this tool (a second application instance) finishes well within this.
constexpr int kLockTimeoutMs = 10000;

const QString kLoopback = QStringLiteral("127.0.0.1");

bool isOurPacUrl(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return false;
    const QUrl url(value.toString(), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()) &&
           url.path().endsWith(QLatin1String("/pac/proxy.js"));
}

// The services whose proxies this tool changes, by their interface's hardware.
bool isTakenService(const QVariant& service) {
    const QVariant hardware =
        service.toMap().value(NetworkServiceKey::kInterface).toMap().value(NetworkServiceKey::kHardware);
    if (hardware.typeId() != QMetaType::QString) return false;
    const QString h = hardware.toString();
    return h == QLatin1String("AirPort") || h == QLatin1String("Wi-Fi") || h == QLatin1String("Ethernet");
}

QVariantMap currentProxies(const QVariant& service) {
    return service.toMap().value(NetworkServiceKey::kProxies).toMap();
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The ports that loopback proxies of ours are on: those given, and, when there is no
// record of what this tool applied (or of what it applied somewhere), the application's own
// local ports, since the application backs up and restores without giving any.
// When the application's settings are there but cannot be read, `unreadable` says why.
QList<int> ourPorts(const QString& httpPort, const QString& socksPort, const ProxyRecord& record, QString* unreadable) {
    QStringList texts{httpPort, socksPort};
    // An empty entry stands for proxies of ours applied there that are not known.
    const bool unknownApplied = std::any_of(record.applied.cbegin(), record.applied.cend(),
                                            [](const QVariant& applied) { return applied.toMap().isEmpty(); });
    if (!record.known || unknownApplied) {
        const ApplicationPorts stored = readApplicationPorts(Paths::userDefaultsPath());
        texts << stored.http << stored.socks;
        *unreadable = stored.unreadable;
    }
    QList<int> ports;
    for (const QString& text : texts)
        if (const std::optional<int> port = usableProxyPort(text)) ports << *port;
    return ports;
}

// Whether the service's present proxies are this tool's: what it last applied there, by
// the record, or loopback proxies on our ports, or our PAC URL.
bool isOurs(const QString& serviceId, const QVariant& service, const ProxyRecord& record, const QList<int>& ports) {
    const QVariantMap proxies = currentProxies(service);
    return sameEnabledProxies(proxies, record.applied.value(serviceId)) || isOurProxies(proxies, ports);
}

struct ProxyKeys {
    QString enable, proxy, port;
};

const std::array<ProxyKeys, 3>& manualProxyKeys() {
    static const std::array<ProxyKeys, 3> keys = {{
        {ProxyKey::kHttpEnable, ProxyKey::kHttpProxy, ProxyKey::kHttpPort},
        {ProxyKey::kHttpsEnable, ProxyKey::kHttpsProxy, ProxyKey::kHttpsPort},
        {ProxyKey::kSocksEnable, ProxyKey::kSocksProxy, ProxyKey::kSocksPort},
    }};
    return keys;
}

// A loopback proxy on one of `ports`, enabled or not.
bool isOurProxy(const QVariantMap& proxies, const ProxyKeys& keys, const QList<int>& ports) {
    const QVariant host = proxies.value(keys.proxy);
    const QVariant port = proxies.value(keys.port);
    if (host.typeId() != QMetaType::QString || !isLoopbackHost(host.toString())) return false;
    bool ok = false;
    const qint64 number = port.toLongLong(&ok);
    return ok && port.typeId() != QMetaType::QString && number > 0 && number <= 65535 &&
           ports.contains(static_cast<int>(number));
}

// The ports that our proxies were on when last applied, whatever ports this run is given.
QList<int> appliedPorts(const ProxyRecord& record, QList<int> ports) {
    for (const QVariant& service : record.applied) {
        const QVariantMap proxies = service.toMap();
        for (const ProxyKeys& keys : manualProxyKeys()) {
            const QVariant host = proxies.value(keys.proxy);
            bool ok = false;
            const qint64 port = proxies.value(keys.port).toLongLong(&ok);
            if (host.typeId() == QMetaType::QString && isLoopbackHost(host.toString()) && ok && port > 0 &&
                port <= 65535 && !ports.contains(static_cast<int>(port)))
                ports << static_cast<int>(port);
        }
    }
    return ports;
}

// True when anything in `proxies` still points at us: a loopback proxy on our ports or our
// PAC URL, whether enabled or not.
bool pointsAtUs(const QVariantMap& proxies, const QList<int>& ports) {
    for (const ProxyKeys& keys : manualProxyKeys())
        if (isOurProxy(proxies, keys, ports)) return true;
    return isOurPacUrl(proxies.value(ProxyKey::kProxyAutoConfigUrlString));
}

// Both absent counts as the same; values compare as property lists, whatever integer
// width each was read with. A value too large to be written is not known to be the same:
// it counts as changed.
bool sameEntry(const QVariantMap& a, const QVariantMap& b, const QString& key) {
    const bool inA = a.contains(key);
    if (inA != b.contains(key)) return false;
    return !inA || PropertyList::sameXml(a.value(key), b.value(key)).value_or(false);
}

// True only when `a` and `b` are known to be the same settings; settings too large to be
// written as a property list are never taken as unchanged.
bool knownSame(const QVariant& a, const QVariant& b) { return PropertyList::sameXml(a, b).value_or(false); }

// The keys that together make one setting: a proxy is its flag, host and port; automatic
// configuration its flag and URL. Any other key is a setting of its own.
QStringList settingOf(const QString& key) {
    for (const ProxyKeys& keys : manualProxyKeys())
        if (key == keys.enable || key == keys.proxy || key == keys.port) return {keys.enable, keys.proxy, keys.port};
    if (key == ProxyKey::kProxyAutoConfigEnable || key == ProxyKey::kProxyAutoConfigUrlString)
        return {ProxyKey::kProxyAutoConfigEnable, ProxyKey::kProxyAutoConfigUrlString};
    return {key};
}

// Setting by setting: one that still holds what we applied goes back to what was saved;
// one the user changed since stays as the user left it. A dictionary inside (a desktop's
// own keys or lines) is decided the same way, key by key.
QVariantMap mergeEntries(const QVariantMap& now, const QVariantMap& applied, const QVariantMap& saved) {
    QStringList keys = now.keys() + applied.keys() + saved.keys();
    keys.removeDuplicates();
    QVariantMap out;
    for (const QString& key : keys) {
        const QVariant value = now.value(key);
        if (value.typeId() == QMetaType::QVariantMap && applied.value(key).typeId() == QMetaType::QVariantMap) {
            out.insert(key, mergeEntries(value.toMap(), applied.value(key).toMap(), saved.value(key).toMap()));
            continue;
        }
        bool unchanged = true;
        for (const QString& part : settingOf(key)) unchanged = unchanged && sameEntry(now, applied, part);
        const QVariantMap& from = unchanged ? saved : now;
        if (from.contains(key)) out.insert(key, from.value(key));
    }
    return out;
}

// Our proxies that are left in `proxies` go back to what was saved for them, kind by kind.
void putBackOurProxies(QVariantMap& proxies, const QVariantMap& saved, const QList<int>& ports) {
    auto takeSaved = [&](const QString& key) {
        if (saved.contains(key))
            proxies.insert(key, saved.value(key));
        else
            proxies.remove(key);
    };
    for (const ProxyKeys& keys : manualProxyKeys()) {
        if (!isOurProxy(proxies, keys, ports)) continue;
        for (const QString& key : {keys.enable, keys.proxy, keys.port}) takeSaved(key);
    }
    if (isOurPacUrl(proxies.value(ProxyKey::kProxyAutoConfigUrlString))) {
        takeSaved(ProxyKey::kProxyAutoConfigUrlString);
        takeSaved(ProxyKey::kProxyAutoConfigEnable);
    }
}

// The exceptions the user has after a switch back: those saved before ours were applied,
// less those the user took out of the list while ours were applied, and with those the user
// put in, as the user has them. An exception that only our settings brought stays nowhere.
// Only the short lists (what was saved, what was applied) are tables: a long list of the
// user's is read through once.
QStringList usersExceptions(const QStringList& now, const QStringList& applied, const QStringList& saved) {
    const QSet<QString> inApplied(applied.cbegin(), applied.cend());
    // Saved and applied, and no longer in the list: the user took them out.
    QSet<QString> takenOut;
    for (const QString& host : saved)
        if (inApplied.contains(host)) takenOut.insert(host);
    for (qsizetype i = 0; !takenOut.isEmpty() && i < now.size(); ++i) takenOut.remove(now.at(i));
    QStringList out;
    QSet<QString> fromSaved;
    for (const QString& host : saved) {
        if (takenOut.contains(host) || fromSaved.contains(host)) continue;
        fromSaved.insert(host);
        out << host;
    }
    for (const QString& host : now)
        if (!inApplied.contains(host) && !fromSaved.contains(host)) out << host;
    return out;
}

// The user's settings of one service, from what it holds now and what was saved before our
// proxies were applied: what we applied and the user left alone goes back, what the user
// changed while ours were applied stays, and nothing of ours is left. The exceptions are
// one list the user edits entry by entry: see usersExceptions().
QVariantMap usersProxies(const QString& serviceId, const QVariantMap& now, const QVariantMap& saved,
                         const ProxyRecord& record, const QList<int>& ports, const ProxySettingsStore& store) {
    QVariantMap out;
    const QVariant applied = record.applied.value(serviceId);
    if (applied.typeId() == QMetaType::QVariantMap) {
        out = mergeEntries(now, applied.toMap(), saved);
        const QStringList savedList = store.exceptionsIn(serviceId, saved);
        const QStringList users = usersExceptions(store.exceptionsIn(serviceId, now),
                                                  store.exceptionsIn(serviceId, applied.toMap()), savedList);
        // A list that comes back as it was saved comes back in the very form it was saved in.
        out = users == savedList
                  ? store.withExceptionsOf(serviceId, out, saved)
                  : store.withExceptionsOf(serviceId, out, {{ProxyKey::kExceptionsList, QVariant(users).toList()}});
    } else {
        out = isOurProxies(now, ports) ? saved : now;
    }
    putBackOurProxies(out, saved, ports);
    // A desktop that keeps its own lines writes those, not the keys above: when they still
    // point at us, the saved settings go back whole.
    if (pointsAtUs(store.proxiesAsWritten(serviceId, out), ports)) out = saved;
    return out;
}

// The texts of a list, when it holds texts only.
std::optional<QStringList> textsOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) return std::nullopt;
    QStringList texts;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        texts << item.toString();
    }
    return texts;
}

// The entries of `list` that `other` does not hold, in their order. A list edited a few
// entries at a time shares its beginning and its end with the list before: those entries are
// in both, and only the ones between are looked up, so that a long list costs no table of
// all its entries.
QVariantList entriesNotIn(const QStringList& list, const QStringList& other) {
    const qsizetype both = std::min(list.size(), other.size());
    qsizetype head = 0;
    while (head < both && list.at(head) == other.at(head)) ++head;
    qsizetype tail = 0;
    while (tail < both - head && list.at(list.size() - 1 - tail) == other.at(other.size() - 1 - tail)) ++tail;
    const QSet<QString> between(other.cbegin() + head, other.cend() - tail);
    QSet<QString> missing;
    for (qsizetype i = head; i < list.size() - tail; ++i)
        if (!between.contains(list.at(i))) missing.insert(list.at(i));
    // What is not between may still be in the shared beginning or end, in `other` elsewhere.
    auto found = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to && !missing.isEmpty(); ++i) missing.remove(other.at(i));
    };
    found(0, head);
    found(other.size() - tail, other.size());
    QVariantList out;
    for (qsizetype i = head; !missing.isEmpty() && i < list.size() - tail; ++i)
        if (missing.contains(list.at(i))) out << list.at(i);
    return out;
}

// What writing `target` over `now` changes, key by key, as the journal holds it: a
// dictionary by the keys it changes inside, a list by the entries it puts in ("Added") and
// takes out ("Removed"), a key it takes away as "Reset", any other value as what it
// becomes ("To"). What stays as it is is not there: a long list of the user's that a
// switch leaves alone costs the journal nothing.
QVariantMap changesTo(const QVariantMap& now, const QVariantMap& target) {
    QStringList keys = now.keys() + target.keys();
    keys.removeDuplicates();
    QVariantMap out;
    for (const QString& key : keys) {
        if (!target.contains(key)) {
            out.insert(key, QVariantMap{{QStringLiteral("Reset"), true}});
            continue;
        }
        const QVariant to = target.value(key);
        const QVariant from = now.value(key);
        if (from.typeId() == QMetaType::QVariantMap && to.typeId() == QMetaType::QVariantMap) {
            const QVariantMap inner = changesTo(from.toMap(), to.toMap());
            if (!inner.isEmpty()) out.insert(key, inner);
            continue;
        }
        const std::optional<QStringList> toList = textsOf(to);
        if (toList) {
            const std::optional<QStringList> fromTexts = textsOf(from);
            const QStringList fromList = fromTexts.value_or(QStringList());
            if (now.contains(key) && fromTexts && fromList == *toList) continue;
            out.insert(key, QVariantMap{{QStringLiteral("Added"), entriesNotIn(*toList, fromList)},
                                        {QStringLiteral("Removed"), entriesNotIn(fromList, *toList)}});
            continue;
        }
        if (now.contains(key) && knownSame(from, to)) continue;
        out.insert(key, QVariantMap{{QStringLiteral("To"), to}});
    }
    return out;
}

// The journal of a switch that writes `target` (service id -> Proxies) over `services`.
QVariantMap journalOf(const QVariantMap& services, const QVariantMap& target) {
    QVariantMap journal;
    for (auto it = target.cbegin(); it != target.cend(); ++it)
        journal.insert(it.key(), changesTo(currentProxies(services.value(it.key())), it->toMap()));
    return journal;
}

// True when `proxies` enable a loopback HTTP, HTTPS or SOCKS proxy on a port that one of
// ours could be on.
bool enablesLoopbackProxy(const QVariantMap& proxies) {
    for (const ProxyKeys& keys : manualProxyKeys()) {
        if (!proxyFlagIsOn(proxies.value(keys.enable))) continue;
        const QVariant host = proxies.value(keys.proxy);
        bool ok = false;
        const qint64 port = proxies.value(keys.port).toLongLong(&ok);
        if (host.typeId() == QMetaType::QString && isLoopbackHost(host.toString()) && ok && port > 1024 &&
            port <= 65535)
            return true;
    }
    return false;
}

// What `backup` saved for service `serviceId`; none when it holds nothing for it or cannot be
// used.
std::optional<QVariantMap> savedProxies(const ProxyBackupRead& backup, const QString& serviceId) {
    if (backup.state != ProxyBackupRead::State::Usable) return std::nullopt;
    return proxiesFromBackup(backup.services, serviceId);
}

// Whether settings that this run cannot read may hold our proxies: the record says they were
// applied or being switched there, or the record itself cannot be read.
bool mayHoldOurs(const QString& serviceId, const ProxyRecord& record) {
    return record.damaged || record.applied.contains(serviceId) ||
           (record.pending && record.pending->proxies.contains(serviceId));
}

// The services as a backup saves them, over the backup `previous` read before.
QVariantMap servicesToBackUp(const QVariantMap& services, const ProxyBackupRead& previous, const ProxyRecord& record,
                             const QList<int>& ports, const ProxySettingsStore& store) {
    QVariantMap backup = services;
    for (auto it = backup.begin(); it != backup.end(); ++it) {
        if (!isTakenService(*it)) continue;
        // Our own proxies are never what the user wants back: what was saved before stands
        // for them, so that connecting twice in a row does not lose the user's settings;
        // what the user changed while they were applied is the user's.
        const QVariantMap now = currentProxies(*it);
        const std::optional<QVariantMap> saved = savedProxies(previous, it.key());
        const QVariantMap users = usersProxies(it.key(), now, saved.value_or(QVariantMap()), record, ports, store);
        if (knownSame(users, now)) continue;
        QVariantMap service = it->toMap();
        if (users.isEmpty() && !saved)
            service.remove(NetworkServiceKey::kProxies);
        else
            service.insert(NetworkServiceKey::kProxies, users);
        *it = service;
    }
    // What was saved for settings this run cannot open, where ours may be, is what a later
    // run there gives back.
    if (previous.state == ProxyBackupRead::State::Usable)
        for (auto it = previous.services.cbegin(); it != previous.services.cend(); ++it)
            if (!services.contains(it.key()) && mayHoldOurs(it.key(), record)) backup.insert(it.key(), *it);
    return backup;
}

int writeBackup(const QVariantMap& backup) {
    QString problem;
    if (!writeProxyBackup(proxyBackupPlistPath, backup, &problem)) {
        nslog(QStringLiteral("cannot write the proxy backup ") + proxyBackupPlistPath +
              (problem.isEmpty() ? QString() : QStringLiteral(": ") + problem));
        return kExitBackupWriteFailed;
    }
    return kExitOk;
}

// A backup that cannot be read (`previous`, as read before) is moved aside before a new one
// is written: the only copy of the user's settings may be in it, unreadable for now (its
// mode) or for good.
int setDamagedBackupAside(const ProxyBackupRead& previous) {
    if (previous.state == ProxyBackupRead::State::Damaged) {
        // It goes aside whole, for the user to take back, never under a new one.
        QString aside;
        if (!moveDamagedBackupAside(proxyBackupPlistPath, &aside)) {
            nslog(QStringLiteral("the proxy backup ") + proxyBackupPlistPath + QStringLiteral(" cannot be read (") +
                  previous.problem + QStringLiteral(") nor moved aside; it is left as it is and nothing is switched"));
            return kExitBackupUnreadable;
        }
        nslog(QStringLiteral("the proxy backup could not be read (") + previous.problem +
              QStringLiteral("); it is kept as ") + aside);
    }
    return kExitOk;
}

int saveBackup(const QVariantMap& services, const ProxyBackupRead& previous, const ProxyRecord& record,
               const QList<int>& ports, const ProxySettingsStore& store) {
    if (record.pending) {
        // The settings may be half ours and half the user's: the backup taken before that
        // switch is the one to keep. The next switch replaces the mixture.
        nslog(QStringLiteral("an interrupted switch to ") + record.pending->mode +
              QStringLiteral(" is on record; the proxy backup is kept as it is"));
        return kExitOk;
    }
    if (const int aside = setDamagedBackupAside(previous); aside != kExitOk) return aside;
    return writeBackup(servicesToBackUp(services, previous, record, ports, store));
}

// Whether a restore right after a switch to `target` could record what it does. Before it
// touches the store it writes the record with both what the switch applied (as the store
// reads it back) and the user's settings it puts back; a switch whose restore could not
// write that would leave our proxies set for good. `backup` is the backup the restore
// will read.
bool undoCanBeRecorded(const QVariantMap& target, const ProxyBackupRead& backup, const ProxySettingsStore& store,
                       QString* problem) {
    ProxyRecord after;
    after.known = true;
    for (auto it = target.cbegin(); it != target.cend(); ++it)
        after.applied.insert(it.key(), store.proxiesAsWritten(it.key(), it->toMap()));
    // The restore is given no ports: ours are those the record names.
    const QList<int> ports = appliedPorts(after, {});
    QVariantMap undo;
    for (auto it = after.applied.cbegin(); it != after.applied.cend(); ++it) {
        const std::optional<QVariantMap> saved = savedProxies(backup, it.key());
        const QVariantMap now = it->toMap();
        const QVariantMap users = usersProxies(it.key(), now, saved.value_or(QVariantMap()), after, ports, store);
        if (!knownSame(users, now)) undo.insert(it.key(), changesTo(now, users));
    }
    after.pending = ProxyRecord::Switch{proxyModeName(ProxyMode::Restore), undo};
    return proxyRecordFits(after, problem);
}

// True when the user changed some of what this tool applied to the service since (an
// exception added, a host or a PAC address set beside our proxies): what was changed is the
// user's, and is what a restore gives back for it.
bool changedSinceApplied(const QString& serviceId, const QVariant& service, const ProxyRecord& record) {
    const QVariant applied = record.applied.value(serviceId);
    return applied.typeId() == QMetaType::QVariantMap && !knownSame(currentProxies(service), applied);
}

// True when some service that a switch takes holds settings of the user's that the switch is
// about to overwrite: settings that are not ours, or ours with some of them changed by the
// user since they were applied.
bool takesOverUserSettings(const QVariantMap& services, const ProxyRecord& record, const QList<int>& ports) {
    for (auto it = services.cbegin(); it != services.cend(); ++it)
        if (isTakenService(*it) &&
            (!isOurs(it.key(), *it, record, ports) || changedSinceApplied(it.key(), *it, record)))
            return true;
    return false;
}

// The record once the services it names, other than `kept`, hold what a run left there:
// what is on record for `kept` (settings this run could not read) stays for the next one.
ProxyRecord recordKeeping(const ProxyRecord& record, const QStringList& kept) {
    ProxyRecord out;
    out.known = true;
    QVariantMap pending;
    for (const QString& id : kept) {
        if (record.applied.contains(id)) out.applied.insert(id, record.applied.value(id));
        if (record.pending && record.pending->proxies.contains(id))
            pending.insert(id, record.pending->proxies.value(id));
    }
    if (!pending.isEmpty()) out.pending = ProxyRecord::Switch{record.pending->mode, pending};
    return out;
}

bool sameRecord(const ProxyRecord& a, const ProxyRecord& b) {
    if (a.known != b.known || a.damaged != b.damaged || a.pending.has_value() != b.pending.has_value()) return false;
    return knownSame(a.applied, b.applied) &&
           (!a.pending || knownSame(QVariantMap{{a.pending->mode, a.pending->proxies}},
                                    QVariantMap{{b.pending->mode, b.pending->proxies}}));
}

}  // namespace

std::optional<int> usableProxyPort(const QString& text) {
    const std::optional<std::uint16_t> port =
        parsePort(std::u16string_view(QStringView(text).utf16(), static_cast<std::size_t>(text.size())));
    // Ports below 1025 are never our proxies.
    if (!port || *port < 1025) return std::nullopt;
    return *port;
}

bool isOurProxies(const QVariantMap& proxies, const QList<int>& ports) {
    bool anyEnabled = false;
    for (auto it = proxies.cbegin(); it != proxies.cend(); ++it) {
        if (!it.key().endsWith(QLatin1String("Enable")) || !proxyFlagIsOn(it.value())) continue;
        anyEnabled = true;
        const QString& key = it.key();
        bool ours = false;
        if (key == ProxyKey::kProxyAutoConfigEnable)
            ours = isOurPacUrl(proxies.value(ProxyKey::kProxyAutoConfigUrlString));
        for (const ProxyKeys& keys : manualProxyKeys())
            if (key == keys.enable) ours = isOurProxy(proxies, keys, ports);
        if (!ours) return false;
    }
    return anyEnabled;
}

QVariantMap globalProxies(const QString& httpPort, const QString& socksPort) {
    QVariantMap proxies;
    if (const std::optional<int> socks = usableProxyPort(socksPort)) {
        proxies.insert(ProxyKey::kSocksEnable, qint64(1));
        proxies.insert(ProxyKey::kSocksProxy, kLoopback);
        proxies.insert(ProxyKey::kSocksPort, qint64(*socks));
        proxies.insert(ProxyKey::kExcludeSimpleHostnames, qint64(1));
    }
    if (const std::optional<int> http = usableProxyPort(httpPort)) {
        proxies.insert(ProxyKey::kHttpEnable, qint64(1));
        proxies.insert(ProxyKey::kHttpProxy, kLoopback);
        proxies.insert(ProxyKey::kHttpPort, qint64(*http));
        // HTTPS goes through the HTTP inbound too: the core has no HTTPS one.
        proxies.insert(ProxyKey::kHttpsEnable, qint64(1));
        proxies.insert(ProxyKey::kHttpsProxy, kLoopback);
        proxies.insert(ProxyKey::kHttpsPort, qint64(*http));
        proxies.insert(ProxyKey::kExcludeSimpleHostnames, qint64(1));
    }
    return proxies;
}

int applyProxySettings(ProxyMode mode, const QString& pacUrl, const QString& httpPort, const QString& socksPort) {
    ProxyRunLock lock(proxyBackupPlistPath);
    QString problem;
    if (!lock.acquire(kLockTimeoutMs, &problem)) {
        nslog(problem);
        return kExitBusy;
    }

    const bool toOurs = mode == ProxyMode::Global || mode == ProxyMode::Pac;
    // Off, manual and restore only give settings back: what can be read is given back, even
    // when some desktop's settings cannot be.
    const bool givesBack = !toOurs && mode != ProxyMode::Backup;
    std::unique_ptr<ProxySettingsStore> store = makeProxySettingsStore();
    if (!(givesBack ? store->openReadable(&problem) : store->open(&problem))) {
        nslog(QStringLiteral("proxy settings unavailable: ") + problem);
        return kExitStoreUnavailable;
    }
    const QVariantMap services = store->networkServices();
    if (services.isEmpty()) {
        nslog(QStringLiteral("proxy settings unavailable: no network services"));
        return kExitStoreUnavailable;
    }

    ProxyRecord record = readProxyRecord(proxyRecordPlistPath);
    // Settings that are there but cannot be read stay as they are. Where nothing of ours was
    // ever applied they are the user's own and nothing is missed; where ours may be, they
    // stay on record for the next run, and this one is not done.
    QStringList unreadOurs;
    QStringList unreadOursWhy;
    const QMap<QString, QString> unread = store->unreadServices();
    for (auto it = unread.cbegin(); it != unread.cend(); ++it) {
        if (mayHoldOurs(it.key(), record)) {
            unreadOurs << it.key();
            unreadOursWhy << *it;
        } else {
            nslog(QStringLiteral("proxy settings left as they are: ") + *it +
                  QStringLiteral("; nothing of ours was applied there"));
        }
    }
    // Settings on record that this run cannot open at all (a desktop of another session, a
    // kioslaverc gone for now) may still hold ours: what is on record for them stays for a
    // later run that can open them.
    QStringList unseen;
    {
        QStringList onRecord = record.applied.keys();
        if (record.pending) onRecord += record.pending->proxies.keys();
        onRecord.removeDuplicates();
        for (const QString& id : onRecord)
            if (!services.contains(id) && !unreadOurs.contains(id)) unseen << id;
        if (!unseen.isEmpty())
            nslog(QStringLiteral("proxy settings not opened in this run: ") + unseen.join(QStringLiteral(", ")) +
                  QStringLiteral("; what is on record for them is kept for a later run"));
    }
    QString settingsUnreadable;
    const QList<int> ports = appliedPorts(record, ourPorts(httpPort, socksPort, record, &settingsUnreadable));
    // Read once for the whole run, which holds the run lock: nothing else changes it meanwhile.
    const ProxyBackupRead stored = readProxyBackup(proxyBackupPlistPath);
    if (mode == ProxyMode::Backup) return saveBackup(services, stored, record, ports, *store);

    // The application backs up only before some of its modes: whatever it did before,
    // settings that are not ours, and those of ours the user changed since, are saved before
    // they are overwritten, so that a later restore gives them back. Nothing is switched
    // when they cannot be saved.
    std::optional<QVariantMap> backupFirst;
    if (toOurs && !record.pending && takesOverUserSettings(services, record, ports))
        backupFirst = servicesToBackUp(services, stored, record, ports, *store);
    QVariantMap shared;
    ProxyBackupRead backup;
    if (mode == ProxyMode::Global) {
        shared = globalProxies(httpPort, socksPort);
    } else if (mode == ProxyMode::Pac) {
        shared.insert(ProxyKey::kProxyAutoConfigUrlString, pacUrl);
        shared.insert(ProxyKey::kProxyAutoConfigEnable, qint64(1));
    } else {
        backup = stored;
        if (backup.state == ProxyBackupRead::State::Damaged)
            nslog(QStringLiteral("proxy backup not used: ") + backup.problem);
    }

    // Service id -> the Proxies dictionary it gets.
    QVariantMap target;
    // Taken services left with loopback proxies that neither the record nor the ports say
    // are ours or the user's.
    QStringList inDoubt;
    for (auto it = services.cbegin(); it != services.cend(); ++it) {
        if (!isTakenService(*it)) continue;
        if (toOurs) {
            target.insert(it.key(), shared);
            continue;
        }
        const std::optional<QVariantMap> saved = savedProxies(backup, it.key());
        // Nothing saved to put back: cleared rather than left pointing at our ports.
        if (record.pending && record.pending->proxies.contains(it.key())) {
            // What is left of a switch that was cut short is no one's choice.
            target.insert(it.key(), saved.value_or(QVariantMap()));
            continue;
        }
        // Only what is still ours is put back: settings that the user made since (after a
        // restore, or while connected, entry by entry) are theirs and stay as they are.
        const QVariantMap now = currentProxies(*it);
        const QVariantMap users = usersProxies(it.key(), now, saved.value_or(QVariantMap()), record, ports, *store);
        if (!knownSame(users, now)) target.insert(it.key(), users);
        if (!settingsUnreadable.isEmpty() && enablesLoopbackProxy(users)) inDoubt << it.key();
    }

    if (toOurs) {
        // Nothing is written, not even the backup, for a switch that could not be undone.
        ProxyBackupRead restored = stored;
        if (backupFirst) {
            restored.state = ProxyBackupRead::State::Usable;
            restored.services = *backupFirst;
        }
        QString tooLarge;
        if (!undoCanBeRecorded(target, restored, *store, &tooLarge)) {
            nslog(QStringLiteral("no switch to ") + proxyModeName(mode) +
                  QStringLiteral(": a restore could not record it: ") + tooLarge);
            return kExitBackupWriteFailed;
        }
        if (backupFirst) {
            if (const int aside = setDamagedBackupAside(stored); aside != kExitOk) return aside;
            const int saved = writeBackup(*backupFirst);
            if (saved != kExitOk) return saved;
        }
    }

    // With nothing of ours to give back nothing needs writing: the store stays as the user
    // has it, and the run is done whether or not this tool's own files can be written.
    const bool nothingToWrite = givesBack && target.isEmpty();
    // Services whose exceptions stay as they are because the way back's journal could not
    // hold the change of so long a list.
    QStringList listsLeft;
    QString tooLong;
    if (!nothingToWrite) {
        // The switch is on record before the store is touched, so that a run killed half-way
        // is known to the next one.
        record.pending = ProxyRecord::Switch{proxyModeName(mode), journalOf(services, target)};
        if (givesBack && !proxyRecordFits(record, &tooLong)) {
            // Our proxies go all the same: the exceptions are left as the user has them now,
            // the only change too large to be on record.
            for (auto it = target.begin(); it != target.end(); ++it) {
                const QVariantMap now = currentProxies(services.value(it.key()));
                const QVariantMap kept = store->withExceptionsOf(it.key(), it->toMap(), now);
                if (store->exceptionsIn(it.key(), kept) != store->exceptionsIn(it.key(), it->toMap()))
                    listsLeft << it.key();
                *it = kept;
            }
            record.pending->proxies = journalOf(services, target);
        }
        if (!writeProxyRecord(proxyRecordPlistPath, record, &problem)) {
            nslog(QStringLiteral("cannot write the record of applied proxies: ") + problem);
            return kExitBackupWriteFailed;
        }

        bool allWritten = true;
        for (auto it = target.cbegin(); it != target.cend(); ++it)
            if (!store->setProxies(it.key(), it->toMap())) allWritten = false;
        const bool committed = store->commitChanges();
        const bool applied = store->applyChanges();
        store->synchronize();
        print(QStringLiteral("after SCPreferencesCommitChanges: commitRet = ") + boolText(committed) +
              QStringLiteral(", applyRet = ") + boolText(applied));
        if (!allWritten) nslog(QStringLiteral("some proxy settings could not be written"));
        // The last line on standard error says why the run failed: the application shows it.
        if (!committed)
            nslog(QStringLiteral("the new proxy settings could not be stored"));
        else if (!applied)
            nslog(QStringLiteral("the new proxy settings were stored but could not be made active"));
        // The journal stays: what the store holds now is not known.
        if (!allWritten || !committed || !applied) return kExitCommitFailed;
    }

    // What our proxies look like when read back is what later runs compare with; what is on
    // record for settings this run could not read stays for the next.
    const ProxyRecord before = record;
    record = recordKeeping(record, unreadOurs + unseen);
    // A record that could not be read said nothing of where ours are: settings that could
    // not be read either stay on record as applied with nothing known of what, so that later
    // runs still know ours there by their ports.
    if (before.damaged)
        for (const QString& id : unreadOurs)
            if (!record.applied.contains(id)) record.applied.insert(id, QVariantMap());
    if (toOurs) {
        const QVariantMap now = store->networkServices();
        for (auto it = target.cbegin(); it != target.cend(); ++it)
            record.applied.insert(it.key(), currentProxies(now.value(it.key())));
    }
    // Without any record, none is started for a run that changed nothing.
    const bool changed = (before.known || before.damaged || !nothingToWrite) && !sameRecord(before, record);
    if (changed && !writeProxyRecord(proxyRecordPlistPath, record, &problem)) {
        if (toOurs) {
            nslog(QStringLiteral("cannot write the record of applied proxies: ") + problem);
            return kExitBackupWriteFailed;
        }
        // Nothing of ours is left that could be read: what the record still says is put back
        // again by the next run, which finds the user's settings already there.
        nslog(QStringLiteral("the record of applied proxies was not brought up to date: ") + problem);
    }
    if (!unreadOurs.isEmpty()) {
        nslog(unreadOursWhy.join(QStringLiteral("; ")) +
              QStringLiteral("; the proxies applied there are left as they are, the rest was given back"));
        return kExitStoreUnavailable;
    }
    if (!listsLeft.isEmpty()) {
        // The reason without its own "left as they are", which this line says of the lists.
        nslog(QStringLiteral("our proxies were taken off, but the exceptions of ") +
              listsLeft.join(QStringLiteral(", ")) +
              QStringLiteral(" are left as they are: a copy of their change cannot be kept (") +
              tooLong.section(QStringLiteral("; "), 0, 0) + u')');
        return kExitBackupWriteFailed;
    }
    // Our proxies were taken off, but the user's own settings could not be put in their place.
    if (backup.state == ProxyBackupRead::State::Damaged && !target.isEmpty()) return kExitBackupUnreadable;
    if (!inDoubt.isEmpty()) {
        // Without the record, our proxies are known by the application's ports, and those
        // cannot be read: a proxy of ours on other ports would be left as if it were the
        // user's. Left alone rather than guessed at, and the run does not count as done.
        nslog(QStringLiteral("the application's settings cannot be read (") + settingsUnreadable +
              QStringLiteral("); loopback proxies that may be ours are left on ") + inDoubt.join(QStringLiteral(", ")));
        return kExitPortsUnknown;
    }
    return kExitOk;
}
