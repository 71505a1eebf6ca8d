#pragma once

#include "support/GandryProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace testsupport {

// Who a program under test runs as when a file's mode must apply to it: the test's own
// user when that is not root, else an unprivileged one ("nobody"), for whom a mode of 000
// denies what it denies any owner. Root reads and searches whatever the mode says.
struct UnprivilegedUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool switched = false;  // the programs run as another user than the test
};

// None when the test runs as root and no unprivileged user can be found.
std::optional<UnprivilegedUser> unprivilegedUser();

// Makes every file and folder under `path` (and `path` itself) the user's, so that the
// program run as that user owns its HOME as a user does. Nothing to do when not switched.
bool handOverTree(const QString& path, const UnprivilegedUser& user);

struct RunLimits {
    std::chrono::milliseconds timeout{60000};
    // Caps the program's memory (some hundreds of MB), so that a reader that reads without
    // end fails fast instead of taking the machine's memory.
    bool capMemory = false;
    // The disk is full as far as the program can tell: a file can be made, but writing into
    // one fails (with EFBIG where a full disk gives ENOSPC).
    bool fullDisk = false;
};

// Runs `program` as `user` with `env`, at most `limits.timeout`; killed after that.
ProgramRun runAs(const UnprivilegedUser& user, const QString& program, const QStringList& arguments,
                 QProcessEnvironment env, const RunLimits& limits = {});

// Starts `program` as `user` with `env` in `process` and returns at once, for a program the
// test talks to while it runs; the caller bounds every wait on it.
void startAs(QProcess& process, const UnprivilegedUser& user, const QString& program, const QStringList& arguments,
             const QProcessEnvironment& env);

}  // namespace testsupport
