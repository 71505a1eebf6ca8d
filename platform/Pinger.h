#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The outcome of one echo request.
struct PingReply {
    // The round trip in seconds; for a time-out, the time waited. Not a finite number when
    // nothing was measured: no ICMP socket could be opened, or the request could not be sent.
    double duration = 0;
    // Absent for an echo reply; says what went wrong otherwise.
    std::optional<QString> error;
};

// How a pinger sends. The defaults are the ones the application uses everywhere.
struct PingerSettings {
    int payloadSize = 64;                     // bytes of data after the ICMP header
    std::chrono::milliseconds interval{500};  // between two echo requests of one pinger
    std::chrono::milliseconds timeout{5000};  // how long one request waits for its echo
};

// Pings one host. Made by a PingService; used on the main thread.
class Pinger {
public:
    using ReplyHandler = std::function<void(const PingReply&)>;

    virtual ~Pinger() = default;

    // Called on the main thread with one reply per echo request, until stop().
    virtual void setReplyHandler(ReplyHandler handler) = 0;
    // Sends an echo request now and another every interval until stopped. A started pinger
    // keeps itself alive until it is stopped, so its owner may let it go.
    virtual void start() = 0;
    // No reply reaches the handler after this, not even one already on its way.
    virtual void stop() = 0;
};

// The ICMP echo facility. One service serves a batch of pingers, such as one latency sweep,
// and stays alive as long as any of its pingers runs.
class PingService {
public:
    using Factory = std::function<std::shared_ptr<PingService>()>;

    virtual ~PingService() = default;

    // The host's IPv4 address as dotted text; none when it does not resolve. Blocks while
    // the name is looked up, so it is called off the main thread; safe from any thread.
    virtual std::optional<QString> lookupIPv4(const QString& host) = 0;
    // A pinger for `host` at `address` (dotted IPv4, as lookupIPv4 gives it). Main thread.
    virtual std::shared_ptr<Pinger> makePinger(const QString& host, const QString& address,
                                               const PingerSettings& settings) = 0;

    // A new service from the installed factory: ICMP echo unless a test installed another.
    static std::shared_ptr<PingService> create();
    // Installs `factory` (an empty one restores ICMP echo); returns the one installed before.
    static Factory setFactory(Factory factory);
};
