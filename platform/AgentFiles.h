#pragma once

#include <QString>

#include <sys/types.h>

// Where quorrin-agent keeps the state of an agent, shared by the agent and the application
// that drives it: $XDG_STATE_HOME/quorrin/agents/<label>.lock, held by the agent's
// supervisor while it runs, and <label>.program, the program group it runs, kept until
// that group is gone.
namespace AgentFiles {

QString folder();
QString lockPath(const QString& label);
QString programRecordPath(const QString& label);
// The program record is one line: the pid and the start time of the program, some 30
// bytes. Its readers read this much of it and no more.
inline constexpr qint64 kMaxProgramRecordBytes = 4096;

// The pid of the supervisor holding `label`'s lock, or 0 when none runs.
pid_t runningSupervisor(const QString& label);

// False only when nothing of `label` can be running: no supervisor holds its lock and no
// program group is recorded for it (one a killed supervisor left would be recorded). Then
// stopping the agent has nothing to do.
bool mayBeRunning(const QString& label);

}  // namespace AgentFiles
