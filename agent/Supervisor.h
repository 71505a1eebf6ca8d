#pragma once

#include "agent/AgentJob.h"

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

// Starts closer together than this are never made, whatever the settings ask: a program
// that exits at once would otherwise be started in a busy loop.
inline constexpr std::chrono::milliseconds kMinimumThrottle{100};

struct SupervisorSettings {
    std::string lockPath;
    // The record of the running program beside the lock: "<pid> <start time>\n", the pid
    // being also the program's process group. It outlives a supervisor killed with SIGKILL,
    // so that whoever comes next can find and stop what it left.
    std::string programRecordPath;
    // The least time between two starts of the program. A program that exits at once is
    // started again only when this much time has passed since its last start.
    std::chrono::milliseconds throttle{10000};
    // How long a stopped program may take to end after SIGTERM before it gets SIGKILL.
    std::chrono::milliseconds grace{2000};
};

// Becomes the agent's supervisor; never returns. Call it in a fresh child, reparented away
// from the caller; it stays in the caller's session and becomes the leader of a process
// group of its own. It closes every inherited descriptor, takes the label's lock, points
// its standard input at /dev/null and its output at the job's log files (regular files
// only), starts the program in a process group of its own, recorded at
// `programRecordPath`, then writes one line to `reportFd` ("ok <pid>", "already" or
// "error: ..." when the logs cannot be opened or the program cannot be started, after
// which it ends) and closes it. From then on it starts the program again whenever it exits
// (when the job asks for that), no more often than `throttle` allows, until it receives
// SIGTERM, which ends the program's group (SIGTERM, then SIGKILL after `grace`) and the
// supervisor. Whatever an exited program left in its group is killed before the next start.
// Each start also places a sentinel (see runSentinel) in the program's group, so that the
// group ends with the supervisor however the supervisor ends.
// The start time of process `pid` in clock ticks since boot ("" when it does not run), which
// tells a process apart from a later one that got the same pid.
std::string processStartTime(pid_t pid);

// True while process `pid` that started at `startTime` (processStartTime) has not ended. A
// zombie has ended: what is left of it holds no file, socket or lock, and only waits for its
// parent (init, for a process whose supervisor is gone, and init may reap late).
bool processRuns(pid_t pid, const std::string& startTime);

[[noreturn]] void runSupervisor(const AgentJob& job, const SupervisorSettings& settings, int reportFd);

// The live (not yet ended) processes of process group `group`.
std::vector<pid_t> groupMembers(pid_t group);

// The sentinel's descriptor: the reading end of a pipe whose writing end only the
// supervisor holds.
inline constexpr int kSentinelWatchFd = 3;
// How long the program's group may take to end on SIGTERM once its supervisor is gone,
// before the sentinel kills it.
inline constexpr std::chrono::milliseconds kSentinelGrace{300};

// The sentinel ("quorrin-agent sentinel <label>", started by the supervisor in the program's
// process group): waits until the pipe at kSentinelWatchFd reports its end, which happens
// when the supervisor has ended, however it ended (SIGKILL included). Then it ends its own
// group: SIGTERM, SIGKILL once kSentinelGrace has passed, so neither a program that ignores
// SIGTERM nor what it started outlives the supervisor. Returns 2 without doing anything
// when the descriptor is no pipe.
int runSentinel();
