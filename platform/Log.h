#pragma once

#include <QString>

#include <functional>

// Diagnostic output. `nslog` goes to standard error and the system log; `print` goes to
// standard output. Never pass secrets (passwords, user ids, tokens, full subscription URLs).
//
// Tests replace the sinks to read what was logged.
enum class LogChannel { NsLog, Print };
using LogSink = std::function<void(LogChannel, const QString&)>;

void nslog(const QString& line);
void print(const QString& line);

// Installs `sink` in place of the standard outputs; an empty sink restores them.
// Returns the sink that was installed before.
LogSink setLogSink(LogSink sink);
