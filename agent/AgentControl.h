#pragma once

#include "agent/AgentJob.h"

#include <QString>

#include <sys/types.h>

// The commands of quorrin-agent. Each returns the process exit status and writes its
// complaints to standard error.
namespace AgentControl {

// The lock file of the agent `label`: $XDG_STATE_HOME/quorrin/agents/<label>.lock. Its
// holder is the agent's supervisor.
QString lockPath(const QString& label);

// The pid of the supervisor holding `label`'s lock, or 0 when none runs.
pid_t runningSupervisor(const QString& label);

// Starts a detached supervisor for `job` unless one runs for its label already, after
// stopping whatever program group an earlier supervisor, killed without a chance to stop
// it, left behind. Waits until the program has started ("started, pid N" on standard
// output, 0) or could not start (the reason on standard error and in the log, 1; nothing
// stays loaded).
int load(const AgentJob& job);

// Stops the supervisor of `label` and the program group it runs, or the recorded program
// group alone when its supervisor is gone, and returns once all are gone and the program's
// sockets are closed. Stopping an agent that does not run succeeds.
int stop(const QString& label);

}  // namespace AgentControl
