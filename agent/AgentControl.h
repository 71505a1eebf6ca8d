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

// Starts a detached supervisor for `job` unless one runs for its label already. 0 when a
// supervisor runs for the label afterwards.
int load(const AgentJob& job);

// Stops the supervisor of `label` and the program it runs, and returns once both are gone
// and the program's sockets are closed. Stopping an agent that does not run succeeds.
int stop(const QString& label);

}  // namespace AgentControl
