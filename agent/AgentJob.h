#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

// One agent as its property-list file describes it: the keys a per-user launch agent
// uses ("Label", "ProgramArguments", "WorkingDirectory", "StandardOutPath",
// "StandardErrorPath", "KeepAlive"). Kept as plain bytes so the supervisor, which runs
// after a fork, needs nothing but the C library.
struct AgentJob {
    std::string label;
    std::vector<std::string> programArguments;  // [0] is the program, relative to workingDirectory when not absolute
    std::string workingDirectory;               // empty: the supervisor's own ("/")
    std::string standardOutPath;                // empty: /dev/null
    std::string standardErrorPath;              // empty: /dev/null
    bool keepAlive = false;
};

// Reads the agent file at `path`. Nothing, with `error` set, when it cannot be read, is not
// a dictionary, or lacks a usable "Label" or "ProgramArguments".
std::optional<AgentJob> readAgentJob(const QString& path, QString* error);

// A label names the agent's lock file, so it must be a plain file name.
bool isUsableLabel(const QString& label);
