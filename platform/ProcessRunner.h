#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// Runs programs by path with an argument list: never through a shell, stdin from
// /dev/null, pipes and descriptors close-on-exec, every child reaped. A call that
// outlives its bound kills the child and fails.
namespace ProcessRunner {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kDefaultBound = 120s;

struct Result {
    bool started = false;   // the program was executed
    bool exited = false;    // it ended on its own (not by a signal, not killed by us)
    int exitStatus = -1;    // its exit status when `exited`
    bool timedOut = false;  // the bound ran out and the child was killed
    QByteArray output;      // standard output, when asked for
    QByteArray errorTail;   // the end of standard error, when asked for
    bool succeeded() const { return started && exited && exitStatus == 0 && !timedOut; }
};

// Runs the program and reads its standard output to the end. Standard error stays the
// caller's. Returns when the output ends; once the program itself has exited, a
// grandchild that keeps the pipe open is not waited for beyond a short grace.
Result runForOutput(const QString& program, const QStringList& arguments,
                    std::chrono::milliseconds bound = kDefaultBound);

// Runs the program with standard output and error left as the caller's and waits for its
// exit status.
Result runAndWait(const QString& program, const QStringList& arguments,
                  std::chrono::milliseconds bound = kDefaultBound);

// Runs the program with standard output left as the caller's and waits for its exit
// status, reading its standard error through a pipe: all of it is passed on to our own
// standard error as it comes, and its last `keptBytes` bytes are kept in `errorTail`, so
// a caller can tell the user the program's own last words however much it wrote.
Result runKeepingErrorTail(const QString& program, const QStringList& arguments, qsizetype keptBytes,
                           std::chrono::milliseconds bound = kDefaultBound);

// Keeps hold of the program file that `path` names now (through links), so that a later
// run of `path` still works when the file is gone by then, as when the package that
// installed it is removed while this process runs: such a run executes the held file.
// A path that names a file at run time runs that file (an upgrade runs the new one).
// False when the file cannot be opened.
bool holdProgram(const QString& path);

// Starts the program detached (its own session, reparented to init, output discarded)
// and does not wait for it. True when it was executed.
bool startDetached(const QString& program, const QStringList& arguments);

}  // namespace ProcessRunner
