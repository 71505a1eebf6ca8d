#pragma once

#include "Quorrin/panel/ServerPinger.h"

// The server list's pinger on the ICMP echo facility: the address is looked up on a pool
// thread, the echo runs on the facility's own worker, and the first reply (an echo or a
// time-out, with the time waited) is handed on and ends that pinger.
class IcmpServerPinger : public ServerPinger {
public:
    bool ping(const QString& ip, Result result) override;
};
