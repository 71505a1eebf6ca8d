#include "support/AgentTestSupport.h"
#include "support/CoreAgentSupport.h"
#include "support/TestEnvironment.h"

#include "platform/AgentFiles.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUuid>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

using testsupport::agentProgram;
using testsupport::readFile;

ProcessRunner::Result runAgentProgram(const QStringList& arguments) {
    return ProcessRunner::runAndWait(agentProgram(), arguments, 30s);
}

// The live processes of process group `group`.
QList<qint64> groupMembers(qint64 group) {
    QList<qint64> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && testsupport::processAlive(pid) && ::getpgid(static_cast<pid_t>(pid)) == group) members << pid;
    }
    return members;
}

class QuorrinAgentTest : public testsupport::AgentTest {
protected:
    QuorrinAgentTest() : AgentTest(QStringLiteral("agent-test-")) {}

    void TearDown() override {
        for (const QString& label : labels_) runAgentProgram({QStringLiteral("remove"), label});
        EXPECT_TRUE(programs().isEmpty());
        AgentTest::TearDown();
    }

    // Writes an agent file that runs `script` with bash; $0 is the test's marker.
    QString writeAgent(const QString& label, const QString& script, const QVariantMap& overrides = {}) {
        QVariantMap agent{
            {QStringLiteral("ProgramArguments"), QStringList{"/bin/bash", "-c", script, marker_}},
        };
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) agent.insert(it.key(), it.value());
        return AgentTest::writeAgent(label, agent);
    }

    bool waitForLog(const QByteArray& text) const {
        return testsupport::waitUntil([&] { return readFile(log_).contains(text); }, 10s);
    }
};

TEST_F(QuorrinAgentTest, RejectsUnusableCommandLinesAndAgentFiles) {
    const QString good = writeAgent(QStringLiteral("test.good"), QStringLiteral("exec -a \"$0\" sleep 60"));
    const QString escaping = writeAgent(QStringLiteral("test.escape"), QStringLiteral("exec -a \"$0\" sleep 60"),
                                        {{QStringLiteral("Label"), QStringLiteral("../../escaped")}});
    const QString noProgram =
        writeAgent(QStringLiteral("test.noprogram"), QString(), {{QStringLiteral("ProgramArguments"), QStringList{}}});
    const QString notAList = home().path() + QStringLiteral("/not-a-plist.plist");
    {
        QFile f(notAList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Label = nothing\n");
    }
    // Read by the parsing library (CR LF line ends), which aborts when asked for a text
    // holding a NUL.
    const QString withNul = home().path() + QStringLiteral("/with-nul.plist");
    {
        QFile f(withNul);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray agent = PropertyList::toXml(QVariantMap{
            {QStringLiteral("Label"), QStringLiteral("test.nul")},
            {QStringLiteral("ProgramArguments"), QStringList{"/bin/sleep", "60"}},
        });
        agent.replace("\n", "\r\n").replace("test.nul", QByteArray("test\0nul", 8));
        f.write(agent);
    }
    // Only a regular file is read: a FIFO would keep the command waiting for a writer.
    const QString fifo = home().path() + QStringLiteral("/fifo.plist");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = home().path() + QStringLiteral("/device.plist");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    struct Case {
        const char* name;
        QStringList arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {"no command", {}, 2},
        {"unknown command", {"start", good}, 2},
        {"load without a file", {"load"}, 2},
        {"unknown option", {"load", "-S", good}, 2},
        {"remove takes no options", {"remove", "-w", "test.good"}, 2},
        {"two files", {"load", good, good}, 2},
        {"missing agent file", {"unload", home().path() + "/missing.plist"}, 1},
        {"not a property list", {"load", notAList}, 1},
        {"a text holding a NUL", {"load", withNul}, 1},
        {"load a FIFO", {"load", fifo}, 1},
        {"unload a FIFO", {"unload", fifo}, 1},
        {"/dev/zero behind a link", {"load", device}, 1},
        {"label that is a path", {"load", escaping}, 1},
        {"no program", {"load", noProgram}, 1},
        {"remove a label that is a path", {"remove", "../x"}, 1},
        {"remove what does not run", {"remove", "test.not.running"}, 0},
        {"unload what does not run", {"unload", good}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRunner::Result r = runAgentProgram(c.arguments);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitStatus, c.status);
    }
    EXPECT_TRUE(programs().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home().stateHome() + QStringLiteral("/escaped.lock")));
}

TEST_F(QuorrinAgentTest, TheProgramRunsDetachedWithNothingInheritedAndItsOutputInThePrivateLog) {
    // The script reports what it sees and becomes a program that opens nothing itself.
    const QByteArray script =
        "#!/bin/bash\n"
        "echo \"cwd=$PWD\"; echo \"asset=$V2RAY_LOCATION_ASSET\"; echo ready\n"
        "exec -a \"$1\" sleep 600\n";
    QDir().mkpath(work_ + QStringLiteral("/bin"));
    QFile scriptFile(work_ + QStringLiteral("/bin/run"));
    ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(script);
    scriptFile.close();
    scriptFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The program as the core's agent file names it: relative to the working folder.
    const QString agentFile = writeAgent(QStringLiteral("test.detached"), QString(),
                                         {{QStringLiteral("ProgramArguments"), QStringList{"./bin/run", marker_}}});

    // The loader gets a descriptor it does not know about, as from a careless parent.
    const ProcessRunner::Result r = ProcessRunner::runAndWait(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("exec 7</etc/hostname; exec \"$0\" load -wF \"$1\""), agentProgram(),
         agentFile},
        30s);
    ASSERT_TRUE(r.succeeded());
    ASSERT_TRUE(waitForLog("ready"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return programs().size() == 1; }, 5s));

    const QByteArray log = readFile(log_);
    EXPECT_TRUE(log.contains("cwd=" + work_.toUtf8() + "\n")) << log.constData();
    EXPECT_TRUE(log.contains("asset=" + work_.toUtf8() + "/bin\n")) << log.constData();
    EXPECT_EQ(testsupport::fileMode(log_), 0600);

    const auto descriptors = [](qint64 pid) {
        QMap<QString, QString> open;
        const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
        for (const QString& fd : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(folder + fd).constData(), target, sizeof target);
            if (n > 0) open.insert(fd, QFile::decodeName(QByteArray(target, n)));
        }
        return open;
    };
    const QMap<QString, QString> program = descriptors(programs().front());
    EXPECT_EQ(program, (QMap<QString, QString>{{"0", "/dev/null"}, {"1", log_}, {"2", log_}}));

    const QList<qint64> supervisors = supervisorsOf(agentFile);
    ASSERT_EQ(supervisors.size(), 1);
    const pid_t supervisor = static_cast<pid_t>(supervisors.front());
    // Apart from the loader's process group, but in its session: a session of its own would
    // be a scheduling group of its own, whose first processes a busy machine may leave
    // waiting for many seconds.
    EXPECT_EQ(::getpgid(supervisor), supervisor);
    EXPECT_EQ(::getsid(supervisor), ::getsid(0));
    EXPECT_EQ(::getpgid(static_cast<pid_t>(programs().front())), static_cast<pid_t>(programs().front()));
    const QMap<QString, QString> own = descriptors(supervisor);
    EXPECT_EQ(own.value("0"), QStringLiteral("/dev/null"));
    EXPECT_EQ(own.value("1"), log_);
    EXPECT_FALSE(own.values().contains(QStringLiteral("/etc/hostname")));
    EXPECT_FALSE(own.contains("7"));
    EXPECT_EQ(programs().size(), 1);
}

TEST_F(QuorrinAgentTest, OneSupervisorPerLabelWhenLoadsRace) {
    const QString agentFile = writeAgent(QStringLiteral("test.race"), QStringLiteral("exec -a \"$0\" sleep 600"));
    std::vector<ProcessRunner::Result> results(4);
    std::vector<std::thread> loaders;
    for (auto& result : results)
        loaders.emplace_back([&result, agentFile] {
            result = runAgentProgram({QStringLiteral("load"), QStringLiteral("-wF"), agentFile});
        });
    for (std::thread& t : loaders) t.join();
    for (const auto& result : results) EXPECT_TRUE(result.succeeded());
    EXPECT_TRUE(testsupport::waitUntil([&] { return programs().size() == 1; }, 5s));
    EXPECT_EQ(supervisorsOf(agentFile).size(), 1);
    EXPECT_EQ(programs().size(), 1);
}

// The supervisor's children hold the report pipe's writing end until they execute their
// programs. One that the scheduler has not run yet (held here: the supervisor's second fork,
// its sentinel's) must not hold back the answer once the supervisor has given its word.
TEST_F(QuorrinAgentTest, TheLoaderAnswersOnTheSupervisorsWordWhileAChildItForkedHasNotRunYet) {
    const QString agentFile = writeAgent(QStringLiteral("test.held"), QStringLiteral("exec -a \"$0\" sleep 600"));
    const QString release = work_ + QStringLiteral("/release-held-child");
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    ProcessRunner::Result load;
    {
        const testsupport::ScopedEnv preload("LD_PRELOAD", QFile::encodeName(testsupport::binDir() + "/hold_fork_child.so"));
        const testsupport::ScopedEnv fork("QUORRIN_TEST_HOLD_FORK", "2");
        const testsupport::ScopedEnv until("QUORRIN_TEST_HOLD_RELEASE", QFile::encodeName(release));
        // The preloaded library comes before the sanitizer's runtime.
        const testsupport::ScopedEnv order("ASAN_OPTIONS", (asan.isEmpty() ? QByteArray() : asan + ':') +
                                                               "verify_asan_link_order=0");
        // Within the loader's own bound for a word (60 s): the word comes once the program is
        // executed, which needs nothing of the held child.
        load = ProcessRunner::runAndWait(agentProgram(), {QStringLiteral("load"), QStringLiteral("-wF"), agentFile}, 45s);
    }
    const bool released = QFile(release).open(QIODevice::WriteOnly);
    EXPECT_FALSE(load.timedOut);
    EXPECT_TRUE(load.succeeded());
    EXPECT_TRUE(released);
    EXPECT_TRUE(testsupport::waitUntil([&] { return programs().size() == 1; }, 10s));
}

TEST_F(QuorrinAgentTest, UnloadEndsAProgramThatIgnoresTermAndEverythingItStarted) {
    const QString agentFile = writeAgent(QStringLiteral("test.stubborn"),
                                         QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.2; done"));
    ASSERT_TRUE(runAgentProgram({QStringLiteral("load"), QStringLiteral("-wF"), agentFile}).succeeded());
    ASSERT_TRUE(waitForLog("ready"));
    const QList<qint64> supervisors = supervisorsOf(agentFile);
    ASSERT_EQ(supervisors.size(), 1);

    const ProcessRunner::Result unload = runAgentProgram({QStringLiteral("unload"), agentFile});
    EXPECT_TRUE(unload.succeeded());
    // Gone when unload returns: the program, its children and the supervisor.
    EXPECT_TRUE(programs().isEmpty());
    EXPECT_TRUE(groupMembers(supervisors.front()).isEmpty());
    EXPECT_TRUE(supervisorsOf(agentFile).isEmpty());
}

TEST_F(QuorrinAgentTest, AKilledSupervisorTakesItsProgramAlongAndTheLabelLoadsAgain) {
    const QString agentFile = writeAgent(QStringLiteral("test.orphan"), QStringLiteral("exec -a \"$0\" sleep 600"));
    ASSERT_TRUE(runAgentProgram({QStringLiteral("load"), QStringLiteral("-wF"), agentFile}).succeeded());
    ASSERT_TRUE(testsupport::waitUntil([&] { return programs().size() == 1; }, 5s));
    const QList<qint64> supervisors = supervisorsOf(agentFile);
    ASSERT_EQ(supervisors.size(), 1);

    ASSERT_EQ(::kill(static_cast<pid_t>(supervisors.front()), SIGKILL), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return programs().isEmpty(); }, 5s));

    ASSERT_TRUE(runAgentProgram({QStringLiteral("load"), QStringLiteral("-wF"), agentFile}).succeeded());
    EXPECT_TRUE(testsupport::waitUntil([&] { return programs().size() == 1; }, 5s));
    EXPECT_EQ(supervisorsOf(agentFile).size(), 1);
}

// The application skips stopping a label when nothing of it can be running: that must hold
// from the agent's own files, before a load, while loaded, after an unload, and while a
// program group is recorded (what a killed supervisor leaves).
TEST_F(QuorrinAgentTest, WhetherALabelMayBeRunningFollowsItsLoadUnloadAndRecord) {
    const QString label = QStringLiteral("test.state");
    const QString agentFile = writeAgent(label, QStringLiteral("exec -a \"$0\" sleep 600"));
    EXPECT_FALSE(AgentFiles::mayBeRunning(label));

    ASSERT_TRUE(runAgentProgram({QStringLiteral("load"), QStringLiteral("-wF"), agentFile}).succeeded());
    EXPECT_GT(AgentFiles::runningSupervisor(label), 0);
    EXPECT_TRUE(AgentFiles::mayBeRunning(label));

    ASSERT_TRUE(runAgentProgram({QStringLiteral("unload"), agentFile}).succeeded());
    EXPECT_FALSE(AgentFiles::mayBeRunning(label));

    QFile record(AgentFiles::programRecordPath(label));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("1 0\n");
    record.close();
    EXPECT_TRUE(AgentFiles::mayBeRunning(label));
    EXPECT_TRUE(record.remove());
}

}  // namespace
