/*
 * Hands out ping services from a replaceable factory kept under a mutex, falling back to ICMP echo
 * while none is installed.
 */
#include "platform/Pinger.h"

#include "platform/IcmpPinger.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

PingService::Factory& installedFactory() {
    static PingService::Factory factory;
    return factory;
}

}  // namespace

std::shared_ptr<PingService> PingService::create() {
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = installedFactory();
    }
    // Called after the lock is released, so a factory may itself call setFactory() without
    // deadlock.
    if (factory) return factory();
    return std::make_shared<IcmpPingService>();
}

PingService::Factory PingService::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex());
    return std::exchange(installedFactory(), std::move(factory));
}
