#include "Quorrin/panel/ServerPinger.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/ServerInfo.h"
#include "platform/NotificationHub.h"

#include <cmath>
#include <utility>

namespace {

class NoPinger : public ServerPinger {
public:
    bool ping(const QString&, Result) override { return false; }
};

std::shared_ptr<ServerPinger>& installed() {
    static std::shared_ptr<ServerPinger> pinger = std::make_shared<NoPinger>();
    return pinger;
}

}  // namespace

ServerPinger& ServerPinger::current() { return *installed(); }

std::shared_ptr<ServerPinger> ServerPinger::install(std::shared_ptr<ServerPinger> pinger) {
    if (!pinger) pinger = std::make_shared<NoPinger>();
    return std::exchange(installed(), std::move(pinger));
}

void recordServerPingDelay(qint64 index, double seconds) {
    std::vector<serverItem>& items = ServerInfo::shared().items;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return;
    const double milliseconds = std::trunc(seconds * 1000.0);
    // A round trip beyond any real one (or no number at all) is a broken measurement.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 1e12) return;
    items[static_cast<std::size_t>(index)].delay = static_cast<qint64>(milliseconds);
    ServerInfo::save();
    NotificationHub::shared().post(kReflushDelayViewNotification);
}
