#pragma once

#include "agent/AgentJob.h"

#include <chrono>
#include <string>

struct SupervisorSettings {
    std::string lockPath;
    // The least time between two starts of the program. A program that exits at once is
    // started again only when this much time has passed since its last start.
    std::chrono::milliseconds throttle{10000};
    // How long a stopped program may take to end after SIGTERM before it gets SIGKILL.
    std::chrono::milliseconds grace{2000};
};

// Becomes the agent's supervisor; never returns. Call it in a fresh child that has left the
// caller's session. It closes every inherited descriptor, takes the label's lock, points
// its standard input at /dev/null and its output at the job's log files, starts the
// program, then writes one line to `reportFd` ("ok", "already" or "error: ...") and closes
// it. From then on it starts the program again whenever it exits (when the job asks for
// that), no more often than `throttle` allows, until it receives SIGTERM, which ends the
// program (SIGTERM, then SIGKILL after `grace`) and the supervisor.
[[noreturn]] void runSupervisor(const AgentJob& job, const SupervisorSettings& settings, int reportFd);
