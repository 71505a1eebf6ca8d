#pragma once

#include <QString>

#include <functional>
#include <memory>

// The ICMP echo the server list's latency refresh uses, behind a small interface so the
// refresh can be driven without raw sockets. A pinger resolves the server's address to IPv4
// and sends echoes (every 0.5 s, a 5 s time-out, 64 bytes of payload) until the first reply,
// which it reports once and then stops.
class ServerPinger {
public:
    // The round trip of the first echo reply, in seconds. May run on any thread.
    using Result = std::function<void(double seconds)>;

    virtual ~ServerPinger() = default;

    // Starts a pinger for `ip`. False when the address does not resolve to IPv4: nothing is
    // sent and `result` never runs.
    virtual bool ping(const QString& ip, Result result) = 0;

    // The pinger in use. Until one is installed it is one that pings nothing and answers
    // false, so a refresh leaves every delay unmeasured.
    static ServerPinger& current();
    // Installs `pinger` (null: the default again). Returns what was installed before.
    static std::shared_ptr<ServerPinger> install(std::shared_ptr<ServerPinger> pinger);
};

// One ping result: `seconds` × 1000, cut to whole milliseconds, becomes the delay of the
// server at `index`; the list is saved and kReflushDelayViewNotification posted. An index
// outside the list or a duration that is no finite number changes nothing. Main thread only.
void recordServerPingDelay(qint64 index, double seconds);
