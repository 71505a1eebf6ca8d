#include "Quorrin/runtime/PingSpeed.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/Settings.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/Log.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>

#include <cmath>
#include <utility>

namespace {

bool gInPing = false;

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

    // The list belongs to the main thread, so the hosts are read here; only the name
    // lookups, which may block for long, leave it.
    std::vector<Candidate> candidates;
    for (const std::shared_ptr<V2rayItem>& profile : V2rayServer::profiles()) {
        if (!profile->isValid) continue;
        const QString host = pingHostOfProfile(*profile);
        if (!formsUrl(host)) {
            print(QStringLiteral("not host ") + host);
            continue;
        }
        candidates.push_back({profile->name, host});
    }
    service_ = PingService::create();
    startServerPingers(savedTitle, std::move(candidates));
}

void PingSpeed::startServerPingers(const QString& savedTitle, std::vector<Candidate> candidates) {
    // The thread holds the service and a weak reference to the sweep; the sweep itself is
    // only ever touched, and let go, on the main thread.
    lookups_ =
        std::thread([service = service_, sweep = weak_from_this(), savedTitle, candidates = std::move(candidates)] {
            for (const Candidate& candidate : candidates) {
                const std::optional<QString> address = service->lookupIPv4(candidate.host);
                if (!address) continue;  // does not resolve: skipped without a word
                postToMainThread([sweep, candidate, address = *address] {
                    if (const auto alive = sweep.lock()) alive->startPinger(candidate.name, candidate.host, address);
                });
            }
            postToMainThread([sweep, savedTitle] {
                if (const auto alive = sweep.lock()) alive->finishPingSweep(savedTitle);
            });
        });
}

void PingSpeed::startPinger(const QString& name, const QString& host, const QString& address) {
    const std::shared_ptr<Pinger> pinger = service_->makePinger(host, address, PingerSettings{});
    pinger->setReplyHandler([host, name, weak = std::weak_ptr<Pinger>(pinger)](const PingReply& reply) {
        if (const std::shared_ptr<Pinger> alive = weak.lock()) recordProfilePing(reply, host, name, *alive);
    });
    pinger->start();
}

void PingSpeed::recordProfilePing(const PingReply& reply, const QString& host, const QString& profileName,
                                  Pinger& pinger) {
    if (reply.error) print(QStringLiteral("ping error ") + host + u' ' + *reply.error);
    // A reply without a finite duration measured nothing (no ICMP socket, a send refused);
    // "0.00ms" or "nanms" would pass it off as a result.
    if (std::isfinite(reply.duration)) {
        // Read back by name, so only the speed changes: the profile may have been edited,
        // or removed, since the sweep read the list.
        if (const std::shared_ptr<V2rayItem> stored = V2rayItem::loadByName(profileName)) {
            const QString speed = latencyText(reply.duration);
            stored->speed = speed;
            UserDefaults::standard().set(stored->name, stored->archivedData());
            for (const std::shared_ptr<V2rayItem>& listed : V2rayServer::profiles())
                if (listed->name == profileName) listed->speed = speed;
            rebuildServerMenu();
        }
    }
    pinger.stop();
}

void PingSpeed::finishPingSweep(const QString& savedTitle) {
    if (lookups_.joinable()) lookups_.join();  // it has posted this step as its last act
    if (pingItemTitle()) setPingItemTitle(savedTitle);
    V2rayServer::reloadProfiles();
    rebuildServerMenu();
    reloadProfileTable();
    gInPing = false;
    service_.reset();  // the running pingers keep what they need of it
    const std::shared_ptr<PingSpeed> last = std::move(self_);
}

QString PingSpeed::pingHostOfProfile(const V2rayItem& profile) {
    V2rayConfig config;
    config.importConfigJson(profile.json);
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
