#include "Quorrin/runtime/PingSpeed.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/Settings.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Log.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

namespace {

bool gInPing = false;

// Replies are stored in batches: a sweep of thousands of profiles answers within a few
// milliseconds, and storing each reply with its own menu rebuild kept the main thread
// busy for seconds. The first reply of a batch waits kBatchDelay for the others; one
// batch works at most kBatchBudget at a time, then lets the event loop run. The timers of
// the starting, of the storing and of the echo service's hand-over of replies can fall due
// together and then run in one turn of the event loop, one after the other: each keeps to
// a few milliseconds, so that the turn stays short on a machine busy enough to stretch it
// threefold.
constexpr int kBatchDelayMs = 100;
constexpr qint64 kBatchBudgetMs = 8;
// The rest of a batch goes on from a timer, not a posted call: posted calls made while
// the posted ones run are run in the same turn, and the event loop would never get back.
constexpr int kNextSliceMs = 1;
// Every started pinger reports once, at the latest when its echo times out. Should one never
// report, the sweep still ends this long after its last pinger started.
constexpr std::chrono::milliseconds kAnswerMargin{5000};

struct PendingSpeeds {
    QHash<QString, QString> byName;  // profile name -> latency text; a later reply wins
    bool scheduled = false;
    bool storedSinceRebuild = false;  // the menu shows a batch once all its slices are stored
};

PendingSpeeds& pendingSpeeds() {
    static PendingSpeeds pending;
    return pending;
}

PingMenuHooks& menuHooks() {
    static PingMenuHooks hooks;
    return hooks;
}

// Hooks are copied before the call: one may install other hooks while it runs.
std::optional<QString> pingItemTitle() {
    const auto hook = menuHooks().pingItemTitle;
    return hook ? hook() : std::nullopt;
}

void setPingItemTitle(const QString& title) {
    if (const auto hook = menuHooks().setPingItemTitle) hook(title);
}

void rebuildServerMenu() {
    if (const auto hook = menuHooks().rebuildServerMenu) hook();
}

void reloadProfileTable() {
    if (const auto hook = menuHooks().reloadProfileTable) hook();
}

QString testingTitle() {
    const bool fastest = settingBool(SettingsKey::autoSelectFastestServer);
    const bool english = QLocale::languageToCode(QLocale().language()) == QLatin1String("en");
    if (fastest)
        return english ? QStringLiteral("Ping Speed - In Testing(Choose fastest server)")
                       : QStringLiteral("Ping Speed - 测试中(选择最快服务器)");
    return english ? QStringLiteral("Ping Speed - In Testing ") : QStringLiteral("Ping Speed - 测试中");
}

bool isHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Whether the text can stand as a URL: not empty, only the characters a URL may hold, and
// every "%" starting an escape of two hex digits. What fails here cannot be a host name.
bool formsUrl(const QString& text) {
    if (text.isEmpty()) return false;
    static const QString allowed = QStringLiteral("-._~:/?#[]@!$&'()*+,;=");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
            continue;
        }
        const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!letterOrDigit && !allowed.contains(c)) return false;
    }
    return true;
}

void storePendingSpeeds(bool rebuildMenu = true);

void schedulePendingSpeeds(int delayMs) {
    PendingSpeeds& pending = pendingSpeeds();
    if (pending.scheduled) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        storePendingSpeeds();
        return;
    }
    pending.scheduled = true;
    QTimer::singleShot(delayMs, app, [] {
        pendingSpeeds().scheduled = false;
        storePendingSpeeds();
    });
}

// Stores the waiting speeds, by name, read back from storage so that only the speed
// changes: a profile may have been edited, or removed, since the sweep read the list.
void storePendingSpeeds(bool rebuildMenu) {
    PendingSpeeds& pending = pendingSpeeds();
    if (pending.byName.isEmpty()) return;
    // The budget counts the listing too: several of these steps and the echo deliveries may
    // run in one turn of the event loop.
    QElapsedTimer budget;
    budget.start();
    QHash<QString, V2rayItem*> listed;
    const V2rayServer::ProfileList& profiles = V2rayServer::profiles();
    listed.reserve(static_cast<qsizetype>(profiles.size()));
    for (const std::shared_ptr<V2rayItem>& profile : profiles) listed.insert(profile->name, profile.get());
    for (auto it = pending.byName.begin(); it != pending.byName.end() && budget.elapsed() < kBatchBudgetMs;) {
        UserDefaults& defaults = UserDefaults::standard();
        const std::optional<QByteArray> before = defaults.data(it.key());
        if (const std::shared_ptr<V2rayItem> item = V2rayItem::loadByName(it.key())) {
            item->speed = it.value();
            const QByteArray after = item->archivedData();
            defaults.set(item->name, after);
            if (V2rayItem* shown = listed.value(it.key())) {
                shown->speed = it.value();
                // A listed profile that reads its text from the replaced archive reads it from
                // the new one, which holds the same text: the old bytes are not kept for it.
                if (before && shown->readsFrom(*before)) shown->keepArchive(after);
            }
            pending.storedSinceRebuild = true;
        }
        it = pending.byName.erase(it);
    }
    if (!pending.byName.isEmpty()) {
        schedulePendingSpeeds(kNextSliceMs);
        return;
    }
    if (std::exchange(pending.storedSinceRebuild, false) && rebuildMenu) rebuildServerMenu();
}

// Runs `work` on the main thread, after what was posted before it.
void postToMainThread(std::function<void()> work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

nlohmann::ordered_json pingItem::toJson() const {
    return {{"name", name.toStdString()}, {"host", host.toStdString()}, {"ping", ping.toStdString()}};
}

std::optional<pingItem> pingItem::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto text = [&value](const char* key) -> std::optional<QString> {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    };
    const auto name = text("name");
    const auto host = text("host");
    const auto ping = text("ping");
    if (!name || !host || !ping) return std::nullopt;
    return pingItem{*name, *host, *ping};
}

PingSpeed::~PingSpeed() {
    if (lookups_.joinable()) lookups_.join();
}

void PingSpeed::setMenuHooks(PingMenuHooks hooks) { menuHooks() = std::move(hooks); }

void PingSpeed::pingSpeed() { std::make_shared<PingSpeed>()->pingAllServers(); }

bool PingSpeed::inPing() { return gInPing; }

QString PingSpeed::latencyText(double seconds) { return QString::asprintf("%.2fms", seconds * 1000); }

void PingSpeed::pingAllServers() {
    print(QStringLiteral("ping start"));
    if (gInPing) {
        print(QStringLiteral("ping inPing"));
        return;
    }
    gInPing = true;
    pingServers.clear();
    self_ = shared_from_this();

    const std::optional<QString> current = pingItemTitle();
    const QString savedTitle = current.value_or(QStringLiteral("Ping Speed..."));
    if (current) setPingItemTitle(testingTitle());

    // The list belongs to the main thread, so the profiles are copied here (their texts and
    // archives shared, not copied). Decoding each configuration for its host, most of a
    // second over ten thousand profiles, and the name lookups, which may block for long,
    // happen on the sweep's own thread.
    std::vector<Candidate> candidates;
    candidates.reserve(V2rayServer::profiles().size());
    for (const std::shared_ptr<V2rayItem>& profile : V2rayServer::profiles()) {
        if (profile->isValid) candidates.push_back(*profile);
    }
    service_ = PingService::create();
    startServerPingers(savedTitle, std::move(candidates));
}

// The hosts the lookup thread resolved, waiting for the main thread to start their pingers.
struct PingSpeed::ResolvedHosts {
    struct Host {
        QString name;
        QString host;
        QString address;
    };
    std::mutex mutex;
    std::deque<Host> hosts;
    bool lookupsDone = false;
    bool drainPosted = false;  // a drain is on its way to the main thread
};

void PingSpeed::startServerPingers(const QString& savedTitle, std::vector<Candidate> candidates) {
    resolved_ = std::make_shared<ResolvedHosts>();
    // The thread holds the service, the queue and a weak reference to the sweep; the sweep
    // itself is only ever touched, and let go, on the main thread. It posts one drain for
    // whatever it resolves while the main thread is busy: thousands of hosts are not
    // thousands of events.
    lookups_ = std::thread([service = service_, resolved = resolved_, sweep = weak_from_this(), savedTitle,
                            candidates = std::move(candidates)] {
        const auto post = [&](ResolvedHosts::Host* host, bool last) {
            std::lock_guard lock(resolved->mutex);
            if (host) resolved->hosts.push_back(std::move(*host));
            if (last) resolved->lookupsDone = true;
            if (std::exchange(resolved->drainPosted, true)) return;
            postToMainThread([sweep, savedTitle] {
                if (const auto alive = sweep.lock()) alive->startResolvedPingers(savedTitle);
            });
        };
        for (const Candidate& candidate : candidates) {
            const QString host = pingHostOfJson(candidate.json());
            if (!formsUrl(host)) {
                print(QStringLiteral("not host ") + host);
                continue;
            }
            const std::optional<QString> address = service->lookupIPv4(host);
            if (!address) continue;  // does not resolve: skipped without a word
            ResolvedHosts::Host resolvedHost{candidate.name, host, *address};
            post(&resolvedHost, false);
        }
        post(nullptr, true);
    });
}

// Starts the pingers of the resolved hosts, a slice at a time so the event loop keeps
// running; once the lookups are over and every pinger has started, the sweep finishes.
void PingSpeed::startResolvedPingers(const QString& savedTitle) {
    QElapsedTimer budget;
    budget.start();
    for (;;) {
        std::optional<ResolvedHosts::Host> next;
        bool finished = false;
        {
            std::lock_guard lock(resolved_->mutex);
            if (!resolved_->hosts.empty()) {
                next = std::move(resolved_->hosts.front());
                resolved_->hosts.pop_front();
            } else {
                finished = resolved_->lookupsDone;
                resolved_->drainPosted = finished;  // else the thread posts the next drain
            }
        }
        if (!next) {
            if (finished) {
                allStarted_ = true;
                // A pinger that never reports must not keep the sweep open for good.
                QTimer::singleShot(PingerSettings{}.timeout + kAnswerMargin, QCoreApplication::instance(),
                                   [sweep = weak_from_this(), savedTitle] {
                                       if (const auto alive = sweep.lock()) {
                                           alive->waiting_ = 0;
                                           alive->storeThenFinish(savedTitle);
                                       }
                                   });
                if (waiting_ == 0) storeThenFinish(savedTitle);
            }
            return;
        }
        startPinger(savedTitle, next->name, next->host, next->address);
        if (budget.elapsed() >= kBatchBudgetMs) {
            QTimer::singleShot(kNextSliceMs, QCoreApplication::instance(), [sweep = weak_from_this(), savedTitle] {
                if (const auto alive = sweep.lock()) alive->startResolvedPingers(savedTitle);
            });
            return;
        }
    }
}

void PingSpeed::startPinger(const QString& savedTitle, const QString& name, const QString& host,
                            const QString& address) {
    const std::shared_ptr<Pinger> pinger = service_->makePinger(host, address, PingerSettings{});
    ++waiting_;
    pinger->setReplyHandler([host, name, savedTitle, weak = std::weak_ptr<Pinger>(pinger), sweep = weak_from_this(),
                             answered = false](const PingReply& reply) mutable {
        if (const std::shared_ptr<Pinger> alive = weak.lock()) recordProfilePing(reply, host, name, *alive);
        if (std::exchange(answered, true)) return;
        if (const auto running = sweep.lock()) running->pingerAnswered(savedTitle);
    });
    pinger->start();
}

void PingSpeed::pingerAnswered(const QString& savedTitle) {
    if (waiting_ > 0) --waiting_;
    if (allStarted_ && waiting_ == 0) storeThenFinish(savedTitle);
}

// The last answer is in: its speed and the others still waiting for their batch are stored,
// a slice at a time as ever, and then the sweep finishes, which rebuilds the menu once.
void PingSpeed::storeThenFinish(const QString& savedTitle) {
    if (!self_) return;  // finished already
    storePendingSpeeds(false);
    if (pendingSpeeds().byName.isEmpty()) {
        finishPingSweep(savedTitle);
        return;
    }
    QTimer::singleShot(kNextSliceMs, QCoreApplication::instance(), [sweep = weak_from_this(), savedTitle] {
        if (const auto alive = sweep.lock()) alive->storeThenFinish(savedTitle);
    });
}

void PingSpeed::recordProfilePing(const PingReply& reply, const QString& host, const QString& profileName,
                                  Pinger& pinger) {
    if (reply.error) print(QStringLiteral("ping error ") + host + u' ' + *reply.error);
    // A reply without a finite duration measured nothing (no ICMP socket, a send refused);
    // "0.00ms" or "nanms" would pass it off as a result.
    if (std::isfinite(reply.duration)) {
        pendingSpeeds().byName.insert(profileName, latencyText(reply.duration));
        schedulePendingSpeeds(kBatchDelayMs);
    }
    pinger.stop();
}

void PingSpeed::storeRecordedSpeeds() { storePendingSpeeds(); }

void PingSpeed::finishPingSweep(const QString& savedTitle) {
    if (lookups_.joinable()) lookups_.join();  // it posted its last drain as its last act
    if (pingItemTitle()) setPingItemTitle(savedTitle);
    // Every reply writes its speed into the listed profile as well as into storage, so the
    // list holds what storage holds; reading thousands of profiles back would only stall.
    rebuildServerMenu();
    reloadProfileTable();
    gInPing = false;
    service_.reset();  // the running pingers keep what they need of it
    const std::shared_ptr<PingSpeed> last = std::move(self_);
}

QString PingSpeed::pingHostOfProfile(const V2rayItem& profile) { return pingHostOfJson(profile.json()); }

QString PingSpeed::pingHostOfJson(const QString& json) {
    V2rayConfig config;
    config.importConfigJson(json);
    if (config.serverProtocol == QLatin1String("vmess")) return QString::fromStdString(config.serverVmess.address);
    if (config.serverProtocol == QLatin1String("shadowsocks"))
        return QString::fromStdString(config.serverShadowsocks.address);
    if (config.serverProtocol == QLatin1String("socks")) {
        const auto& servers = config.serverSocks5.servers;
        return servers.empty() ? QString() : QString::fromStdString(servers.front().address);
    }
    return QString();
}

void PingSpeed::storeServerDelay(qsizetype position, double seconds) {
    const double milliseconds = seconds * 1000;
    // Not a finite number, or beyond what a delay holds: nothing was measured.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.0e18) return;
    std::vector<serverItem>& items = ServerInfo::shared().items;
    // The list may have been replaced while the echo was on its way.
    if (position < 0 || static_cast<std::size_t>(position) >= items.size()) return;
    items[static_cast<std::size_t>(position)].delay = static_cast<qint64>(milliseconds);
    ServerInfo::save();
    NotificationHub::shared().post(QStringLiteral("kReflushDelayViewNotification"));
}

void PingSpeed::recordServerPingDelay(const PingReply& reply, qsizetype position, Pinger& pinger) {
    storeServerDelay(position, reply.duration);
    pinger.stop();
}
