// quorrin-agent when things go wrong: a supervisor killed with SIGKILL under a program that
// ignores SIGTERM or has children (with and without the sentinel that guards its group),
// programs that cannot start, logs that are no
// regular files, a throttle of zero, and an agent file crafted to crash the reader.
#include "support/AgentTestSupport.h"
#include "support/CoreAgentSupport.h"
#include "support/CraftedPlists.h"
#include "support/TestEnvironment.h"

#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using testsupport::agentProgram;
using testsupport::readFile;

ProcessRunner::Result runAgent(const QStringList& arguments) {
    return ProcessRunner::runForOutput(agentProgram(), arguments, 30s);
}

class QuorrinAgentProgramGroupAcceptanceTest : public testsupport::AgentTest {
protected:
    QuorrinAgentProgramGroupAcceptanceTest() : AgentTest(QStringLiteral("agent-group-test-")) {}

    void TearDown() override {
        for (const QString& label : labels_) runAgent({QStringLiteral("remove"), label});
        for (qint64 pid : programs()) ::kill(static_cast<pid_t>(pid), SIGKILL);
        AgentTest::TearDown();
    }

    QString writeScriptAgent(const QString& label, const QString& script) {
        return writeAgent(label,
                          {{QStringLiteral("ProgramArguments"), QStringList{"/bin/bash", "-c", script, marker_}}});
    }

    // The sentinels that guard the program groups of `label`.
    static QList<qint64> sentinelsOf(const QString& label) {
        return testsupport::processesWhere([&](const QStringList& argv) {
            return argv == QStringList{QStringLiteral("quorrin-agent"), QStringLiteral("sentinel"), label};
        });
    }
};

// True when process `pid` ignores SIGTERM (bit 15 of the ignored signals it shows).
bool ignoresSigterm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A program that ignores SIGTERM and starts a child that ignores it too (an ignored signal
// stays ignored across exec); both carry the marker.
const QString kStubborn = QStringLiteral("trap '' TERM; (exec -a \"$0\" sleep 600) & exec -a \"$0\" sleep 600");

// A program that takes its time to end on SIGTERM: it ignores further ones at once, so the
// sleep it then starts cannot be cut short, and says in the log when it ends itself. It also
// starts a child that does not ignore SIGTERM; both carry the marker.
const QString kSlowToEnd = QStringLiteral(
    "trap 'trap \"\" TERM; sleep 1.5; echo ended itself; exit 0' TERM; (exec -a \"$0\" sleep 600) & wait");

// The supervisor killed with SIGKILL has no chance to stop its program: the program's
// group still ends soon, whatever it does with SIGTERM and whatever it started.
TEST_F(QuorrinAgentProgramGroupAcceptanceTest, TheProgramGroupEndsSoonAfterItsSupervisorsKill) {
    struct Case {
        const char* name;
        QString script;
        qsizetype processes;
    };
    const std::vector<Case> cases = {
        {"ignores TERM", QStringLiteral("trap '' TERM; exec -a \"$0\" sleep 600"), 1},
        {"has a child", QStringLiteral("(exec -a \"$0\" sleep 600) & exec -a \"$0\" sleep 600"), 2},
        {"ignores TERM and has a child that does too", kStubborn, 2},
        {"takes 1.5 s to end on TERM", kSlowToEnd, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log_);
        const QString label = QStringLiteral("test.killed.%1").arg(n++);
        const QString agentFile = writeScriptAgent(label, c.script);
        ASSERT_TRUE(runAgent({QStringLiteral("load"), QStringLiteral("-wF"), agentFile}).succeeded());
        ASSERT_TRUE(testsupport::waitUntil([&] { return programs().size() == c.processes; }, 10s));
        const QList<qint64> supervisors = supervisorsOf(agentFile);
        ASSERT_EQ(supervisors.size(), 1);

        ASSERT_EQ(::kill(static_cast<pid_t>(supervisors.front()), SIGKILL), 0);
        // Nothing but the sentinel is left to end a program that ignores SIGTERM.
        EXPECT_TRUE(testsupport::waitUntil([&] { return programs().isEmpty(); }, 30s));
        // Ended by the sentinel's short grace, which ran out before the slow program's own
        // ending: the two run side by side on the same machine, so no measure of its speed
        // enters. A grace as long as the supervisor's (2 s) lets the program end itself.
        EXPECT_FALSE(readFile(log_).contains("ended itself")) << readFile(log_).constData();
        // The sentinel went with the group; the record is left for the next load to clear.
        EXPECT_TRUE(testsupport::waitUntil([&] { return sentinelsOf(label).isEmpty(); }, 10s));
        EXPECT_TRUE(runAgent({QStringLiteral("unload"), agentFile}).succeeded());
    }
}

// A program group that nothing guards any more (its sentinel killed first, then its
// supervisor): the next unload or load stops what is left.
TEST_F(QuorrinAgentProgramGroupAcceptanceTest, WhatAKilledSupervisorLeftIsStoppedByUnloadAndByTheNextLoad) {
    for (const char* next : {"unload", "load"}) {
        SCOPED_TRACE(next);
        QFile::remove(log_);
        const QString label = QStringLiteral("test.stubborn.") + next;
        // Each start of the program says so in the log.
        const QString agentFile = writeScriptAgent(label, QStringLiteral("echo started; ") + kStubborn);
        ASSERT_TRUE(runAgent({QStringLiteral("load"), QStringLiteral("-wF"), agentFile}).succeeded());
        ASSERT_TRUE(testsupport::waitUntil([&] { return programs().size() == 2; }, 10s));
        const QList<qint64> supervisors = supervisorsOf(agentFile);
        ASSERT_EQ(supervisors.size(), 1);
        const QList<qint64> first = programs();

        const QList<qint64> sentinels = sentinelsOf(label);
        ASSERT_EQ(sentinels.size(), 1);
        ASSERT_EQ(::kill(static_cast<pid_t>(sentinels.front()), SIGKILL), 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::processAlive(sentinels.front()); }, 5s));
        ASSERT_EQ(::kill(static_cast<pid_t>(supervisors.front()), SIGKILL), 0);
        // Nobody stops them now: the SIGTERM that the supervisor's death sends has gone out
        // once the supervisor is gone, and the program ignores it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::processAlive(supervisors.front()); }, 5s));
        for (qint64 pid : first) ASSERT_TRUE(ignoresSigterm(pid)) << pid;
        ASSERT_EQ(programs(), first);

        const ProcessRunner::Result r = next == QLatin1String("unload")
                                            ? runAgent({QStringLiteral("unload"), agentFile})
                                            : runAgent({QStringLiteral("load"), QStringLiteral("-wF"), agentFile});
        EXPECT_TRUE(r.succeeded());
        for (qint64 pid : first) EXPECT_FALSE(testsupport::processAlive(pid)) << pid;
        if (next == QLatin1String("load")) {
            // One new copy, not a second one beside the old: up to the unload, which ends the
            // group, the log shows one start after the first.
            EXPECT_TRUE(testsupport::waitUntil([&] { return programs().size() == 2; }, 10s));
            EXPECT_EQ(supervisorsOf(agentFile).size(), 1);
            EXPECT_TRUE(runAgent({QStringLiteral("unload"), agentFile}).succeeded());
            EXPECT_EQ(readFile(log_).count("started\n"), 2) << readFile(log_).constData();
        }
        EXPECT_TRUE(programs().isEmpty());
    }
}

TEST_F(QuorrinAgentProgramGroupAcceptanceTest, LoadSaysWhetherTheProgramStarted) {
    QFile notExecutable(work_ + QStringLiteral("/not-executable"));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.write("#!/bin/sh\nexit 0\n");
    notExecutable.close();
    struct Case {
        const char* name;
        QVariantMap overrides;
        QByteArray says;  // in load's standard output ("started") or the log (why not)
        int status;
    };
    const std::vector<Case> cases = {
        {"runs",
         {{QStringLiteral("ProgramArguments"), QStringList{"/bin/bash", "-c", "exec -a \"$0\" sleep 600", marker_}}},
         "started, pid ",
         0},
        {"missing program",
         {{QStringLiteral("ProgramArguments"), QStringList{"./v2ray-core/v2ray", marker_}}},
         "cannot run ./v2ray-core/v2ray: No such file or directory",
         1},
        {"not executable",
         {{QStringLiteral("ProgramArguments"), QStringList{"./not-executable", marker_}}},
         "cannot run ./not-executable: Permission denied",
         1},
        {"missing working folder",
         {{QStringLiteral("ProgramArguments"), QStringList{"/bin/sleep", "600", marker_}},
          {QStringLiteral("WorkingDirectory"), home().path() + QStringLiteral("/gone")}},
         "cannot enter " + (home().path() + QStringLiteral("/gone")).toUtf8() + ": No such file or directory",
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log_);
        const QString agentFile = writeAgent(QStringLiteral("test.start.%1").arg(n++), c.overrides);
        const ProcessRunner::Result r = runAgent({QStringLiteral("load"), QStringLiteral("-wF"), agentFile});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitStatus, c.status);
        if (c.status == 0) {
            EXPECT_TRUE(r.output.contains(c.says)) << r.output.constData();
            EXPECT_EQ(supervisorsOf(agentFile).size(), 1);
            EXPECT_TRUE(runAgent({QStringLiteral("unload"), agentFile}).succeeded());
        } else {
            EXPECT_TRUE(readFile(log_).contains(c.says)) << readFile(log_).constData();
            // Nothing stays loaded: no supervisor keeps trying.
            EXPECT_TRUE(supervisorsOf(agentFile).isEmpty());
        }
        EXPECT_TRUE(programs().isEmpty());
    }
}

TEST_F(QuorrinAgentProgramGroupAcceptanceTest, TheLogMustBeARegularFile) {
    const QString fifo = home().path() + QStringLiteral("/log.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // A device the user owns: its mode must not become 0600.
    const QString device = QStringLiteral("/dev/null");
    struct stat before {};
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    int n = 0;
    for (const QString& log : {fifo, device}) {
        SCOPED_TRACE(log.toStdString());
        const QString agentFile = writeAgent(
            QStringLiteral("test.log.%1").arg(n++),
            {{QStringLiteral("ProgramArguments"), QStringList{"/bin/bash", "-c", "exec -a \"$0\" sleep 600", marker_}},
             {QStringLiteral("StandardOutPath"), log},
             {QStringLiteral("StandardErrorPath"), log}});
        const ProcessRunner::Result r = runAgent({QStringLiteral("load"), QStringLiteral("-wF"), agentFile});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(supervisorsOf(agentFile).isEmpty());
        EXPECT_TRUE(programs().isEmpty());
    }
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(testsupport::fileMode(fifo), 0644);
}

TEST_F(QuorrinAgentProgramGroupAcceptanceTest, AThrottleOfZeroStillSpacesTheRestarts) {
    testsupport::ScopedEnv zero("QUORRIN_AGENT_THROTTLE_MS", "0");
    const QString agentFile = writeScriptAgent(QStringLiteral("test.zero"), QStringLiteral("echo run"));
    QElapsedTimer loaded;
    loaded.start();
    ASSERT_TRUE(runAgent({QStringLiteral("load"), QStringLiteral("-wF"), agentFile}).succeeded());
    // Restarts happen: a few runs, then the unload ends them.
    EXPECT_TRUE(testsupport::waitUntil([&] { return readFile(log_).count("run\n") >= 10; }, 10s));
    EXPECT_TRUE(runAgent({QStringLiteral("unload"), agentFile}).succeeded());
    const qint64 elapsedMs = loaded.elapsed();
    const qsizetype runs = readFile(log_).count("run\n");
    // At most one run per tenth of a second (without a floor: thousands).
    EXPECT_GE(runs, 10);
    EXPECT_LE(runs, elapsedMs / 100 + 2) << elapsedMs << " ms";
}

TEST_F(QuorrinAgentProgramGroupAcceptanceTest, ACraftedAgentFileIsRefusedNotParsed) {
    const QString agentFile = home().path() + QStringLiteral("/crafted.plist");
    QFile f(agentFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testsupport::nestedArraysPlist(100000));
    f.close();
    for (const char* command : {"load", "unload"}) {
        SCOPED_TRACE(command);
        const ProcessRunner::Result r = runAgent({QString::fromLatin1(command), agentFile});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitStatus, 1);
    }
}

}  // namespace
