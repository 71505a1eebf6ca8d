// The tray application on the real runtime: quorrin-agent and the Debian core, Kiltern,
// Gandry (a recording stand-in, or the real one on GSettings' keyfile backend), a real vmess
// server on 127.0.0.1 and a local HTTP origin; and the built Quorrin program itself.
#include "support/CoreAgentSupport.h"
#include "support/CoreCheck.h"
#include "support/GandryProcess.h"
#include "support/HostileServer.h"
#include "support/PeerProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/AppDelegate.h"
#include "Quorrin/runtime/ConfigRegeneration.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/SingleInstance.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

const QString kTrayUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

void store(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

// While alive, the real Gandry and the gsettings tool work on GSettings' keyfile backend in
// the test's own folders, never on a desktop's.
struct KeyfileDesktop {
    ScopedEnv backend{"GSETTINGS_BACKEND", "keyfile"};
    ScopedEnv storeChoice{"QUORRIN_PROXY_STORE", "gsettings"};
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

class TrayAppAcceptanceTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        throttle_ = std::make_unique<ScopedEnv>("QUORRIN_AGENT_THROTTLE_MS", "300");
        previous_ = RuntimeServices::install(nullptr);  // the real runtime
        SharedWindows::resetForTesting();
        SharedWindows::setPanel({[] {}, [this](const QString& m) { messages_ << m; }});
        ASSERT_TRUE(ResourcesFolder::layOut());
        socks_ = testsupport::leasedLoopbackPort();
        http_ = testsupport::leasedLoopbackPort();
        pac_ = testsupport::leasedLoopbackPort();
        store(SettingsKey::localSockPort, QString::number(socks_));
        store(SettingsKey::localHttpPort, QString::number(http_));
        store(SettingsKey::localPacPort, QString::number(pac_));
    }
    void TearDown() override {
        V2rayLaunch::stopCore();
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        server_.stop();
        SharedWindows::resetForTesting();
        RuntimeServices::install(previous_);
        throttle_.reset();
        IsolatedTest::TearDown();
    }

    // Gandry in the resources folder replaced by a script that records its arguments.
    void recordGandry() {
        const QString gandry = Paths::bundleResourcesPath() + QStringLiteral("/Gandry");
        QFile::remove(gandry);
        testsupport::writeScript(gandry, QStringLiteral("echo \"$2 [$6] [$8]\" >> '%1'\n").arg(gandryLog()));
    }
    QString gandryLog() const { return home().path() + QStringLiteral("/gandry.txt"); }
    QStringList gandryCalls() const {
        QStringList lines = QString::fromUtf8(testsupport::readFile(gandryLog())).split(u'\n');
        lines.removeAll(QString());
        return lines;
    }

    // A vmess server core on 127.0.0.1 for kTrayUserId; its port, or 0.
    quint16 startVmessServer() { return testsupport::startVmessServer(server_, home().path(), kTrayUserId); }

    // Starts the vmess server and imports one link to it, named "node".
    void importVmessNode(MenuController& menu) {
        const quint16 serverPort = startVmessServer();
        ASSERT_NE(serverPort, 0) << server_.output().toStdString();
        menu.importShareLinks(testsupport::vmessLink(QStringLiteral("node"), serverPort, kTrayUserId));
    }

    // The gsettings tool in the environment of the moment (a test points it at the keyfile
    // backend in its own folders); its output, trimmed.
    static QString gsettings(const QStringList& arguments) {
        const testsupport::ProgramRun r = testsupport::runProgram(QStringLiteral("/usr/bin/gsettings"), arguments,
                                                                  QProcessEnvironment::systemEnvironment());
        EXPECT_TRUE(r.finished && r.exitStatus == 0) << r.err.toStdString();
        return r.out.trimmed();
    }

    // The environment of the built program, offscreen, on a file store in the test's home.
    QProcessEnvironment programEnvironment() const {
        QProcessEnvironment env = testsupport::isolatedProgramEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORRIN_PROXY_STORE"),
                   QStringLiteral("file:") + home().path() + QStringLiteral("/ns.plist"));
        return env;
    }
    // Starts the built program with the environment of programEnvironment(), everything it
    // says in `logPath`.
    bool startProgram(QProcess& process, const QString& logPath) const {
        process.setProcessEnvironment(programEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(logPath);
        process.start(testsupport::binDir() + QStringLiteral("/Quorrin"), {});
        return process.waitForStarted(10000);
    }
    // A regular file at `path`, where a folder is expected: nobody, root included, can make
    // anything inside it.
    static void blockWithAFile(const QString& path) {
        QDir(path).removeRecursively();
        testsupport::writeFile(path, "not a folder");
    }

    std::unique_ptr<ScopedEnv> throttle_;
    std::shared_ptr<RuntimeServices> previous_;
    testsupport::PeerProcess server_;
    QStringList messages_;
    quint16 socks_ = 0, http_ = 0, pac_ = 0;
};

TEST_F(TrayAppAcceptanceTest, StartImportSwitchGlobalAndQuitEndToEnd) {
    recordGandry();
    testsupport::LocalOrigin origin("through the vmess server");
    const quint16 serverPort = startVmessServer();
    ASSERT_NE(serverPort, 0) << server_.output().toStdString();

    MenuController menu;
    AppDelegate delegate(menu);
    menu.awakeFromNib();
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(gandryCalls(), QStringList{QStringLiteral("off [] []")});
    EXPECT_TRUE(QFile::exists(V2rayLaunch::launchAgentPlistFile()));
    EXPECT_TRUE(QFile::exists(V2rayLaunch::PACFilePath()));
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    // Debian 12's core.
    EXPECT_EQ(UserDefaults::standard().string(keyText(SettingsKey::v2rayCoreVersion)), QStringLiteral("v4.34.0"));
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    EXPECT_EQ(V2rayServer::profiles()[0]->remark, QStringLiteral("default"));

    const QString link = testsupport::vmessLink(QStringLiteral("本机"), serverPort, kTrayUserId);
    menu.importShareLinks(link + QStringLiteral("\r\n") + link + QStringLiteral("\r\n"));
    ASSERT_EQ(V2rayServer::profiles().size(), 2u);
    ASSERT_EQ(menu.serverEntries().size(), 1u);
    EXPECT_EQ(menu.serverEntries()[0].title, QStringLiteral("-1ms         ") + QChar(0x3000) + QStringLiteral("本机"));

    menu.switchServer(menu.serverEntries()[0].name);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !menu.connecting(); }, 180s));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(u' ').toStdString();
    EXPECT_TRUE(menu.v2rayCoreRunning());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::portAccepts(socks_) && testsupport::portAccepts(http_); }, 15s));
    EXPECT_EQ(testsupport::fetchThroughSocks(socks_, origin.url()), origin.body());
    EXPECT_EQ(testsupport::fetchThroughHttpProxy(http_, origin.url()), origin.body());
    EXPECT_EQ(origin.hits(), 2);
    // The requests reached the origin from the vmess server.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return server_.output().count(QStringLiteral("accepted tcp:127.0.0.1:%1").arg(origin.port())) >= 2; },
        5s))
        << server_.output().toStdString();
    // The stored mode of a first start is pac.
    EXPECT_EQ(gandryCalls().last(), QStringLiteral("pac [] []"));

    menu.switchGlobalMode();
    ASSERT_TRUE(testsupport::waitUntilSettled(menu));
    EXPECT_EQ(gandryCalls().last(), QStringLiteral("global [%1] [%2]").arg(http_).arg(socks_));

    testsupport::LogCapture log;
    delegate.applicationWillTerminate();
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_EQ(gandryCalls().last(), QStringLiteral("restore [] []"));
    const QStringList lines = log.nslogLines();
    const qsizetype stopped = lines.indexOf(QStringLiteral("Stop v2ray-core succeeded."));
    const qsizetype restored = lines.indexOf(QStringLiteral("setSystemProxy restore succeeded."));
    ASSERT_GE(stopped, 0) << lines.join(u'\n').toStdString();
    EXPECT_GT(restored, stopped);
}

// A fresh start, a link imported and Global Mode chosen before any server was picked under
// Servers: the real core starts from a config.json written for the imported profile, carries
// traffic to the origin, and the desktop points at its ports; nothing is shown as a failure.
TEST_F(TrayAppAcceptanceTest, GlobalModeBeforeAnyServerWasPickedRunsTheImportedProfile) {
    recordGandry();
    testsupport::LocalOrigin origin("global before a pick");
    MenuController menu;
    AppDelegate delegate(menu);
    delegate.applicationDidFinishLaunching();
    ASSERT_NO_FATAL_FAILURE(importVmessNode(menu));
    ASSERT_FALSE(UserDefaults::standard().string(keyText(SettingsKey::v2rayCurrentServerName)).has_value());
    ASSERT_FALSE(QFile::exists(V2rayLaunch::coreConfigPath()));

    menu.switchGlobalMode();
    ASSERT_TRUE(testsupport::waitUntilSettled(menu));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(u' ').toStdString();
    EXPECT_TRUE(menu.v2rayCoreRunning());
    EXPECT_EQ(gandryCalls().last(), QStringLiteral("global [%1] [%2]").arg(http_).arg(socks_));
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::portAccepts(socks_); }, 15s));
    EXPECT_EQ(testsupport::fetchThroughSocks(socks_, origin.url()), origin.body());
    delegate.applicationWillTerminate();
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
}

// A routing rule that names a site group the routing data lacks makes the core exit at once:
// the start fails with the core's own line, the desktop is given back rather than pointed at
// ports nothing listens on, and nothing counts as running or is left to restart the core.
TEST_F(TrayAppAcceptanceTest, ACoreThatExitsAtOnceIsAFailedStartThatSaysWhy) {
    recordGandry();
    UserDefaults::standard().set(keyText(SettingsKey::routingProxyDomains),
                                 QStringList{QStringLiteral("geosite:google")});
    MenuController menu;
    ASSERT_NO_FATAL_FAILURE(importVmessNode(menu));
    for (const char* mode : {"global", "pac"}) {
        SCOPED_TRACE(mode);
        store(SettingsKey::runMode, QString::fromLatin1(mode));
        messages_.clear();
        QFile::remove(gandryLog());
        EXPECT_EQ(testsupport::startCoreAndWait(menu), false);
        ASSERT_EQ(messages_.size(), 1);
        EXPECT_TRUE(messages_.front().contains(QStringLiteral("list not found in geosite.dat: google")))
            << messages_.front().toStdString();
        EXPECT_EQ(gandryCalls(), QStringList{QStringLiteral("restore [] []")});
        EXPECT_FALSE(menu.v2rayCoreRunning());
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
        EXPECT_FALSE(testsupport::portAccepts(socks_));
        EXPECT_FALSE(testsupport::portAccepts(pac_));
    }
}

// The real Gandry on the desktop's GSettings (keyfile backend in this test's own folders).
// A connect applies the stored mode without a backup (one is made only after "manual" was
// chosen from the menu): the quit's "restore" relies on Gandry saving what it took over.
TEST_F(TrayAppAcceptanceTest, TheUsersOwnProxyComesBackAfterTwoGlobalConnectsAndAQuit) {
    const KeyfileDesktop desktop;
    const QString root = QStringLiteral("org.gnome.system.proxy");
    gsettings({"set", root, "mode", "'manual'"});
    gsettings({"set", root, "ignore-hosts", "['localhost', '*.corp']"});
    gsettings({"set", root + ".http", "host", "'proxy.example.org'"});
    gsettings({"set", root + ".http", "port", "3128"});
    gsettings({"set", root + ".https", "host", "'secure.example.org'"});
    gsettings({"set", root + ".https", "port", "3129"});
    const QString before = gsettings({"list-recursively", root});

    MenuController menu;
    AppDelegate delegate(menu);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(gsettings({"list-recursively", root}), before);
    ASSERT_NO_FATAL_FAILURE(importVmessNode(menu));
    store(SettingsKey::runMode, QStringLiteral("global"));

    for (int connect = 0; connect < 2; ++connect) {
        SCOPED_TRACE(connect);
        ASSERT_EQ(testsupport::startCoreAndWait(menu), true);
        EXPECT_EQ(gsettings({"get", root, "mode"}), QStringLiteral("'manual'"));
        EXPECT_EQ(gsettings({"get", root + ".http", "port"}), QString::number(http_));
        EXPECT_EQ(gsettings({"get", root + ".socks", "port"}), QString::number(socks_));
    }
    delegate.applicationWillTerminate();
    EXPECT_EQ(gsettings({"list-recursively", root}), before);
}

// A quit that comes while a connect's core starts off the main thread: the start's step ends
// first, then the quit stops the core and gives the desktop the user's own proxy back; no
// core is left, nor anything to restart it, and the connect does not go on after the quit.
TEST_F(TrayAppAcceptanceTest, AQuitDuringAConnectLeavesNoCoreAndTheUsersProxy) {
    const KeyfileDesktop desktop;
    const QString root = QStringLiteral("org.gnome.system.proxy");
    gsettings({"set", root, "mode", "'manual'"});
    gsettings({"set", root + ".http", "host", "'proxy.example.org'"});
    gsettings({"set", root + ".http", "port", "3128"});
    const QString before = gsettings({"list-recursively", root});

    MenuController menu;
    AppDelegate delegate(menu);
    delegate.applicationDidFinishLaunching();
    ASSERT_NO_FATAL_FAILURE(importVmessNode(menu));
    store(SettingsKey::runMode, QStringLiteral("global"));
    QFile::remove(V2rayLaunch::coreConfigPath());

    menu.switchServer(menu.serverEntries()[0].name);
    // config.json is written once the ports are checked, right before the core start.
    ASSERT_TRUE(testsupport::waitUntil([] { return QFile::exists(V2rayLaunch::coreConfigPath()); }, 60s));
    ASSERT_TRUE(menu.connecting());
    delegate.applicationWillTerminate();
    EXPECT_FALSE(menu.connecting());
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
    EXPECT_FALSE(testsupport::portAccepts(socks_));
    EXPECT_EQ(gsettings({"list-recursively", root}), before);
    // What the connect would still have done is dropped: it was queued before this.
    ASSERT_TRUE(testsupport::runQueuedCalls(&menu));
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_EQ(gsettings({"list-recursively", root}), before);
}

// The built program, twice: the second start hands over and ends; a SIGTERM runs the quit.
TEST_F(TrayAppAcceptanceTest, ASecondStartReopensTheFirstAndATermSignalRunsTheQuitSteps) {
    const QProcessEnvironment env = programEnvironment();
    const QString program = testsupport::binDir() + QStringLiteral("/Quorrin");
    const QString firstLog = home().path() + QStringLiteral("/first.log");

    QProcess first;
    ASSERT_TRUE(startProgram(first, firstLog));
    const auto firstSaid = [&](const QString& text) {
        return QString::fromUtf8(testsupport::readFile(firstLog)).count(text);
    };
    // Up and listening once start-up has stopped any earlier core.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return QFileInfo::exists(SingleInstance::defaultSocketPath()) && firstSaid("Stop v2ray-core") > 0; },
        30s))
        << testsupport::readFile(firstLog).toStdString();
    // The account panel is shown at start-up.
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstSaid(QStringLiteral("show account panel")) == 1; }, 10s))
        << testsupport::readFile(firstLog).toStdString();

    const testsupport::ProgramRun second = testsupport::runProgram(program, {}, env);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(second.err.contains(QStringLiteral("already running"))) << second.err.toStdString();
    // The first one was asked to re-open and brings its panel forward again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstSaid(QStringLiteral("re-open requested")) == 1; }, 10s))
        << testsupport::readFile(firstLog).toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstSaid(QStringLiteral("show account panel")) == 2; }, 10s))
        << testsupport::readFile(firstLog).toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QString said = QString::fromUtf8(testsupport::readFile(firstLog));
    const qsizetype stop = said.lastIndexOf(QStringLiteral("Stop v2ray-core"));
    const qsizetype restore = said.lastIndexOf(QStringLiteral("setSystemProxy restore"));
    EXPECT_GT(restore, stop) << said.toStdString();
}

// A start with a long list of profiles loads it from the event loop, a part at a time: a
// second start's "re-open", queued on the instance socket before the loop first turned, is
// answered before the list is loaded.
TEST_F(TrayAppAcceptanceTest, ALongProfileListLoadsWhileTheInstanceChannelAnswers) {
    // 10,000 profiles of about 4 KB each, made as an import makes them from share links
    // under routing rules, sniffing and multiplexing.
    UserDefaults& d = UserDefaults::standard();
    d.set(keyText(SettingsKey::enableMux), true);
    d.set(keyText(SettingsKey::enableSniffing), true);
    d.set(keyText(SettingsKey::routingRule), QStringLiteral("3"));
    d.set(keyText(SettingsKey::routingProxyDomains),
          QStringLiteral("geosite:google geosite:github geosite:telegram domain:example.com domain:docs.example.org "
                         "domain:mail.example.net full:api.example.io")
              .split(u' '));
    d.set(keyText(SettingsKey::routingDirectDomains),
          QStringLiteral("geosite:cn domain:intranet.example domain:printer.lan full:router.lan").split(u' '));
    d.set(keyText(SettingsKey::routingDirectIps),
          QStringLiteral("geoip:cn geoip:private 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16").split(u' '));
    QStringList configs;
    for (const QString& link :
         {testsupport::vmessLink(QStringLiteral("香港 1"), 10443),
          QStringLiteral("ss://") + QString::fromLatin1(QByteArrayLiteral("aes-256-gcm:secret").toBase64()) +
              QStringLiteral("@198.18.0.2:8388#SS")}) {
        const std::unique_ptr<ImportUri> imported = ImportUri::fromLink(link, false);
        ASSERT_TRUE(imported && imported->isValid) << link.toStdString();
        configs << imported->json;
    }
    constexpr int kProfiles = 10000;
    V2rayServer::removeAllProfiles();
    for (int i = 0; i < kProfiles; ++i) {
        V2rayServer::addProfile(QStringLiteral("node %1").arg(i), configs[i % configs.size()], true,
                                QStringLiteral("vmess://node-%1").arg(i), QString());
    }
    ASSERT_TRUE(d.synchronize());

    const QString logPath = home().path() + QStringLiteral("/first.log");
    const auto said = [&] { return QString::fromUtf8(testsupport::readFile(logPath)); };
    const QString loaded = QStringLiteral("loaded %1 profiles").arg(kProfiles);
    // The line must be queued before the start-up steps begin, which the program is held
    // for. A program caught later than that (its second step has said its line) is started
    // again; nothing here waits for a time to pass.
    bool queuedInTime = false;
    for (int attempt = 0; attempt < 3 && !queuedInTime; ++attempt) {
        QFile::remove(logPath);
        QProcess app;
        ASSERT_TRUE(startProgram(app, logPath));
        const auto pid = static_cast<pid_t>(app.processId());
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(SingleInstance::defaultSocketPath()); }, 60s))
            << said().toStdString();
        ::kill(pid, SIGSTOP);
        QLocalSocket peer;
        if (!said().contains(QStringLiteral("setSystemProxy"))) {
            peer.connectToServer(SingleInstance::defaultSocketPath());
            if (peer.waitForConnected(5000)) {
                peer.write(SingleInstance::kReopen);
                queuedInTime = peer.waitForBytesWritten(5000);
            }
        }
        ::kill(pid, SIGCONT);
        if (queuedInTime) {
            EXPECT_TRUE(testsupport::waitUntil(
                [&] { return said().contains(loaded) && said().contains(QStringLiteral("re-open requested")); }, 120s))
                << said().toStdString();
            const QString lines = said();
            EXPECT_LT(lines.indexOf(QStringLiteral("re-open requested")), lines.indexOf(loaded)) << lines.toStdString();
        }
        ::kill(pid, SIGTERM);
        ASSERT_TRUE(app.waitForFinished(60000));
        EXPECT_EQ(app.exitCode(), 0);
    }
    EXPECT_TRUE(queuedInTime) << "the program was never held before its start-up steps began";
}

}  // namespace

namespace {

// A backend that answers the start-up sign-in with a gigabyte: the application reads no
// more than its bound, keeps running, answers a second start and quits as it should.
TEST_F(TrayAppAcceptanceTest, AnEndlessBackendReplyNeitherStopsNorBloatsTheApplication) {
    testsupport::HostileServer backend(testsupport::HostileServer::Mode::Endless, 1024ull * 1024 * 1024);
    ASSERT_TRUE(backend.running());
    UserDefaults::standard().setString(QStringLiteral("backendBaseUrl"), backend.baseUrl());
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    const QProcessEnvironment env = programEnvironment();
    const QString program = testsupport::binDir() + QStringLiteral("/Quorrin");
    const QString log = home().path() + QStringLiteral("/app.log");

    QProcess app;
    ASSERT_TRUE(startProgram(app, log));
    // The sign-in reached the backend, and the application let go of the reply.
    ASSERT_TRUE(testsupport::waitUntil([&] { return backend.finished() >= 1; }, 60s))
        << testsupport::readFile(log).toStdString();
    EXPECT_EQ(app.state(), QProcess::Running) << testsupport::readFile(log).toStdString();
    // It had no room for a gigabyte: far less than that was ever resident.
    QFile status(QStringLiteral("/proc/%1/status").arg(app.processId()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    qint64 peakKiB = -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) peakKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, 512 * 1024) << "peak resident size " << peakKiB << " KiB";

    const testsupport::ProgramRun second = testsupport::runProgram(program, {}, env);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(second.err.contains(QStringLiteral("already running"))) << second.err.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// The session's other endings: an interrupt from a terminal, a hang-up.
TEST_F(TrayAppAcceptanceTest, InterruptAndHangUpRunTheQuitStepsToo) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QString log = home().path() + QStringLiteral("/run-%1.log").arg(signal);
        QProcess app;
        ASSERT_TRUE(startProgram(app, log));
        const auto said = [&] { return QString::fromUtf8(testsupport::readFile(log)); };
        ASSERT_TRUE(testsupport::waitUntil([&] { return said().contains(QStringLiteral("Stop v2ray-core")); }, 30s))
            << said().toStdString();
        ::kill(static_cast<pid_t>(app.processId()), signal);
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        const QString text = said();
        EXPECT_TRUE(text.contains(QStringLiteral("quit on signal %1").arg(signal))) << text.toStdString();
        EXPECT_GT(text.lastIndexOf(QStringLiteral("setSystemProxy restore")),
                  text.lastIndexOf(QStringLiteral("Stop v2ray-core")));
    }
}

// The "udp" of the local SOCKS listener in a core configuration text; nothing when it has none.
std::optional<bool> socksUdpOf(const QByteArray& json) {
    const nlohmann::json doc = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("inbounds") || !doc["inbounds"].is_array()) return std::nullopt;
    for (const nlohmann::json& inbound : doc["inbounds"]) {
        if (inbound.value("protocol", std::string()) != "socks" || !inbound.contains("settings")) continue;
        const nlohmann::json& udp = inbound["settings"].value("udp", nlohmann::json());
        if (udp.is_boolean()) return udp.get<bool>();
    }
    return std::nullopt;
}

// UDP saved in the preferences, either way, is what every profile is rebuilt with and what
// the core runs, after the save and at the next start, though the profiles were made with
// the other setting; the real core accepts the file and starts with it.
TEST_F(TrayAppAcceptanceTest, TheSavedUdpSettingIsWhatEveryProfileAndTheCoreRun) {
    recordGandry();
    MenuController menu;
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "off, then saved on" : "on, then saved off");
        UserDefaults::standard().setBool(keyText(SettingsKey::enableUdp), !saved);
        V2rayServer::removeAllProfiles();
        for (quint16 port = 20001; port <= 20003; ++port)
            menu.importShareLinks(testsupport::vmessLink(QString::number(port), port, kTrayUserId));
        ASSERT_EQ(V2rayServer::profiles().size(), 3u);
        ASSERT_EQ(socksUdpOf(V2rayServer::profiles().front()->json().toUtf8()), !saved);
        store(SettingsKey::v2rayCurrentServerName, V2rayServer::profiles().front()->name);
        ASSERT_EQ(testsupport::startCoreAndWait(menu), true) << messages_.join(u' ').toStdString();

        UserDefaults::standard().setBool(keyText(SettingsKey::enableUdp), saved);
        regenerateAllConfig();
        ASSERT_TRUE(testsupport::waitUntil([] { return !ConfigRegeneration::running(); }, 60s));
        ASSERT_TRUE(testsupport::waitUntilSettled(menu));
        for (const auto& profile : V2rayServer::profiles()) {
            SCOPED_TRACE(profile->remark.toStdString());
            EXPECT_EQ(socksUdpOf(profile->json().toUtf8()), saved);
        }
        for (const char* when : {"restarted after the save", "the next start"}) {
            SCOPED_TRACE(when);
            EXPECT_TRUE(menu.v2rayCoreRunning());
            const QByteArray config = testsupport::readFile(Paths::coreConfigPath());
            EXPECT_EQ(socksUdpOf(config), saved) << config.toStdString();
            const testsupport::CoreVerdict verdict = testsupport::checkConfigFileWithCore(Paths::coreConfigPath());
            EXPECT_TRUE(verdict.accepted) << verdict.output.toStdString();
            menu.stopCore();
            QFile::remove(Paths::coreConfigPath());
            ASSERT_EQ(testsupport::startCoreAndWait(menu), true) << messages_.join(u' ').toStdString();
        }
        menu.stopCore();
    }
}

// A start writes the PAC file anew and changes the mode of nothing else in the PAC folder:
// not a file of the user's that has a second name there, not what a link there leads to,
// not the template copied there. A PAC file of ours that nobody may read is replaced.
TEST_F(TrayAppAcceptanceTest, AStartSetsTheModeOfThePacFileItWritesAndOfNothingElse) {
    const QByteArray usersBytes = "the user's own\n";
    const QString hardOutside = home().path() + QStringLiteral("/hard.txt");
    const QString linkedOutside = home().path() + QStringLiteral("/linked.txt");
    for (const QString& outside : {hardOutside, linkedOutside}) {
        testsupport::writeFile(outside, usersBytes);
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0600), 0);
    }
    ASSERT_EQ(::link(QFile::encodeName(hardOutside).constData(),
                     QFile::encodeName(V2rayLaunch::pacFolderPath() + QStringLiteral("hard.txt")).constData()),
              0);
    ASSERT_TRUE(QFile::link(linkedOutside, V2rayLaunch::pacFolderPath() + QStringLiteral("linked.txt")));
    ASSERT_EQ(::chmod(QFile::encodeName(V2rayLaunch::abpTemplatePath()).constData(), 0640), 0);
    testsupport::writeFile(V2rayLaunch::PACFilePath(), "stale\n");
    ASSERT_EQ(::chmod(QFile::encodeName(V2rayLaunch::PACFilePath()).constData(), 0), 0);

    const QString log = home().path() + QStringLiteral("/run.log");
    QProcess app;
    ASSERT_TRUE(startProgram(app, log));
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readFile(log).contains("Stop v2ray-core"); }, 30s))
        << testsupport::readFile(log).toStdString();
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));

    for (const QString& outside : {hardOutside, linkedOutside}) {
        SCOPED_TRACE(outside.toStdString());
        EXPECT_EQ(testsupport::fileMode(outside), 0600);
        EXPECT_EQ(testsupport::readFile(outside), usersBytes);
    }
    EXPECT_EQ(testsupport::fileMode(V2rayLaunch::abpTemplatePath()), 0640);
    EXPECT_EQ(testsupport::fileMode(V2rayLaunch::pacFolderPath()), 0700);
    EXPECT_EQ(testsupport::fileMode(V2rayLaunch::PACFilePath()), 0644);
    const QByteArray written = testsupport::readFile(V2rayLaunch::PACFilePath());
    EXPECT_TRUE(written.contains("FindProxyForURL")) << written.toStdString();
}

}  // namespace

namespace {

// The current profile saved invalid while connected in global: Manual Mode starts no core, yet
// the real Gandry still gives the desktop (GSettings, keyfile backend) the user's own proxy back.
// Global and pac without a valid profile leave the desktop as it is.
TEST_F(TrayAppAcceptanceTest, ManualWithoutAValidProfileGivesTheUsersProxyBack) {
    const KeyfileDesktop desktop;
    const QString root = QStringLiteral("org.gnome.system.proxy");
    gsettings({"set", root, "mode", "'auto'"});
    gsettings({"set", root, "autoconfig-url", "'http://wpad.example.org/proxy.pac'"});
    const QString before = gsettings({"list-recursively", root});

    MenuController menu;
    AppDelegate delegate(menu);
    delegate.applicationDidFinishLaunching();
    ASSERT_NO_FATAL_FAILURE(importVmessNode(menu));
    store(SettingsKey::runMode, QStringLiteral("global"));
    ASSERT_EQ(testsupport::startCoreAndWait(menu), true) << messages_.join(u' ').toStdString();
    ASSERT_EQ(gsettings({"get", root, "mode"}), QStringLiteral("'manual'"));
    ASSERT_EQ(gsettings({"get", root + ".socks", "port"}), QString::number(socks_));

    // Saved invalid from the editor while connected.
    const qsizetype node = static_cast<qsizetype>(V2rayServer::profiles().size()) - 1;
    V2rayServer::saveProfileAt(node, false, V2rayServer::profileAt(node)->json());
    ASSERT_FALSE(MenuController::currentProfile() && MenuController::currentProfile()->isValid);
    testsupport::LogCapture log;
    menu.switchPacMode();
    ASSERT_TRUE(testsupport::waitUntilSettled(menu));
    EXPECT_EQ(gsettings({"get", root + ".socks", "port"}), QString::number(socks_));
    menu.switchManualMode();
    ASSERT_TRUE(testsupport::waitUntilSettled(menu));
    EXPECT_EQ(gsettings({"list-recursively", root}), before);
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("setSystemProxy manual succeeded.")))
        << log.nslogLines().join(u'\n').toStdString();
    EXPECT_EQ(UserDefaults::standard().string(keyText(SettingsKey::runMode)), QStringLiteral("manual"));
}

// With no runtime folder to listen in, a start can neither hand over nor become the one
// instance: it says why and fails before it touches anything.
TEST_F(TrayAppAcceptanceTest, AStartThatCanNeitherHandOverNorListenSaysWhyAndFails) {
    const QString runtime = home().path() + QStringLiteral("/runtime");
    blockWithAFile(runtime);
    const testsupport::ProgramRun run =
        testsupport::runProgram(testsupport::binDir() + QStringLiteral("/Quorrin"), {}, programEnvironment());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("cannot start")) && run.err.contains(runtime)) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("setSystemProxy"))) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(V2rayLaunch::launchAgentPlistFile()));
}

// A configuration folder that cannot be written keeps nothing from the instance socket: the
// second start hands over to the first and ends, and only one runs.
TEST_F(TrayAppAcceptanceTest, AConfigurationFolderThatCannotBeWrittenStillMakesOneInstance) {
    blockWithAFile(home().configHome());
    const QProcessEnvironment env = programEnvironment();
    const QString program = testsupport::binDir() + QStringLiteral("/Quorrin");
    const QString firstLog = home().path() + QStringLiteral("/first.log");
    QProcess first;
    ASSERT_TRUE(startProgram(first, firstLog));
    const auto firstSaid = [&] { return QString::fromUtf8(testsupport::readFile(firstLog)); };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return QFileInfo::exists(SingleInstance::defaultSocketPath()) && firstSaid().contains("Stop v2ray-core");
        },
        30s))
        << firstSaid().toStdString();

    const testsupport::ProgramRun second = testsupport::runProgram(program, {}, env);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(second.err.contains(QStringLiteral("already running"))) << second.err.toStdString();
    EXPECT_FALSE(second.err.contains(QStringLiteral("setSystemProxy"))) << second.err.toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstSaid().contains(QStringLiteral("re-open requested")); }, 10s));
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
