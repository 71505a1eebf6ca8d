#include "support/TestEnvironment.h"

#include "Quorrin/model/Tools.h"
#include "platform/ProcessRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool processExists(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

struct OutputCase {
    const char* name;
    QString script;
    std::optional<QString> expected;
};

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
    EXPECT_EQ(runCommandOutput(QStringLiteral("/bin/echo"), {tricky}), tricky);
}

TEST(RunCommandOutput, AProgramThatCannotStartGivesNoText) {
    EXPECT_EQ(runCommandOutput(QStringLiteral("/nonexistent/program"), {}), std::nullopt);
    EXPECT_EQ(runCommandOutput(QStringLiteral("/etc/hostname"), {}), std::nullopt);
}

TEST(RunCommandOutput, LeavesNoZombie) {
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
        EXPECT_LT(timer.elapsed(), 20000);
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
    EXPECT_EQ(read.output, QByteArray("early\n"));
}

TEST(ProcessRunner, ChildrenInheritNoDescriptorsButTheStandardOnes) {
    // Our own descriptors (this test binary holds several) must not leak into children.
    const std::optional<QString> fds = runCommandOutput(
        QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("cd /proc/$$/fd && echo *")});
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
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/bash"), installed));
        ASSERT_TRUE(QFile::setPermissions(installed, QFile::ReadOwner | QFile::ExeOwner));
        ASSERT_TRUE(QFile::link(installed, link));
        if (c.hold) {
            ASSERT_TRUE(ProcessRunner::holdProgram(link));
        }
        ASSERT_TRUE(QFile::remove(installed));
        if (c.putBack) {
            QFile script(installed);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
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
        EXPECT_TRUE(printed == *c.output || printed == *c.output + QStringLiteral(" 3")) << printed.toStdString();
    }
}

}  // namespace
