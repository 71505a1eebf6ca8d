/*
 * Exercises the launch agent's property list, the core's log file and real starts and stops of the
 * core through V2rayLaunch's functions. Agent file tests parse the written list back, while log
 * tests swap the URL opener and the toast presenter for recorders. Launch tests share a fixture
 * that lays out resources, writes the agent file and leases ports, so a test mainly has to write a
 * core configuration before it starts the core. They judge by what shows from outside: ports,
 * process lists, file modes and logged lines. The fixture's teardown stops the core and expects no
 * process to be left.
 */
#include "support/CoreAgentSupport.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/runtime/SystemProxy.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

// Gives empty bytes both for a file that cannot be opened and for an empty one, so a caller that
// must tell them apart has to check for the file as well, as the log tests do.
QByteArray readLaunchFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- the agent file ------------------------------------------------------------------------

class AgentFileTest : public testsupport::IsolatedTest {};

TEST_F(AgentFileTest, WritesTheAgentFileIntoAMissingFolder) {
    // The folder has to be missing beforehand, or the test would not show that the write creates
    // it.
    ASSERT_FALSE(QFileInfo::exists(Paths::launchAgentsPath()));
    testsupport::LogCapture log;
    V2rayLaunch::writeLaunchAgentPlist();

    const QString file = V2rayLaunch::launchAgentPlistFile();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("com.zantor.mac.v2ray-core.plist"));
    EXPECT_EQ(QFileInfo(file).absolutePath(), Paths::launchAgentsPath());
    const auto parsed = PropertyList::parse(readLaunchFile(file));
    ASSERT_TRUE(parsed.has_value());
    const QVariantMap agent = parsed->toMap();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical, and comparing it
    // whole fails on an extra key as well as on a missing one.
    EXPECT_EQ(agent.keys(), (QStringList{"KeepAlive", "Label", "ProgramArguments", "StandardErrorPath",
                                         "StandardOutPath", "WorkingDirectory"}));
    // The label has to equal the file name without its suffix. completeBaseName() cuts only the
    // last suffix, .plist, and keeps the dots inside com.zantor.mac.v2ray-core.
    EXPECT_EQ(agent.value("Label").toString(), QFileInfo(file).completeBaseName());
    EXPECT_EQ(agent.value("Label").toString(), QStringLiteral("com.zantor.mac.v2ray-core"));
    // The program path is relative, so it depends on the WorkingDirectory checked below.
    EXPECT_EQ(agent.value("ProgramArguments").toList(),
              (QVariantList{QStringLiteral("./v2ray-core/v2ray"), QStringLiteral("-config"), Paths::coreConfigPath()}));
    EXPECT_EQ(Paths::coreConfigPath(), Paths::bundleResourcesPath() + QStringLiteral("/config.json"));
    EXPECT_EQ(agent.value("WorkingDirectory").toString(), Paths::bundleResourcesPath());
    EXPECT_EQ(agent.value("StandardOutPath").toString(), V2rayLaunch::coreLogPath());
    EXPECT_EQ(agent.value("StandardErrorPath").toString(), V2rayLaunch::coreLogPath());
    EXPECT_EQ(V2rayLaunch::coreLogPath(), Paths::logsPath() + QStringLiteral("/v2ray-core.log"));
    // toBool() would also turn a number or a string such as "true" into true, so the stored type
    // is checked before the value.
    EXPECT_EQ(agent.value("KeepAlive").typeId(), QMetaType::Bool);
    EXPECT_TRUE(agent.value("KeepAlive").toBool());
    EXPECT_TRUE(log.nslogLines().contains(file));
    EXPECT_FALSE(log.nslogLines().contains(QStringLiteral("launchAgentPlistFile write faild.")));
}

// Each case blocks the write in a different way, then expects the failure line in the log and no
// regular file at the agent's path.
TEST_F(AgentFileTest, AFailedWriteIsLoggedAndLeavesWhatWasThere) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"LaunchAgents is a file",
         [] {
             // Makes the folders above exist, so that the open below can create a plain file where
             // the LaunchAgents folder should go.
             QDir().mkpath(Paths::preferencesPath());
             QFile f(Paths::launchAgentsPath());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"the agent file's name is taken by a folder",
         [] { ASSERT_TRUE(QDir().mkpath(V2rayLaunch::launchAgentPlistFile() + QStringLiteral("/inside"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh home, since the obstacle left by one would still be there for the
        // next.
        testsupport::ScopedHome home;
        c.arrange();
        testsupport::LogCapture log;
        V2rayLaunch::writeLaunchAgentPlist();
        EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("launchAgentPlistFile write faild.")));
        // isFile() is false for a folder as well as for a missing path, so this one check fits
        // both cases.
        EXPECT_FALSE(QFileInfo(V2rayLaunch::launchAgentPlistFile()).isFile());
    }
}

// ---- the core log ----------------------------------------------------------------------

class CoreLogTest : public testsupport::IsolatedTest {
protected:
    // The opener outlives the test body, and the lambda set there refers to locals of the loop.
    // Clearing it here also covers a test that an ASSERT ends early.
    void TearDown() override {
        UrlOpener::setOpenerForTesting({});
        IsolatedTest::TearDown();
    }
};

TEST_F(CoreLogTest, OpeningCreatesAMissingLogAndHandsItToTheDesktop) {
    struct Case {
        const char* name;
        bool openerSucceeds;
        QByteArray existing;  // empty: no log yet
        const char* expectedLine;
    };
    const std::vector<Case> cases = {
        {"no log yet", true, {}, "open logs succeeded."},
        {"a log with content is left as it is", true, "core output\n", "open logs succeeded."},
        {"the opener fails", false, {}, "open logs failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedHome home;
        const QString log = V2rayLaunch::coreLogPath();
        if (!c.existing.isEmpty()) {
            QDir().mkpath(Paths::logsPath());
            QFile f(log);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.existing);
        }
        QList<QUrl> opened;
        UrlOpener::setOpenerForTesting([&](const QUrl& url) {
            opened << url;
            return c.openerSucceeds;
        });
        testsupport::LogCapture lines;
        QStringList toasts;
        // setToastPresenter() returns the presenter it replaces. That one is put back right after
        // the call under test, before toasts goes out of scope.
        const ToastPresenter previous =
            setToastPresenter([&](const QString& message, std::optional<double>) { toasts << message; });
        V2rayLaunch::openCoreLog();
        setToastPresenter(previous);
        // Nothing opened it: the user is told where the log is.
        EXPECT_EQ(toasts, c.openerSucceeds ? QStringList()
                                           : QStringList{QStringLiteral("No application here opens the log: ") + log});
        // The URL is handed over in each case, also when the opener then reports failure.
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(log)});
        // For a case without a log this compares empty with empty, which a missing file would pass
        // too; the isFile() check below is what proves that the log was created.
        EXPECT_EQ(readLaunchFile(log), c.existing);
        EXPECT_TRUE(QFileInfo(log).isFile());
        // The mode is checked only for a log that the call created itself; the one written above
        // got its mode from the test's own QFile.
        if (c.existing.isEmpty()) {
            EXPECT_EQ(testsupport::fileMode(log), 0600);
        }
        // Comparing the whole list also fails when a second line is logged beside the expected
        // one.
        EXPECT_EQ(lines.nslogLines(), QStringList{QString::fromLatin1(c.expectedLine)});
    }
}

// Clearing has to empty an existing log and create a missing one, so both starting points must end
// in a regular file of size 0.
TEST_F(CoreLogTest, ClearingLeavesAnEmptyLog) {
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "with a log" : "without a log");
        testsupport::ScopedHome home;
        const QString log = V2rayLaunch::coreLogPath();
        if (existed) {
            QDir().mkpath(Paths::logsPath());
            QFile f(log);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old output\n");
        }
        V2rayLaunch::clearCoreLog();
        EXPECT_TRUE(QFileInfo(log).isFile());
        EXPECT_EQ(QFileInfo(log).size(), 0);
    }
}

// ---- the core, run by the agent ------------------------------------------------------------

class CoreLaunchTest : public testsupport::IsolatedTest {
protected:
    // Leaves a test with resources laid out, an agent file in place and three leased ports. The
    // core configuration is left to the test, because its contents are what the tests vary; socks_
    // and http_ are only numbers until a configuration uses them.
    void SetUp() override {
        IsolatedTest::SetUp();
        // Restarts come quickly, so watching one takes no ten seconds.
        throttle_ = std::make_unique<ScopedEnv>("QUORRIN_AGENT_THROTTLE_MS", "300");
        ASSERT_TRUE(ResourcesFolder::layOut());
        V2rayLaunch::writeLaunchAgentPlist();
        socks_ = testsupport::leasedLoopbackPort();
        http_ = testsupport::leasedLoopbackPort();
        // A start fails when its PAC server cannot listen: each test has a PAC port of its own,
        // not the default that tests running beside it would take too.
        UserDefaults::standard().setString(QStringLiteral("localPacPort"),
                                           QString::number(testsupport::leasedLoopbackPort()));
    }

    // The core is stopped and the processes are counted while the isolated environment still
    // stands; only then are the throttle and the base fixture undone. The two expectations make a
    // test that leaves a process behind fail itself instead of disturbing a later one.
    void TearDown() override {
        V2rayLaunch::stopCore();
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
        throttle_.reset();
        IsolatedTest::TearDown();
    }

    // Ninety seconds is an upper bound for slow machines and not a fixed delay: the wait is over
    // once the port accepts.
    static bool waitForPort(quint16 port) {
        return testsupport::waitUntil([port] { return testsupport::portAccepts(port); }, 90s);
    }

    // Empty while there is no log yet, so the waiting predicates can call it before the core has
    // written a line.
    QByteArray coreLog() const { return readLaunchFile(V2rayLaunch::coreLogPath()); }

    quint16 socks_ = 0;
    quint16 http_ = 0;

private:
    // Held as a member so that the override lasts from SetUp through the stop in TearDown, which
    // resets it explicitly.
    std::unique_ptr<ScopedEnv> throttle_;
};

TEST_F(CoreLaunchTest, StartServesBothInboundsAndStopReleasesTheirPorts) {
    testsupport::LocalOrigin origin("served by the origin");
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    testsupport::LogCapture log;

    V2rayLaunch::startCore();
    ASSERT_TRUE(waitForPort(socks_));
    ASSERT_TRUE(waitForPort(http_));
    EXPECT_EQ(testsupport::fetchThroughSocks(socks_, origin.url()), origin.body());
    EXPECT_EQ(testsupport::fetchThroughHttpProxy(http_, origin.url()), origin.body());
    // One hit for the SOCKS fetch and one for the HTTP fetch make 2; an answer that did not come
    // from the origin would leave the count short.
    EXPECT_EQ(origin.hits(), 2);
    // Shows that the ports really are taken while the core runs, which gives the check after the
    // stop its meaning.
    EXPECT_FALSE(testsupport::portBindable(socks_));
    EXPECT_FALSE(testsupport::portBindable(http_));
    // A running core is two processes: a supervisor that starts it again when it dies, and the
    // core itself.
    EXPECT_EQ(testsupport::supervisorProcesses().size(), 1);
    EXPECT_EQ(testsupport::coreProcesses().size(), 1);
    // The folder holds the credentials and the log the server addresses.
    EXPECT_EQ(testsupport::fileMode(Paths::bundleResourcesPath()), 0700);
    EXPECT_EQ(testsupport::fileMode(Paths::coreConfigPath()), 0600);
    EXPECT_EQ(testsupport::fileMode(V2rayLaunch::coreLogPath()), 0600);

    V2rayLaunch::stopCore();
    // No waiting here: the stop has returned, so the ports must be free already.
    EXPECT_TRUE(testsupport::portBindable(socks_));
    EXPECT_TRUE(testsupport::portBindable(http_));
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
    const QStringList lines = log.nslogLines();
    // Counted rather than searched for, so that logging success twice for one call fails as well.
    EXPECT_EQ(lines.count(QStringLiteral("Start v2ray-core succeeded.")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("Stop v2ray-core succeeded.")), 1);
}

TEST_F(CoreLaunchTest, AKilledCoreComesBackAfterTheThrottle) {
    // Replaces the fixture's 300 ms with a delay long enough to measure, and is set before the
    // start that has to see it.
    ScopedEnv throttle("QUORRIN_AGENT_THROTTLE_MS", "1500");
    testsupport::LocalOrigin origin("back again");
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));

    // Taken before the start, so the measured span cannot come out shorter than the time between
    // the two runs. A core killed 200 ms after it began still has about 1300 of the 1500 ms to
    // wait.
    const auto beforeStart = std::chrono::steady_clock::now();
    V2rayLaunch::startCore();
    ASSERT_TRUE(waitForPort(socks_));
    const QList<qint64> first = testsupport::coreProcesses();
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(first.front()), SIGKILL), 0);

    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // A different process id is required because the killed core may still be listed for a
            // moment after the signal; a listed process alone would not prove a restart.
            const QList<qint64> now = testsupport::coreProcesses();
            return now.size() == 1 && now.front() != first.front() && testsupport::portAccepts(socks_);
        },
        15s));
    // The core had run for less than the throttle, so it may not come back sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - beforeStart, 1500ms);
    // The kill hits only the core, so the one supervisor has to be there still, without a second
    // beside it.
    EXPECT_EQ(testsupport::supervisorProcesses().size(), 1);
    EXPECT_EQ(testsupport::fetchThroughSocks(socks_, origin.url()), origin.body());
}

TEST_F(CoreLaunchTest, ASecondStartRestartsTheOneCoreWithThePresentConfiguration) {
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    testsupport::LogCapture log;
    V2rayLaunch::startCore();
    ASSERT_TRUE(waitForPort(socks_));

    const quint16 socks2 = testsupport::leasedLoopbackPort();
    // Only the SOCKS port changes. As http_ stays the same, the second core can bind it only if
    // the first has let it go.
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks2, http_)));
    V2rayLaunch::startCore();
    ASSERT_TRUE(waitForPort(socks2));

    // The old port being free shows that the first core is gone and was not left running beside
    // the new one.
    EXPECT_TRUE(testsupport::portBindable(socks_));
    EXPECT_EQ(testsupport::supervisorProcesses().size(), 1);
    EXPECT_EQ(testsupport::coreProcesses().size(), 1);
    // The capture spans both starts, so one success line for each makes 2.
    EXPECT_EQ(log.nslogLines().count(QStringLiteral("Start v2ray-core succeeded.")), 2);
}

TEST_F(CoreLaunchTest, TheCoreOutlivesItsStarterAndAnotherProcessStopsIt) {
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    // The probe is a separate program, and runAndWait() returns when it has ended, so the starter
    // is already gone when the core is looked for below.
    const ProcessRunner::Result started = ProcessRunner::runAndWait(
        testsupport::binDir() + QStringLiteral("/core_launch_probe"), {QStringLiteral("start")}, 30s);
    ASSERT_TRUE(started.succeeded());
    ASSERT_TRUE(waitForPort(socks_));
    EXPECT_EQ(testsupport::supervisorProcesses().size(), 1);

    testsupport::LogCapture log;
    // The start happened in another process, so this stop has to find the core without relying on
    // anything kept in memory by the starter.
    V2rayLaunch::stopCore();
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("Stop v2ray-core succeeded.")));
    EXPECT_TRUE(testsupport::portBindable(socks_));
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
}

// The PAC server comes and goes with the core: a start serves the PAC file on the PAC port,
// a stop closes that port, also when no core was ever loaded.
TEST_F(CoreLaunchTest, StartAndStopTakeThePacServerAlong) {
    const quint16 pac = testsupport::leasedLoopbackPort();
    // Replaces the port leased in SetUp, whose number is not kept, with one the test can connect
    // to. It has to be set before the start.
    UserDefaults::standard().setString(QStringLiteral("localPacPort"), QString::number(pac));
    const QByteArray script = "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n";
    testsupport::writeFile(Paths::bundleResourcesPath() + QStringLiteral("/pac/proxy.js"), script);
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    // The blank line ends the request headers, and Connection: close asks the server to close once
    // it has answered.
    const QByteArray fetch = "GET /pac/proxy.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

    V2rayLaunch::startCore();
    // There is no wait before this request: the PAC server has to be listening already when the
    // start returns.
    const testsupport::HttpAnswer answer = testsupport::rawHttp(pac, fetch);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, script);
    V2rayLaunch::stopCore();
    EXPECT_FALSE(testsupport::canConnect("127.0.0.1", pac));

    // Nothing loaded: the server alone, as the preferences start it after a port change.
    V2rayLaunch::startPacServer();
    ASSERT_TRUE(testsupport::canConnect("127.0.0.1", pac));
    V2rayLaunch::stopCore();
    EXPECT_FALSE(testsupport::canConnect("127.0.0.1", pac));
}

// Another program on the PAC port would answer at the PAC address for us: the start fails
// before the agent is loaded, a core that ran is stopped, and the reason names the port.
TEST_F(CoreLaunchTest, APacPortAnotherProgramHoldsFailsTheStart) {
    // Stays open for the whole test, so its port is still taken in the second round.
    testsupport::ListeningSocket other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "over a running core" : "from no core");
        if (running) {
            // The first round left the preference on the held port. This round needs a start that
            // succeeds first, so the PAC port moves to a free one before it is pointed at the held
            // one again.
            UserDefaults::standard().setString(QStringLiteral("localPacPort"),
                                               QString::number(testsupport::leasedLoopbackPort()));
            ASSERT_TRUE(V2rayLaunch::startCore().up);
            ASSERT_FALSE(testsupport::coreProcesses().isEmpty());
        }
        UserDefaults::standard().setString(QStringLiteral("localPacPort"), QString::number(other.port()));
        const V2rayLaunch::CoreStartResult result = V2rayLaunch::startCore();
        EXPECT_FALSE(result.up);
        EXPECT_TRUE(result.reason.contains(QStringLiteral("127.0.0.1:") + QString::number(other.port())))
            << result.reason.toStdString();
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
        EXPECT_FALSE(testsupport::portAccepts(socks_));
        // The other program keeps its port: a failed start must not close a listener that is not
        // its own.
        EXPECT_TRUE(testsupport::canConnect("127.0.0.1", other.port()));
    }
}

// The port check before a start stops the real core first, so the ports it holds test free.
TEST_F(CoreLaunchTest, ThePortCheckStopsTheRunningCore) {
    const quint16 pac = testsupport::leasedLoopbackPort();
    // The preferences get the same numbers as the core's configuration below, so the ports to be
    // checked are the ones the running core holds.
    UserDefaults::standard().setString(QStringLiteral("localSockPort"), QString::number(socks_));
    UserDefaults::standard().setString(QStringLiteral("localHttpPort"), QString::number(http_));
    UserDefaults::standard().setString(QStringLiteral("localPacPort"), QString::number(pac));
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    V2rayLaunch::startCore();
    ASSERT_TRUE(waitForPort(socks_));
    ASSERT_TRUE(waitForPort(http_));

    std::vector<QString> toasts;
    ToastPresenter previous = setToastPresenter([&](const QString& m, std::optional<double>) { toasts.push_back(m); });
    const bool free = V2rayLaunch::verifyLocalPorts();
    // Put back before the expectations, as the lambda refers to the local toasts.
    setToastPresenter(std::move(previous));
    EXPECT_TRUE(free);
    // The streamed front() is evaluated only when the expectation fails, and then the list has an
    // element.
    EXPECT_TRUE(toasts.empty()) << toasts.front().toStdString();
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
}

// A stop with nothing loaded still counts as a success, however often it is repeated. TearDown
// calls it in the same state after tests that have stopped the core themselves.
TEST_F(CoreLaunchTest, StoppingWhenNothingRunsSucceeds) {
    testsupport::LogCapture log;
    V2rayLaunch::stopCore();
    V2rayLaunch::stopCore();
    EXPECT_EQ(log.nslogLines(), (QStringList{"Stop v2ray-core succeeded.", "Stop v2ray-core succeeded."}));
}

TEST_F(CoreLaunchTest, ACoreThatCannotBeStartedIsLoggedAsAFailedStart) {
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    // The configuration is a usable one and only the program is taken away, so the failure comes
    // from the missing executable.
    ASSERT_TRUE(QFile::remove(Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray")));
    testsupport::LogCapture log;
    V2rayLaunch::startCore();
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("Start v2ray-core failed.")));
    EXPECT_FALSE(log.nslogLines().contains(QStringLiteral("Start v2ray-core succeeded.")));
    // The core never ran, yet the reason has to reach the core's log; the line names the program
    // by the relative path given in the agent file.
    EXPECT_TRUE(coreLog().contains("cannot run ./v2ray-core/v2ray: No such file or directory"))
        << coreLog().constData();
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
}

TEST_F(CoreLaunchTest, ACoreThatFailsAtOnceIsRestartedAtTheThrottledPaceWithItsErrorLogged) {
    ScopedEnv throttle("QUORRIN_AGENT_THROTTLE_MS", "400");
    // Broken JSON makes the core quit while reading its configuration. Each run leaves a "failed
    // to read config" line, and those lines serve as the run counter below.
    ASSERT_TRUE(testsupport::writeCoreConfigText("{ this is not a configuration"));
    // Loaded by hand: the application's start removes a core that does not come up.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        ProcessRunner::runAndWait(V2rayLaunch::agentProgramPath(),
                                  {QStringLiteral("load"), QStringLiteral("-wF"), V2rayLaunch::launchAgentPlistFile()})
            .succeeded());

    // Started again and again: a third run comes however slowly the machine goes.
    EXPECT_TRUE(testsupport::waitUntil([&] { return coreLog().count("failed to read config") >= 3; }, 60s));
    V2rayLaunch::stopCore();
    // Measured after the stop, so that no run falls outside the span from which the upper bound is
    // worked out.
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const qsizetype runs = coreLog().count("failed to read config");
    // One run at the start and at most one per throttle period after it; a restart loop
    // without the throttle would have run it hundreds of times.
    EXPECT_GE(runs, 3);
    // Dividing two durations gives the number of full periods as an integer. With 1000 ms elapsed
    // that is 2, plus 1 for the first run, so at most 3 runs: at 0, 400 and 800 ms.
    EXPECT_LE(runs, elapsed / 400ms + 1);
}

// A core that exits at once is a failed start that says why in the core's own words, and
// leaves nothing behind that would start it again or serve the PAC file; so is one that
// never accepts on its SOCKS port.
TEST_F(CoreLaunchTest, ACoreThatDoesNotComeUpIsAFailedStartWithTheCoresOwnLine) {
    const quint16 pac = testsupport::leasedLoopbackPort();
    UserDefaults::standard().setString(QStringLiteral("localPacPort"), QString::number(pac));
    nlohmann::ordered_json googleRule = testsupport::coreConfig(socks_, http_);
    // The JSON library reads a braced list of pairs that begin with a string as an object, so the
    // extra braces around the rule are what make "rules" an array holding one object.
    googleRule["routing"] = {
        {"rules", {{{"type", "field"}, {"domain", {"geosite:google"}}, {"outboundTag", "direct"}}}}};
    struct Case {
        const char* name;
        QByteArray config;
        const char* said;  // what the core's line holds
    };
    const std::vector<Case> cases = {
        {"a site group the data lacks", QByteArray::fromStdString(googleRule.dump()),
         "list not found in geosite.dat: google"},
        {"no configuration at all", "{ this is not a configuration",
         "panic: v2ray.com/core/infra/conf/serial: failed to read config file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::writeCoreConfigText(c.config));
        testsupport::LogCapture log;
        const V2rayLaunch::CoreStartResult result = V2rayLaunch::startCore();
        EXPECT_FALSE(result.up);
        // The text is looked for inside the reason and not compared with it, so the core's line
        // may hold more than this part.
        EXPECT_TRUE(result.reason.contains(QString::fromLatin1(c.said))) << result.reason.toStdString();
        // The logged line has to carry the very reason that the caller gets back.
        EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("v2ray-core did not come up: ") + result.reason));
        EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        // The PAC server is up before the agent is loaded, so a core that fails afterwards means
        // this port has to be closed again.
        EXPECT_FALSE(testsupport::canConnect("127.0.0.1", pac));
    }

    // A core that comes up: the start returns once its SOCKS port accepts, not before.
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    // Follows two failed starts in the same environment, so it also shows that they left nothing
    // behind that blocks a good one.
    const V2rayLaunch::CoreStartResult up = V2rayLaunch::startCore();
    EXPECT_TRUE(up.up) << up.reason.toStdString();
    EXPECT_TRUE(testsupport::portAccepts(socks_));
    EXPECT_TRUE(testsupport::canConnect("127.0.0.1", pac));
}

// A core that runs but never accepts on its SOCKS port is a failed start once the bound
// has passed, and is not left running.
TEST_F(CoreLaunchTest, ACoreThatNeverAcceptsIsAFailedStartAfterTheBound) {
    const QString core = Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray");
    QFile::remove(core);
    // exec turns the shell into sleep itself, so stopping that one process leaves no child behind.
    // Sleeping for 600 seconds far outlasts the bound set below, so the program cannot end by
    // itself first, and it opens no port.
    testsupport::writeScript(core, QStringLiteral("exec sleep 600\n"));
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    // Shortens the wait for the SOCKS port to 1.5 seconds; it has to be in place before the start.
    ScopedEnv bound("QUORRIN_CORE_UP_BOUND_MS", "1500");
    QElapsedTimer waited;
    waited.start();
    const V2rayLaunch::CoreStartResult result = V2rayLaunch::startCore();
    // Only the lower limit is checked: returning sooner would mean giving up before the bound,
    // while a slow machine may well take longer.
    EXPECT_GE(waited.elapsed(), 1500);
    EXPECT_FALSE(result.up);
    // The script prints nothing, so the reason is the start's own sentence with the port in it and
    // not a line of the core.
    EXPECT_EQ(result.reason, QStringLiteral("v2ray-core does not accept connections on 127.0.0.1:%1").arg(socks_));
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
}

// The core's informational lines come from a logger of its own and can land after the line
// it exits with: the reason is the line that tells, not the last one.
TEST_F(CoreLaunchTest, TheReasonIsTheLineThatTellsNotALaterInformationalOne) {
    const QString core = Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray");
    QFile::remove(core);
    // The [Info] line is printed last, so picking the last line of the log would give the wrong
    // reason. Leaving with code 23 right after it makes this a core that never opens a port.
    testsupport::writeScript(core, QStringLiteral("echo 'main: failed to read config files: list not found'\n"
                                                  "echo '2026/12/17 06:54:06 [Info] main/jsonem: Reading config: x'\n"
                                                  "exit 23\n"));
    ASSERT_TRUE(testsupport::writeCoreConfig(testsupport::coreConfig(socks_, http_)));
    const V2rayLaunch::CoreStartResult result = V2rayLaunch::startCore();
    EXPECT_FALSE(result.up);
    // Compared whole: the line has to be passed on as printed, prefix included and nothing of the
    // second line added.
    EXPECT_EQ(result.reason, QStringLiteral("main: failed to read config files: list not found"));
}

TEST_F(CoreLaunchTest, ClearingTheLogKeepsTheRunningCoreWritingToIt) {
    testsupport::LocalOrigin origin("logged");
    nlohmann::ordered_json config = testsupport::coreConfig(socks_, http_);
    // The access log (standard output) gets one line per proxied request.
    config["log"] = {{"loglevel", "info"}};
    ASSERT_TRUE(testsupport::writeCoreConfig(config));
    V2rayLaunch::startCore();
    ASSERT_TRUE(waitForPort(socks_));
    ASSERT_TRUE(testsupport::fetchThroughSocks(socks_, origin.url()).has_value());
    // Waits for the first request's line before clearing. If it landed afterwards, it would be
    // taken for the line of the second request.
    ASSERT_TRUE(testsupport::waitUntil([&] { return coreLog().contains("accepted"); }, 5s));

    V2rayLaunch::clearCoreLog();
    EXPECT_EQ(QFileInfo(V2rayLaunch::coreLogPath()).size(), 0);
    ASSERT_TRUE(testsupport::fetchThroughSocks(socks_, origin.url()).has_value());
    // A new line appears at this path only if the core still writes to the same file, so clearing
    // has to empty it in place. Were it deleted and created anew, the core's open descriptor would
    // go on pointing at the old one.
    EXPECT_TRUE(testsupport::waitUntil([&] { return coreLog().contains("accepted"); }, 5s));
}

}  // namespace
