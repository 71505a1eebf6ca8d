/*
 * Starts real programs through runCommandOutput and ProcessRunner and checks what comes back:
 * text, exit status, time-out and the end of standard error. The tests also look at the side
 * effects of a start, such as zombies, surviving grandchildren, and descriptors that reach the
 * child. The later ones delete a program's file after holdProgram and run it through its link.
 * Most scripts are passed to bash with -c, so the machine needs the usual command line tools and
 * /proc.
 */
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/Tools.h"
#include "platform/ProcessRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Signal 0 delivers nothing and just tests the pid. A failure other than ESRCH, such as EPERM for
// another user's process, still means that the process exists.
bool processExists(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

struct OutputCase {
    const char* name;
    QString script;
    // nullopt stands for no text at all, which differs from an empty string.
    std::optional<QString> expected;
};

// A character here is what a reader sees as one, not a byte or a code point. The dropped one is
// usually the line feed, but "ok" without one becomes "o". CR LF goes as a pair, and "xe" followed
// by the bytes CC 81 (a combining acute accent) loses the e with its accent, leaving "x". The byte
// FF can't occur in UTF-8, so that case gives nullopt.
TEST(RunCommandOutput, DropsTheLastCharacterOfStandardOutput) {
    const std::vector<OutputCase> cases = {
        {"line feed", QStringLiteral("printf 'root admin\\n'"), QStringLiteral("root admin")},
        {"no line break", QStringLiteral("printf ok"), QStringLiteral("o")},
        {"nothing", QStringLiteral("true"), QStringLiteral("")},
        {"CR LF is one character", QStringLiteral("printf 'ok\\r\\n'"), QStringLiteral("ok")},
        {"only CR LF", QStringLiteral("printf '\\r\\n'"), QStringLiteral("")},
        {"several lines", QStringLiteral("printf 'a\\nb\\n'"), QStringLiteral("a\nb")},
        {"combining mark goes with its letter", QStringLiteral("printf 'xe\\314\\201'"), QStringLiteral("x")},
        {"stderr is not captured", QStringLiteral("echo oops >&2"), QStringLiteral("")},
        {"stdout beside stderr", QStringLiteral("echo oops >&2; echo ok"), QStringLiteral("ok")},
        {"invalid UTF-8", QStringLiteral("printf '\\377\\n'"), std::nullopt},
        {"stdin is empty", QStringLiteral("cat; echo done"), QStringLiteral("done")},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runCommandOutput(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), c.script}), c.expected);
    }
}

TEST(RunCommandOutput, PassesArgumentsUnchangedWithoutAShell) {
    const QString tricky = QStringLiteral("$(touch /tmp/never) ; 'quoted' \"double\" *");
    // echo adds a line feed, which is the character dropped, so the text must match exactly. A
    // shell in between would run the substitution, strip the quotes and expand the star.
    EXPECT_EQ(runCommandOutput(QStringLiteral("/bin/echo"), {tricky}), tricky);
}

TEST(RunCommandOutput, AProgramThatCannotStartGivesNoText) {
    EXPECT_EQ(runCommandOutput(QStringLiteral("/nonexistent/program"), {}), std::nullopt);
    // This path names a text file rather than a program, so the start fails for another reason
    // than a missing file.
    EXPECT_EQ(runCommandOutput(QStringLiteral("/etc/hostname"), {}), std::nullopt);
}

TEST(RunCommandOutput, LeavesNoZombie) {
    // $$ is the pid of bash itself, the direct child of this process.
    const std::optional<QString> pid = runCommandOutput(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    ASSERT_TRUE(pid.has_value());
    bool ok = false;
    const qint64 childPid = pid->toLongLong(&ok);
    ASSERT_TRUE(ok);
    // A zombie still answers kill(pid, 0); a reaped child does not.
    EXPECT_FALSE(processExists(childPid));
}

TEST(RunCommandOutput, ReturnsWhileASpawnedGrandchildLivesOn) {
    struct Case {
        const char* name;
        QString script;
    };
    // $! is the pid of the background sleep. In the second script that sleep inherits the output
    // pipe, so end of file would come only after 60 seconds; the call has to return on the exit of
    // bash instead.
    const std::vector<Case> cases = {
        {"grandchild with its own output", QStringLiteral("sleep 60 >/dev/null 2>&1 & echo $!")},
        {"grandchild holding the pipe", QStringLiteral("sleep 60 & echo $!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> pid = runCommandOutput(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), c.script});
        ASSERT_TRUE(pid.has_value());
        const qint64 grandchild = pid->toLongLong();
        ASSERT_GT(grandchild, 0);
        // Far below the 60 seconds of the sleep, yet generous for a busy machine.
        EXPECT_LT(timer.elapsed(), 20000);
        // The call must not kill what its child left behind, so the test has to end the sleep
        // itself.
        EXPECT_TRUE(processExists(grandchild));
        ::kill(static_cast<pid_t>(grandchild), SIGKILL);
    }
}

TEST(ProcessRunner, RunAndWaitReportsTheExitStatus) {
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        bool started;
        bool exited;
        // Holds -1 when there is no exit code: after a death by signal, and when nothing was
        // started.
        int status;
    };
    const std::vector<Case> cases = {
        {"success", QStringLiteral("/bin/true"), {}, true, true, 0},
        {"failure", QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, true, true, 3},
        {"killed by a signal", QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}, true, false, -1},
        {"missing program", QStringLiteral("/nonexistent"), {}, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRunner::Result r = ProcessRunner::runAndWait(c.program, c.arguments, 30s);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.exited, c.exited);
        EXPECT_EQ(r.exitStatus, c.status);
        // All three are needed: a signal death has started but not exited, and "exit 3" has exited
        // with a status other than 0.
        EXPECT_EQ(r.succeeded(), c.started && c.exited && c.status == 0);
    }
}

TEST(ProcessRunner, AChildPastItsBoundIsKilledAndTheCallFails) {
    const ProcessRunner::Result waited = ProcessRunner::runAndWait(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, 300ms);
    EXPECT_TRUE(waited.started);
    EXPECT_TRUE(waited.timedOut);
    EXPECT_FALSE(waited.succeeded());

    // bash must have started and printed before the bound, also on a busy machine.
    const ProcessRunner::Result read = ProcessRunner::runForOutput(
        QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo early; exec sleep 60")}, 5s);
    EXPECT_TRUE(read.timedOut);
    EXPECT_FALSE(read.succeeded());
    // What was read before the kill is kept, and runForOutput leaves the line feed in place,
    // unlike runCommandOutput.
    EXPECT_EQ(read.output, QByteArray("early\n"));
}

TEST(ProcessRunner, ChildrenInheritNoDescriptorsButTheStandardOnes) {
    // Our own descriptors (this test binary holds several) must not leak into children.
    const std::optional<QString> fds = runCommandOutput(
        QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("cd /proc/$$/fd && echo *")});
    // The star expands to the names in bash's own descriptor folder, so a leaked descriptor would
    // show up as an extra number.
    ASSERT_TRUE(fds.has_value());
    // Builtins only, so no pipe of bash's own shows up; its descriptor for reading the
    // folder may show up as 3.
    EXPECT_TRUE(*fds == QStringLiteral("0 1 2") || *fds == QStringLiteral("0 1 2 3")) << fds->toStdString();
}

// A program reached through a link, as the resources folder links the installed helpers:
// once held, it still runs after its file is removed (the package removed while the
// program runs); a file put back under the name (an upgrade) is what runs then.
TEST(ProcessRunner, AHeldProgramStillRunsOnceItsFileIsGone) {
    struct Case {
        const char* what;
        bool hold;
        bool putBack;  // a new program takes the removed one's name
        // nullopt means that the program must not start.
        std::optional<QString> output;
    };
    const std::vector<Case> cases = {
        {"not held", false, false, std::nullopt},
        {"held", true, false, QStringLiteral("held: 0 1 2")},
        {"held, then upgraded", true, true, QStringLiteral("new")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString installed = folder.filePath(QStringLiteral("helper"));
        const QString link = folder.filePath(QStringLiteral("link"));
        // A copy, so that the file can be removed without touching the system's bash.
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/bash"), installed));
        ASSERT_TRUE(QFile::setPermissions(installed, QFile::ReadOwner | QFile::ExeOwner));
        ASSERT_TRUE(QFile::link(installed, link));
        if (c.hold) {
            ASSERT_TRUE(ProcessRunner::holdProgram(link));
        }
        // From here on the link points at nothing, which is why the hold has to be taken earlier.
        ASSERT_TRUE(QFile::remove(installed));
        if (c.putBack) {
            QFile script(installed);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // This script ignores its arguments, so "new" in the output shows that the replacement
            // ran and not the held bash.
            script.write("#!/bin/sh\necho new\n");
            script.close();
            ASSERT_TRUE(QFile::setPermissions(installed, QFile::ReadOwner | QFile::ExeOwner));
        }
        // The held file's descriptor is not handed on to the program.
        const ProcessRunner::Result run = ProcessRunner::runForOutput(
            link, {QStringLiteral("-c"), QStringLiteral("cd /proc/$$/fd && echo held: *")}, 30s);
        if (!c.output) {
            EXPECT_FALSE(run.started);
            continue;
        }
        ASSERT_TRUE(run.succeeded());
        const QString printed = QString::fromUtf8(run.output).trimmed();
        // A trailing " 3" is accepted because bash may have the folder open while it expands the
        // star.
        EXPECT_TRUE(printed == *c.output || printed == *c.output + QStringLiteral(" 3")) << printed.toStdString();
    }
}

// Our standard error goes to a file while alive.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const QString& path) {
        // Text still buffered belongs to the old target, so it is written out before the switch.
        std::fflush(stderr);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Saved before dup2 replaces descriptor 2; without this copy the destructor could not put
        // the original back.
        saved_ = ::dup(STDERR_FILENO);
        if (fd >= 0 && saved_ >= 0) ::dup2(fd, STDERR_FILENO);
        // Descriptor 2 now refers to the file by itself. It also lacks the close-on-exec flag that
        // fd carries, because dup2 does not copy it, so children can inherit it.
        if (fd >= 0) ::close(fd);
    }
    ~StandardErrorToFile() {
        std::fflush(stderr);
        // Nothing was saved, so the constructor did not redirect either.
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StandardErrorToFile(const StandardErrorToFile&) = delete;
    StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

private:
    // Owned by this object; -1 when there is no saved descriptor, which is also what a failed dup
    // returns.
    int saved_ = -1;
};

// However much a program writes on standard error, only its end is kept, and all of it still
// reaches our own standard error; its standard output is left alone. Both ways of starting a
// program: in place, and a held program whose file is gone.
TEST(ProcessRunner, KeepsTheEndOfStandardErrorAndPassesAllOfItOn) {
    // 1,000,000 x and 16 closing bytes, the same as the script below writes. The last 100 bytes
    // are therefore 84 x and those 16.
    const QByteArray said = QByteArray(1000 * 1000, 'x') + "\nthe last words\n";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held program" : "program in place");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QString program = QStringLiteral("/bin/bash");
        if (held) {
            const QString installed = folder.filePath(QStringLiteral("helper"));
            program = folder.filePath(QStringLiteral("link"));
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/bash"), installed));
            ASSERT_TRUE(QFile::setPermissions(installed, QFile::ReadOwner | QFile::ExeOwner));
            ASSERT_TRUE(QFile::link(installed, program));
            // Has to precede the removal, since the link leads to the file only until then.
            ASSERT_TRUE(ProcessRunner::holdProgram(program));
            ASSERT_TRUE(QFile::remove(installed));
        }
        const QString passedOn = folder.filePath(QStringLiteral("stderr"));
        ProcessRunner::Result run;
        {
            // Lives just for the run: standard error is restored before the checks, so their
            // messages reach the terminal and stay out of the file compared below.
            const StandardErrorToFile redirect(passedOn);
            run = ProcessRunner::runKeepingErrorTail(
                program,
                {QStringLiteral("-c"),
                 QStringLiteral("head -c 1000000 /dev/zero | tr '\\0' x >&2; printf '\\nthe last words\\n' >&2; "
                                "echo not taken; exit 5")},
                100, 60s);
        }
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitStatus, 5);
        EXPECT_FALSE(run.succeeded());
        // "echo not taken" went to standard output, which this call does not collect.
        EXPECT_TRUE(run.output.isEmpty());
        // Compared whole, not printed: a megabyte in a failure message helps nobody.
        EXPECT_EQ(run.errorTail.size(), 100);
        EXPECT_TRUE(run.errorTail == said.right(100)) << run.errorTail.right(40).toStdString();
        // Read after the redirect has ended; the size check comes first and gives a short message
        // if bytes were lost.
        const QByteArray passed = testsupport::readFile(passedOn);
        EXPECT_EQ(passed.size(), said.size());
        EXPECT_TRUE(passed == said);
    }
}

}  // namespace
