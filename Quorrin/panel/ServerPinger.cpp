/*
 * Keeps the one pinger in use in a function-local static, created on first access, and passes ping
 * results on to PingSpeed.
 */
#include "Quorrin/panel/ServerPinger.h"

#include "Quorrin/runtime/PingSpeed.h"

#include <utility>

namespace {

class NoPinger : public ServerPinger {
public:
    bool ping(const QString&, Result) override { return false; }
};

std::shared_ptr<ServerPinger>& installedPinger() {
    static std::shared_ptr<ServerPinger> pinger = std::make_shared<NoPinger>();
    return pinger;
}

}  // namespace

ServerPinger& ServerPinger::current() { return *installedPinger(); }

std::shared_ptr<ServerPinger> ServerPinger::install(std::shared_ptr<ServerPinger> pinger) {
    // current() dereferences the pointer unchecked, so a null must never be stored.
    if (!pinger) pinger = std::make_shared<NoPinger>();
    return std::exchange(installedPinger(), std::move(pinger));
}

void recordServerPingDelay(qint64 index, double seconds) { PingSpeed::storeServerDelay(index, seconds); }
