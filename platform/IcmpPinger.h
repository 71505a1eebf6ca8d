#pragma once

#include "platform/Pinger.h"

#include <memory>

class IcmpEngine;

// ICMP echo over one socket and one worker thread shared by every pinger the service makes.
// The socket is a raw ICMP socket where the process may open one (as root, or with
// CAP_NET_RAW), else an unprivileged ICMP datagram socket (allowed by the system's
// net.ipv4.ping_group_range). Where neither opens, every pinger reports an error at once.
//
// An echo counts as the reply to a request only when it comes from the pinged address and
// carries the service's identifier, the request's sequence number and the service's random
// cookie in its data: another program's pings, and another service's, are never taken for
// ours. Errors reported by routers (unreachable, and the like) are not answers: the request
// then ends by its time-out. Replies reach the handlers through the main thread's event
// loop, so a QCoreApplication must exist.
class IcmpPingService : public PingService {
public:
    enum class Sockets {
        RawOrDatagram,  // the normal choice
        DatagramOnly,   // never a raw socket (to try the unprivileged path as root)
        None,           // open nothing (to try the path where no socket opens)
    };

    explicit IcmpPingService(Sockets sockets = Sockets::RawOrDatagram);
    ~IcmpPingService() override;

    std::optional<QString> lookupIPv4(const QString& host) override;
    std::shared_ptr<Pinger> makePinger(const QString& host, const QString& address,
                                       const PingerSettings& settings) override;

    // "raw" or "datagram": the socket this service sends on; "" when none opened.
    QString socketKind() const;
    // Why no socket opened; "" when one did.
    QString openError() const;

private:
    std::shared_ptr<IcmpEngine> engine_;
};
