#pragma once

#include <QString>

#include <functional>

// Diagnostic output. `nslog` goes to standard error and the system log; `print` goes to
// standard output. Never pass secrets (passwords, user ids, tokens, full subscription URLs).
//
// Tests replace the sinks to read what was logged.
enum class LogChannel { NsLog, Print };
using LogSink = std::function<void(LogChannel, const QString&)>;

// The longest stretch of outside text (a backend's message, a remark, a peer's answer) that
// one log line copies.
inline constexpr qsizetype kMaxLoggedOutsideChars = 300;

// `text`, which came from outside, as a log line may carry it: control characters (line
// breaks included) and bidirectional controls written as escapes ("\n", "\u202E"), and a
// longer text cut after kMaxLoggedOutsideChars characters with the count of the rest.
QString loggableText(const QString& text);

void nslog(const QString& line);
void print(const QString& line);

// Installs `sink` in place of the standard outputs; an empty sink restores them.
// Returns the sink that was installed before.
LogSink setLogSink(LogSink sink);
