#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/AppDelegate.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/RuntimeWorker.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "Quorrin/service/AccountSession.h"
#include "Quorrin/service/ConnectController.h"
#include "platform/Paths.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testsupport::RecordingServices;
using testsupport::vmessLink;

UserDefaults& defaults() { return UserDefaults::standard(); }
std::optional<QString> stored(SettingsKey key) { return defaults().string(keyText(key)); }
void store(SettingsKey key, const QVariant& value) { defaults().set(keyText(key), value); }

// The menu controller with recorded runtime services and a recorded panel message box.
class TrayAppTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        testsupport::layOutResources();
        services_ = std::make_shared<RecordingServices>();
        previous_ = RuntimeServices::install(services_);
        SharedWindows::resetForTesting();
        SharedWindows::setPanel({[this] { ++panelShown_; }, [this](const QString& m) { messages_ << m; }});
        controller_ = std::make_unique<MenuController>();
    }
    void TearDown() override {
        controller_.reset();
        SharedWindows::resetForTesting();
        RuntimeServices::install(previous_);
        IsolatedTest::TearDown();
    }

    QStringList& calls() { return services_->calls; }
    // One profile as the current one, local ports of the tests' own, and the messages a quit
    // shows, recorded.
    const QStringList& oneProfileAndAQuitRecorder() {
        store(SettingsKey::localHttpPort, QStringLiteral("30807"));
        store(SettingsKey::localSockPort, QStringLiteral("30809"));
        V2rayServer::removeAllProfiles();
        store(SettingsKey::v2rayCurrentServerName, addVmess(QStringLiteral("only"), 10001));
        SharedWindows::setQuitMessage([this](const QString& message) { atQuit_ << message; });
        return atQuit_;
    }
    MenuController& menu() { return *controller_; }
    // Waits until the start, switch or stop that an action set going has ended.
    void settle() { ASSERT_TRUE(testsupport::waitUntilSettled(menu())); }

    // A profile made from a vmess link the way an import makes it; returns its name.
    QString addVmess(const QString& remark, quint16 port = 10086) {
        menu().importShareLinks(vmessLink(remark, port));
        return V2rayServer::profiles().back()->name;
    }
    QString addInvalid(const QString& remark) {
        V2rayServer::addProfile(remark, QString(), false, QString(), QString());
        return V2rayServer::profiles().back()->name;
    }

    std::shared_ptr<RecordingServices> services_;
    std::shared_ptr<RuntimeServices> previous_;
    std::unique_ptr<MenuController> controller_;
    QStringList messages_;
    QStringList atQuit_;
    int panelShown_ = 0;
};

// ---- the core start with the current profile ------------------------------------------------

TEST_F(TrayAppTest, StartCoreWithCurrentServerTable) {
    struct Case {
        const char* name;
        bool portsFree;
        std::vector<bool> profiles;       // validity of each listed profile, in order
        std::optional<int> currentIndex;  // which one "v2rayCurrentServerName" names
        std::optional<QString> runMode;
        bool started;
        QString message;
        QStringList calls;
        QString storedRunMode;
    };
    const QStringList begin = {QStringLiteral("writeLaunchAgentPlist"), QStringLiteral("verifyLocalPorts")};
    // A check that fails after the port check stopped the core gives the desktop back.
    const QStringList failed = begin + QStringList{QStringLiteral("proxy restore [] []")};
    const auto started = [&](const QString& proxy) {
        return begin + QStringList{QStringLiteral("startCore"), QStringLiteral("startCore"), proxy};
    };
    const std::vector<Case> cases = {
        {"port clash", false, {true}, 0, QStringLiteral("pac"), false, QStringLiteral("端口冲突"), failed, "pac"},
        {"no profile",
         true,
         {false},
         std::nullopt,
         QStringLiteral("pac"),
         false,
         QStringLiteral("配置文件读取错误"),
         failed,
         "pac"},
        {"stored name invalid, a valid one later",
         true,
         {false, true},
         0,
         QStringLiteral("pac"),
         false,
         QStringLiteral("启动失败"),
         failed,
         "pac"},
        {"absent name, a later valid profile",
         true,
         {false, true},
         std::nullopt,
         QStringLiteral("pac"),
         true,
         QString(),
         started(QStringLiteral("proxy pac [] []")),
         "pac"},
        {"stored off",
         true,
         {true},
         0,
         QStringLiteral("off"),
         true,
         QString(),
         started(QStringLiteral("proxy off [] []")),
         "off"},
        {"unknown mode",
         true,
         {true},
         0,
         QStringLiteral("turbo"),
         true,
         QString(),
         started(QStringLiteral("proxy manual [] []")),
         "manual"},
        {"no stored mode",
         true,
         {true},
         0,
         std::nullopt,
         true,
         QString(),
         started(QStringLiteral("proxy manual [] []")),
         "manual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V2rayServer::removeAllProfiles();
        QFile::remove(V2rayLaunch::coreConfigPath());
        QStringList names;
        for (std::size_t i = 0; i < c.profiles.size(); ++i)
            names << (c.profiles[i] ? addVmess(QStringLiteral("node %1").arg(i)) : addInvalid(QStringLiteral("blank")));
        if (c.currentIndex)
            store(SettingsKey::v2rayCurrentServerName, names.at(*c.currentIndex));
        else
            defaults().remove(keyText(SettingsKey::v2rayCurrentServerName));
        if (c.runMode)
            store(SettingsKey::runMode, *c.runMode);
        else
            defaults().remove(keyText(SettingsKey::runMode));
        services_->portsFree = c.portsFree;
        calls().clear();
        messages_.clear();

        EXPECT_EQ(testsupport::startCoreAndWait(menu()), c.started);
        EXPECT_EQ(messages_, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(QFile::exists(V2rayLaunch::coreConfigPath()), c.started);
        EXPECT_EQ(menu().v2rayCoreRunning(), c.started);
        if (c.started || c.runMode) {
            EXPECT_EQ(stored(SettingsKey::runMode), c.storedRunMode);
        }
        // The rule never writes the current name.
        if (!c.currentIndex) {
            EXPECT_FALSE(stored(SettingsKey::v2rayCurrentServerName).has_value());
        }
    }
}

// ---- run modes ---------------------------------------------------------------------------

TEST_F(TrayAppTest, RunModeSequencesGiveTheseToolCalls) {
    // Global hands over the ports that the import of the profile's text leaves, which are the
    // local listeners the written config.json gets: today's settings, not those of the day
    // the profile was made.
    store(SettingsKey::localHttpPort, QStringLiteral("20807"));
    store(SettingsKey::localSockPort, QStringLiteral("20809"));
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("node"));
    store(SettingsKey::localHttpPort, QStringLiteral("30807"));
    store(SettingsKey::localSockPort, QStringLiteral("30809"));

    using Action = void (MenuController::*)();
    struct Step {
        Action action;
        QStringList calls;
        QString mode;
    };
    const Step manual{
        &MenuController::switchManualMode, {"verifyLocalPorts", "startCore", "proxy manual [] []"}, "manual"};
    const Step pacAfterManual{&MenuController::switchPacMode,
                              {"verifyLocalPorts", "startCore", "proxy backup [] []", "proxy pac [] []"},
                              "pac"};
    const Step pac{&MenuController::switchPacMode, {"verifyLocalPorts", "startCore", "proxy pac [] []"}, "pac"};
    const Step global{
        &MenuController::switchGlobalMode, {"verifyLocalPorts", "startCore", "proxy global [30807] [30809]"}, "global"};
    const Step globalAfterManual{
        &MenuController::switchGlobalMode,
        {"verifyLocalPorts", "startCore", "proxy backup [] []", "proxy global [30807] [30809]"},
        "global"};
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"manual then pac backs up first", {manual, pacAfterManual}},
        {"pac then global makes no backup", {pac, global}},
        {"manual, manual, global",
         {manual,
          {&MenuController::switchManualMode,
           {"verifyLocalPorts", "startCore", "proxy backup [] []", "proxy manual [] []"},
           "manual"},
          globalAfterManual}},
        {"global first", {global}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_ = std::make_unique<MenuController>();  // lastRunMode starts "" again
        for (const Step& step : c.steps) {
            calls().clear();
            (menu().*step.action)();
            settle();
            EXPECT_EQ(calls(), step.calls);
            EXPECT_EQ(stored(SettingsKey::runMode), step.mode);
            EXPECT_EQ(menu().lastRunMode, step.mode);
            EXPECT_EQ(menu().globalModeOn(), step.mode == QLatin1String("global"));
            EXPECT_EQ(menu().pacModeOn(), step.mode == QLatin1String("pac"));
            EXPECT_EQ(menu().manualModeOn(), step.mode == QLatin1String("manual"));
        }
    }

    // A core start applies the stored mode and backs up only after a manual choice.
    calls().clear();
    EXPECT_EQ(testsupport::startCoreAndWait(menu()), true);
    EXPECT_EQ(calls(), (QStringList{"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                    "proxy global [30807] [30809]"}));
}

// Without a valid current profile no core starts. Global and pac are stored and ticked only;
// manual still goes to the proxy tool, which gives the desktop the user's own settings back.
TEST_F(TrayAppTest, AModeChosenWithoutAValidProfileStartsNoCoreAndOnlyManualReachesTheTool) {
    using Action = void (MenuController::*)();
    struct Store {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Store> stores = {
        {"no profile", [] { V2rayServer::removeAllProfiles(); }},
        {"an invalid profile only",
         [this] {
             V2rayServer::removeAllProfiles();
             addInvalid(QStringLiteral("blank"));
         }},
        // A stored current name that loads an invalid profile is no valid profile either.
        {"the current profile saved invalid",
         [this] {
             V2rayServer::removeAllProfiles();
             const QString current = addInvalid(QStringLiteral("blank"));
             addVmess(QStringLiteral("node"));
             store(SettingsKey::v2rayCurrentServerName, current);
         }},
    };
    struct Case {
        const char* what;
        std::vector<Action> before;  // modes chosen earlier in this run
        Action action;
        QStringList calls;
        QString mode;
    };
    const std::vector<Case> cases = {
        {"global", {}, &MenuController::switchGlobalMode, {}, "global"},
        {"pac", {}, &MenuController::switchPacMode, {}, "pac"},
        {"manual", {}, &MenuController::switchManualMode, {"proxy manual [] []"}, "manual"},
        {"manual after global",
         {&MenuController::switchGlobalMode},
         &MenuController::switchManualMode,
         {"proxy manual [] []"},
         "manual"},
        {"pac after manual", {&MenuController::switchManualMode}, &MenuController::switchPacMode, {}, "pac"},
        // As with a profile: the desktop holds the user's settings after manual; kept first.
        {"manual after manual",
         {&MenuController::switchManualMode},
         &MenuController::switchManualMode,
         {"proxy backup [] []", "proxy manual [] []"},
         "manual"},
    };
    for (const Store& s : stores) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(s.what) + ", " + c.what);
            s.arrange();
            controller_ = std::make_unique<MenuController>();
            for (const Action action : c.before) {
                (menu().*action)();
                settle();
            }
            calls().clear();
            (menu().*c.action)();
            settle();
            EXPECT_EQ(calls(), c.calls);
            EXPECT_EQ(stored(SettingsKey::runMode), c.mode);
            EXPECT_EQ(menu().globalModeOn(), c.mode == QLatin1String("global"));
            EXPECT_EQ(menu().pacModeOn(), c.mode == QLatin1String("pac"));
            EXPECT_EQ(menu().manualModeOn(), c.mode == QLatin1String("manual"));
            EXPECT_FALSE(menu().v2rayCoreRunning());
        }
    }
}

TEST_F(TrayAppTest, StartFollowsTheTurnOnSetting) {
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("node"));
    store(SettingsKey::v2rayTurnOn, true);
    menu().start();
    settle();
    EXPECT_EQ(calls(), (QStringList{"stopCore", "proxy restore [] []"}));
    calls().clear();
    defaults().remove(keyText(SettingsKey::v2rayTurnOn));
    store(SettingsKey::runMode, QStringLiteral("pac"));
    menu().start();
    settle();
    EXPECT_EQ(calls(),
              (QStringList{"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore", "proxy pac [] []"}));
    EXPECT_FALSE(defaults().contains(keyText(SettingsKey::v2rayTurnOn)));
}

// ---- the server submenu ------------------------------------------------------------------

TEST_F(TrayAppTest, TitleRule) {
    const QString ideographic(QChar(0x3000));
    struct Case {
        QString speed;
        QString title;
    };
    const std::vector<Case> cases = {
        {"", "-1ms         " + ideographic + "东京"},       {"-1ms", "-1ms         " + ideographic + "东京"},
        {"23.45ms", "23.45ms " + ideographic + "东京"},     {"5000.12ms", "5000.12ms" + ideographic + "东京"},
        {"123.45ms", "123.45ms " + ideographic + "东京"},   {"999ms", "999ms     " + ideographic + "东京"},
        {"11.1ms", "11.1ms       " + ideographic + "东京"},  // n 6, c 4: w 3, 7 blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed.toStdString());
        EXPECT_EQ(MenuController::serverTitle(c.speed, QStringLiteral("东京")), c.title);
    }
}

TEST_F(TrayAppTest, TickRule) {
    struct Case {
        const char* name;
        std::vector<bool> profiles;
        std::optional<int> current;  // index named by "v2rayCurrentServerName"; -1 names nothing
        std::vector<bool> ticks;     // per listed entry
    };
    const std::vector<Case> cases = {
        {"one valid profile, no name", {true}, std::nullopt, {true}},
        {"one valid profile, another name", {true}, -1, {true}},
        {"two, the second named", {true, true}, 1, {false, true}},
        {"two, a name that matches nothing", {true, true}, -1, {false, false}},
        {"an invalid one beside: no single-profile tick", {false, true}, std::nullopt, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V2rayServer::removeAllProfiles();
        QStringList names;
        for (std::size_t i = 0; i < c.profiles.size(); ++i)
            names << (c.profiles[i] ? addVmess(QStringLiteral("n"), static_cast<quint16>(10001 + i))
                                    : addInvalid(QStringLiteral("x")));
        if (!c.current)
            defaults().remove(keyText(SettingsKey::v2rayCurrentServerName));
        else
            store(SettingsKey::v2rayCurrentServerName,
                  *c.current < 0 ? QStringLiteral("config.gone") : names.at(*c.current));
        menu().rebuildServerMenu();
        std::vector<bool> ticks;
        for (const ServerMenuEntry& e : menu().serverEntries()) ticks.push_back(e.checked);
        EXPECT_EQ(ticks, c.ticks);
    }

    V2rayServer::removeAllProfiles();
    addInvalid(QStringLiteral("x"));
    addInvalid(QStringLiteral("y"));
    menu().rebuildServerMenu();
    EXPECT_EQ(menu().serverEntries(),
              (std::vector<ServerMenuEntry>{{QStringLiteral("no available servers."), QString(), false, false}}));
}

TEST_F(TrayAppTest, SwitchServerRestartsWithTheChosenProfileAndMovesTheTick) {
    V2rayServer::removeAllProfiles();
    const QString first = addVmess(QStringLiteral("first"), 10001);
    const QString second = addVmess(QStringLiteral("second"), 10002);
    const QString blank = addInvalid(QStringLiteral("blank"));
    store(SettingsKey::runMode, QStringLiteral("pac"));
    testsupport::LogCapture log;

    menu().switchServer(blank);
    menu().switchServer(QStringLiteral("config.gone"));
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("current server is invalid")));
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("switchServer err")));

    menu().switchServer(second);
    EXPECT_EQ(stored(SettingsKey::v2rayCurrentServerName), second);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !menu().connecting(); }));
    EXPECT_EQ(calls(), (QStringList{"stopCore", "writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                    "proxy pac [] []"}));
    EXPECT_TRUE(testsupport::readFile(V2rayLaunch::coreConfigPath()).contains("10002"));
    ASSERT_EQ(menu().serverEntries().size(), 2u);
    EXPECT_FALSE(menu().serverEntries()[0].checked);
    EXPECT_TRUE(menu().serverEntries()[1].checked);
    EXPECT_EQ(menu().serverEntries()[0].name, first);
}

using testsupport::HeldStep;

// Lets `held` go once it is reached and a quit waits for the runtime's worker. A quit that
// does not wait never shows as waiting: the step is then let go at the bound, after that quit
// has recorded its own steps. The thread is to be joined before the test ends.
std::thread releaseWhenAQuitWaits(std::shared_ptr<HeldStep> held) {
    return std::thread([held = std::move(held)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((!held->reached() || RuntimeWorker::waitingForTesting() == 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held->release();
    });
}

// A connect from the tray or the panel runs its helper steps off the main thread: an event
// posted after the connect began is served while the core start still holds, and the
// connect then ends with the calls, the ticks and the messages of a connect that held the
// main thread. A mode chosen during the connect is applied after it, in the order of clicks.
TEST_F(TrayAppTest, TheMainLoopAnswersWhileAConnectsCoreStartHolds) {
    store(SettingsKey::localHttpPort, QStringLiteral("30807"));
    store(SettingsKey::localSockPort, QStringLiteral("30809"));
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("first"), 10001);
    const QString second = addVmess(QStringLiteral("second"), 10002);
    store(SettingsKey::runMode, QStringLiteral("pac"));
    const QStringList connect = {"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                 "proxy pac [] []"};
    struct Case {
        const char* name;
        std::function<void(std::function<void(bool)>)> begin;
        QStringList before;  // the calls ahead of the connect's own
    };
    const std::vector<Case> cases = {
        {"a server picked in the tray",
         [&](std::function<void(bool)> done) {
             QObject::connect(&menu(), &MenuController::connectFinished, &menu(), done, Qt::SingleShotConnection);
             menu().switchServer(second);
         },
         {"stopCore"}},
        {"the panel's connect", [&](std::function<void(bool)> done) { menu().connectWithCurrentServer(done); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_ = std::make_unique<MenuController>();
        auto held = std::make_shared<HeldStep>();
        bool firstStart = true;
        services_->duringStartCore = [held, &firstStart] {
            if (std::exchange(firstStart, false)) held->hold();
        };
        calls().clear();
        std::optional<bool> outcome;
        c.begin([&](bool started) { outcome = started; });

        bool served = false;
        QTimer::singleShot(0, &menu(), [&] { served = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return served && held->reached(); }, std::chrono::seconds(30)));
        // The start still holds: the event came through before the core would accept.
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_TRUE(menu().connecting());
        EXPECT_FALSE(outcome.has_value());
        EXPECT_EQ(services_->recorded(), c.before + connect.mid(0, 3));
        menu().switchGlobalMode();
        EXPECT_EQ(menu().lastRunMode, QString());

        held->release();
        ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value() && !menu().connecting(); },
                                           std::chrono::seconds(30)));
        EXPECT_TRUE(*outcome);
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_EQ(calls(),
                  c.before + connect + QStringList({"verifyLocalPorts", "startCore", "proxy global [30807] [30809]"}));
        EXPECT_TRUE(menu().v2rayCoreRunning());
        EXPECT_EQ(menu().lastRunMode, QStringLiteral("global"));
        EXPECT_TRUE(messages_.isEmpty());
        EXPECT_TRUE(testsupport::readFile(V2rayLaunch::coreConfigPath()).contains("10002"));
        services_->duringStartCore = nullptr;
        store(SettingsKey::runMode, QStringLiteral("pac"));
    }
}

// A quit while a connect's core start holds waits for that step, then stops the core and
// restores the proxy settings; nothing of the connect runs after the quit's steps.
TEST_F(TrayAppTest, AQuitDuringAConnectWaitsForItsStepThenStopsAndRestores) {
    V2rayServer::removeAllProfiles();
    const QString only = addVmess(QStringLiteral("only"), 10001);
    store(SettingsKey::runMode, QStringLiteral("global"));
    auto held = std::make_shared<HeldStep>();
    services_->duringStartCore = [held, services = services_.get()] {
        held->hold();
        services->record(QStringLiteral("startCore ended"));
    };
    std::thread releaser = releaseWhenAQuitWaits(held);
    calls().clear();
    menu().switchServer(only);
    ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
    AppDelegate delegate(menu());
    delegate.applicationWillTerminate();
    releaser.join();
    // Whatever the connect would still have done is dropped: it was queued before this.
    ASSERT_TRUE(testsupport::runQueuedCalls(&menu()));
    EXPECT_EQ(calls(), (QStringList{"stopCore", "writeLaunchAgentPlist", "verifyLocalPorts", "startCore",
                                    "startCore ended", "stopCore", "proxy restore [] []"}));
    EXPECT_FALSE(menu().connecting());
    EXPECT_FALSE(menu().v2rayCoreRunning());
    services_->duringStartCore = nullptr;
}

// A connect writes config.json (a write that waits for the disk) on the worker thread, after
// the port check and before the core start: while the worker is held after the port check
// the main loop turns and the file is not there yet; the core then starts with the whole
// file. A write that fails is logged as ever and the start goes on.
TEST_F(TrayAppTest, AConnectWritesConfigJsonOffTheMainThreadBeforeTheCoreStarts) {
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("only"), 10003);
    store(SettingsKey::runMode, QStringLiteral("pac"));
    struct Case {
        const char* name;
        bool occupied;  // a folder where the file belongs
    };
    for (const Case& c : {Case{"written", false}, Case{"the write fails", true}}) {
        SCOPED_TRACE(c.name);
        QDir(V2rayLaunch::coreConfigPath()).removeRecursively();
        QFile::remove(V2rayLaunch::coreConfigPath());
        auto held = std::make_shared<HeldStep>();
        services_->duringCall = [held](const QString& call) {
            if (call == QLatin1String("verifyLocalPorts")) RuntimeWorker::post([held] { held->hold(); });
        };
        QByteArray atStart;
        services_->duringStartCore = [&atStart] {
            if (atStart.isEmpty()) atStart = testsupport::readFile(V2rayLaunch::coreConfigPath());
        };
        testsupport::LogCapture log;
        calls().clear();
        std::optional<bool> outcome;
        menu().connectWithCurrentServer([&](bool started) { outcome = started; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
        if (c.occupied) {
            ASSERT_TRUE(QDir().mkpath(V2rayLaunch::coreConfigPath() + QStringLiteral("/occupied")));
        }
        bool served = false;
        QTimer::singleShot(0, &menu(), [&] { served = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return served; }, std::chrono::seconds(30)));
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_FALSE(QFileInfo(V2rayLaunch::coreConfigPath()).isFile());

        held->release();
        ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value() && !menu().connecting(); },
                                           std::chrono::seconds(30)));
        EXPECT_EQ(calls(), (QStringList{"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                        "proxy pac [] []"}));
        const QStringList failures = log.nslogLines().filter(QStringLiteral("save json file fail: "));
        if (c.occupied) {
            EXPECT_EQ(failures.size(), 1);
            EXPECT_TRUE(atStart.isEmpty());
        } else {
            EXPECT_TRUE(failures.isEmpty());
            EXPECT_TRUE(atStart.contains("10003"));
            EXPECT_EQ(atStart, testsupport::readFile(V2rayLaunch::coreConfigPath()));
        }
        services_->duringCall = nullptr;
        services_->duringStartCore = nullptr;
    }
}

// The tray's own items that start or switch the core run their helper steps off the main
// thread, as the panel's connect does: while the item's core start holds, an event posted
// meanwhile is served; a server and a mode picked meanwhile are applied after the item, in
// the order they were picked, each with the calls it makes on its own.
TEST_F(TrayAppTest, TheMainLoopAnswersWhileATrayItemsCoreStartHolds) {
    store(SettingsKey::localHttpPort, QStringLiteral("30807"));
    store(SettingsKey::localSockPort, QStringLiteral("30809"));
    V2rayServer::removeAllProfiles();
    const QString first = addVmess(QStringLiteral("first"), 10001);
    const QString second = addVmess(QStringLiteral("second"), 10002);
    const QStringList connectPac = {"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                    "proxy pac [] []"};
    struct Case {
        const char* name;
        std::function<void()> arrange;  // before the item, with every call let through
        std::function<void()> item;
        QStringList calls;        // the item's own calls
        qsizetype heldAfter;      // how many of them are made when its core start holds
        QStringList serverProxy;  // the proxy calls of the server picked meanwhile
        bool backupBeforePac;     // the pac picked meanwhile follows a manual choice
    };
    const std::vector<Case> cases = {
        {"Turn v2ray-core On", [] {}, [this] { menu().start(); }, connectPac, 3, {"proxy pac [] []"}, false},
        {"Global Mode",
         [] {},
         [this] { menu().switchGlobalMode(); },
         {"verifyLocalPorts", "startCore", "proxy global [30807] [30809]"},
         2,
         {"proxy global [30807] [30809]"},
         false},
        {"PAC Mode",
         [] {},
         [this] { menu().switchPacMode(); },
         {"verifyLocalPorts", "startCore", "proxy pac [] []"},
         2,
         {"proxy pac [] []"},
         false},
        {"Manual Mode",
         [] {},
         [this] { menu().switchManualMode(); },
         {"verifyLocalPorts", "startCore", "proxy manual [] []"},
         2,
         // The connect after a manual choice saves the desktop's settings first, too.
         {"proxy backup [] []", "proxy manual [] []"},
         true},
        {"the restart after a saved preference",
         [this] { ASSERT_EQ(testsupport::startCoreAndWait(menu()), true); },
         [] { regenerateAllConfig(); },
         connectPac,
         3,
         {"proxy pac [] []"},
         false},
        {"the settings screen's switch",
         [] {},
         [this] { menu().applyRunMode(SystemProxyMode::global); },
         {"verifyLocalPorts", "startCore", "proxy global [30807] [30809]"},
         2,
         {"proxy global [30807] [30809]"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_ = std::make_unique<MenuController>();
        store(SettingsKey::runMode, QStringLiteral("pac"));
        store(SettingsKey::v2rayCurrentServerName, first);
        ASSERT_NO_FATAL_FAILURE(c.arrange());
        auto held = std::make_shared<HeldStep>();
        bool firstStart = true;
        services_->duringStartCore = [held, &firstStart] {
            if (std::exchange(firstStart, false)) held->hold();
        };
        calls().clear();
        c.item();

        bool served = false;
        QTimer::singleShot(0, &menu(), [&] { served = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return served && held->reached(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_TRUE(menu().connecting());
        EXPECT_EQ(services_->recorded(), c.calls.mid(0, c.heldAfter));
        EXPECT_EQ(menu().lastRunMode, QString());
        menu().switchServer(second);
        menu().switchPacMode();
        // Both wait for the item: the current server is still the first.
        EXPECT_EQ(stored(SettingsKey::v2rayCurrentServerName), first);

        held->release();
        ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
        EXPECT_FALSE(held->heldTooLong());
        const QStringList server =
            QStringList{"stopCore", "writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore"} +
            c.serverProxy;
        const QStringList pac =
            c.backupBeforePac ? QStringList{"verifyLocalPorts", "startCore", "proxy backup [] []", "proxy pac [] []"}
                              : QStringList{"verifyLocalPorts", "startCore", "proxy pac [] []"};
        EXPECT_EQ(calls(), c.calls + server + pac);
        EXPECT_EQ(stored(SettingsKey::v2rayCurrentServerName), second);
        EXPECT_EQ(stored(SettingsKey::runMode), QStringLiteral("pac"));
        EXPECT_EQ(menu().lastRunMode, QStringLiteral("pac"));
        EXPECT_TRUE(menu().pacModeOn());
        EXPECT_TRUE(menu().v2rayCoreRunning());
        EXPECT_TRUE(messages_.isEmpty()) << messages_.join(u' ').toStdString();
        EXPECT_TRUE(testsupport::readFile(V2rayLaunch::coreConfigPath()).contains("10002"));
        services_->duringStartCore = nullptr;
    }
}

// A quit while a tray item's core start holds waits for that step, then stops the core and
// restores the proxy settings; nothing of the item runs after the quit's steps.
TEST_F(TrayAppTest, AQuitDuringATrayItemWaitsForItsStepThenStopsAndRestores) {
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("only"), 10001);
    struct Case {
        const char* name;
        std::function<void()> item;
        QStringList before;  // the item's calls before its core start
    };
    const std::vector<Case> cases = {
        {"Turn v2ray-core On", [this] { menu().start(); }, {"writeLaunchAgentPlist", "verifyLocalPorts"}},
        {"Global Mode", [this] { menu().switchGlobalMode(); }, {"verifyLocalPorts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_ = std::make_unique<MenuController>();
        store(SettingsKey::runMode, QStringLiteral("global"));
        auto held = std::make_shared<HeldStep>();
        services_->duringStartCore = [held, services = services_.get()] {
            held->hold();
            services->record(QStringLiteral("startCore ended"));
        };
        std::thread releaser = releaseWhenAQuitWaits(held);
        calls().clear();
        c.item();
        ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
        AppDelegate delegate(menu());
        delegate.applicationWillTerminate();
        releaser.join();
        ASSERT_TRUE(testsupport::runQueuedCalls(&menu()));
        const QStringList expected =
            c.before + QStringList{"startCore", "startCore ended", "stopCore", "proxy restore [] []"};
        EXPECT_EQ(calls(), expected);
        EXPECT_FALSE(menu().connecting());
        EXPECT_FALSE(menu().v2rayCoreRunning());
        services_->duringStartCore = nullptr;
    }
}

// A mode picked from the tray starts the core only from a config.json written for the current
// profile before the start; without a valid current profile the mode is stored and ticked, a
// toast says to choose a server, and no core starts.
TEST_F(TrayAppTest, AModeSwitchStartsTheCoreOnlyFromAConfigurationWrittenForTheCurrentServer) {
    QStringList toasts;
    const ToastPresenter previous =
        setToastPresenter([&toasts](const QString& message, std::optional<double>) { toasts << message; });
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"no profile at all", [] {}, false},
        // The start-up's blank profile is the one picked; the import beside it is not.
        {"imported, none current and valid",
         [this] {
             store(SettingsKey::v2rayCurrentServerName, addInvalid(QStringLiteral("default")));
             addVmess(QStringLiteral("imported"), 10086);
         },
         false},
        // A fresh start, an import, no server picked: the first valid profile is the current one.
        {"a current profile",
         [this] {
             addInvalid(QStringLiteral("default"));
             addVmess(QStringLiteral("imported"), 10086);
         },
         true},
    };
    struct Mode {
        void (MenuController::*action)();
        const char* name;
        QString proxy;
    };
    const std::vector<Mode> modes = {{&MenuController::switchGlobalMode, "global", "proxy global [10807] [10809]"},
                                     {&MenuController::switchPacMode, "pac", "proxy pac [] []"}};
    for (const Case& c : cases) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            V2rayServer::removeAllProfiles();
            defaults().remove(keyText(SettingsKey::v2rayCurrentServerName));
            QFile::remove(V2rayLaunch::coreConfigPath());
            c.arrange();
            controller_ = std::make_unique<MenuController>();
            QByteArray atStart;
            services_->duringStartCore = [&atStart] { atStart = testsupport::readFile(V2rayLaunch::coreConfigPath()); };
            calls().clear();
            toasts.clear();
            messages_.clear();

            (menu().*m.action)();
            settle();
            EXPECT_EQ(stored(SettingsKey::runMode), QString::fromLatin1(m.name));
            EXPECT_EQ(menu().globalModeOn(), m.name == std::string("global"));
            EXPECT_EQ(menu().pacModeOn(), m.name == std::string("pac"));
            EXPECT_TRUE(messages_.isEmpty()) << messages_.join(u' ').toStdString();
            if (c.starts) {
                EXPECT_EQ(calls(), (QStringList{"verifyLocalPorts", "startCore", m.proxy}));
                EXPECT_TRUE(atStart.contains("\"port\": 10086")) << atStart.toStdString();
                EXPECT_TRUE(atStart.contains("\"port\": \"10809\"")) << atStart.toStdString();
                EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u' ').toStdString();
                EXPECT_TRUE(menu().v2rayCoreRunning());
            } else {
                EXPECT_EQ(calls(), QStringList());
                EXPECT_FALSE(QFile::exists(V2rayLaunch::coreConfigPath()));
                EXPECT_EQ(toasts,
                          QStringList{QStringLiteral("Run mode ") + m.name +
                                      QStringLiteral(" stored: choose a server under Servers to start the core")});
                EXPECT_FALSE(menu().v2rayCoreRunning());
            }
            services_->duringStartCore = nullptr;
        }
    }
    setToastPresenter(previous);
}

// ---- link import -------------------------------------------------------------------------

TEST_F(TrayAppTest, ImportSplitsAtEveryLineBreakAndDropsDuplicatesAndStrangers) {
    V2rayServer::removeAllProfiles();
    const QString a = vmessLink(QStringLiteral("甲"), 10001);
    const QString b = vmessLink(QStringLiteral("乙"), 10002);
    const QString c = vmessLink(QStringLiteral("丙"), 10003);
    menu().importShareLinks(b);
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    int rebuilds = 0;
    QObject::connect(controller_.get(), &MenuController::serverMenuChanged, [&] { ++rebuilds; });
    int tableReloads = 0;
    V2rayServer::setConfigTableReloadHook([&] { ++tableReloads; });

    // Windows, old Mac and Unix line ends; blanks and tabs around a link; a link already
    // stored; the same link twice; a text that is no link; a broken link.
    menu().importShareLinks(QStringLiteral(" \t") + a + QStringLiteral("\t \r\n") + b + QStringLiteral("\r") + a +
                            QStringLiteral("\n\nhttp://example.org/\r\nvmess://bm90IGpzb24=\r\n") + c);
    QStringList remarks, urls;
    for (const auto& p : V2rayServer::profiles()) {
        remarks << p->remark;
        urls << p->url;
        EXPECT_TRUE(p->isValid);
        EXPECT_EQ(p->subscribe, QString());
    }
    EXPECT_EQ(remarks, (QStringList{"乙", "甲", "丙"}));
    EXPECT_EQ(urls, (QStringList{b, a, c}));
    EXPECT_GE(rebuilds, 1);
    EXPECT_GE(tableReloads, 1);
    QStringList titles;
    for (const ServerMenuEntry& e : menu().serverEntries()) titles << e.title;
    const QString pad = QStringLiteral("-1ms         ") + QChar(0x3000);
    EXPECT_EQ(titles, (QStringList{pad + "乙", pad + "甲", pad + "丙"}));

    // Nothing new: no rebuild.
    rebuilds = 0;
    tableReloads = 0;
    menu().importShareLinks(a + QStringLiteral("\r\n") + c);
    EXPECT_EQ(V2rayServer::profiles().size(), 3u);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(tableReloads, 0);
    V2rayServer::setConfigTableReloadHook({});
}

static QStringList manyLinks(int count, quint16 firstPort) {
    QStringList links;
    for (int i = 0; i < count; ++i)
        links << vmessLink(QStringLiteral("node %1").arg(i), static_cast<quint16>(firstPort + i));
    return links;
}

static QStringList listedUrls() {
    QStringList urls;
    for (const auto& p : V2rayServer::profiles()) urls << p->url;
    return urls;
}

// A long paste is read a slice at a time from the event loop: other events are answered in
// between, the links land in order without duplicates, and a second paste waits its turn.
TEST_F(TrayAppTest, LongPasteIsReadInSlicesInOrderAndASecondPasteWaits) {
    V2rayServer::removeAllProfiles();
    const QStringList links = manyLinks(250, 20000);
    const QString later = vmessLink(QStringLiteral("later"), 30000);
    menu().importShareLinks(links[5]);
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    int rebuilds = 0;
    QObject::connect(controller_.get(), &MenuController::serverMenuChanged, [&] { ++rebuilds; });

    QStringList pasted;
    for (int i = 0; i < links.size(); ++i) {
        pasted << links[i];
        if (i == 10) pasted << QStringLiteral("http://example.org/") << links[3] << QString();
    }
    std::optional<std::size_t> listedWhenTimerFired;
    QTimer::singleShot(0, [&] { listedWhenTimerFired = V2rayServer::profiles().size(); });
    menu().importShareLinks(pasted.join(QStringLiteral("\r\n")));
    EXPECT_TRUE(menu().importingShareLinks());
    EXPECT_FALSE(listedWhenTimerFired);
    const std::size_t afterFirstSlice = V2rayServer::profiles().size();
    EXPECT_GT(afterFirstSlice, 1u);
    EXPECT_LT(afterFirstSlice, 250u);

    // A duplicate of the first paste's last link and a new one: read after the first paste.
    menu().importShareLinks(links.last() + u'\n' + later);
    EXPECT_EQ(V2rayServer::profiles().size(), afterFirstSlice);

    ASSERT_TRUE(testsupport::waitUntil([&] { return !menu().importingShareLinks(); }, std::chrono::minutes(2)));
    ASSERT_TRUE(listedWhenTimerFired);
    EXPECT_GT(*listedWhenTimerFired, 1u);
    EXPECT_LT(*listedWhenTimerFired, 250u);

    QStringList expected{links[5]};
    for (int i = 0; i < links.size(); ++i)
        if (i != 5) expected << links[i];
    expected << later;
    EXPECT_EQ(listedUrls(), expected);
    EXPECT_EQ(V2rayServer::profiles()[1]->remark, QStringLiteral("node 0"));
    // The menu followed both pastes as they were read: built again once, when the list grew
    // from one profile (whose tick as the only one goes), and only added to afterwards.
    EXPECT_EQ(rebuilds, 1);
    QStringList entryNames, listedNames;
    for (const ServerMenuEntry& e : menu().serverEntries()) entryNames << e.name;
    for (const auto& p : V2rayServer::profiles()) listedNames << p->name;
    EXPECT_EQ(entryNames, listedNames);
    EXPECT_EQ(menu().serverEntries().size(), 251u);
}

// A profile removed while a paste is being read no longer counts as a duplicate: its link,
// further down the paste, is imported again in its place in the order.
TEST_F(TrayAppTest, ALinkRemovedDuringAPasteIsImportedAgain) {
    V2rayServer::removeAllProfiles();
    const QStringList links = manyLinks(250, 20000);
    menu().importShareLinks(links[200]);
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    menu().importShareLinks(links.join(u'\n'));
    ASSERT_TRUE(menu().importingShareLinks());
    V2rayServer::removeProfileAt(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !menu().importingShareLinks(); }, std::chrono::minutes(2)));
    EXPECT_EQ(listedUrls(), links);
}

// A paste after a profile's link was changed: the link it had is new again, the one it has
// now is a duplicate.
TEST_F(TrayAppTest, APasteFollowsAChangedLink) {
    V2rayServer::removeAllProfiles();
    const QString before = vmessLink(QStringLiteral("before"), 10001);
    const QString after = vmessLink(QStringLiteral("after"), 10002);
    menu().importShareLinks(before);
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    menu().importShareLinks(before);
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);

    V2rayServer::setUrlAt(0, after);
    menu().importShareLinks(after + QStringLiteral("\n") + before);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !menu().importingShareLinks(); }, std::chrono::seconds(30)));
    EXPECT_EQ(listedUrls(), (QStringList{after, before}));
}

// The quit stops a paste between two slices: the store on disk is whole and holds the links
// read so far, in order; nothing is added afterwards.
TEST_F(TrayAppTest, QuitDuringAPasteLeavesAWholeStoreWithTheLinksReadSoFar) {
    V2rayServer::removeAllProfiles();
    defaults().synchronize();
    const QStringList links = manyLinks(250, 20000);
    AppDelegate delegate(menu());
    // The menu lists the store as it stands, so it follows the paste slice by slice. The quit
    // comes from the event loop right after the second slice has added its entries to the
    // menu, as a quit request would, however slow the machine: the paste is not through then.
    menu().rebuildServerMenu();
    bool quit = false;
    bool importingAtQuit = false;
    std::size_t storedAtQuit = 0;
    QObject::connect(
        &menu(), &MenuController::serverEntriesAppended, &menu(),
        [&] {
            importingAtQuit = menu().importingShareLinks();
            storedAtQuit = V2rayServer::profiles().size();
            delegate.applicationWillTerminate();
            quit = true;
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    menu().importShareLinks(links.join(u'\n'));
    const std::size_t afterFirstSlice = V2rayServer::profiles().size();
    ASSERT_TRUE(testsupport::waitUntil([&] { return quit; }, std::chrono::minutes(2)));
    EXPECT_TRUE(importingAtQuit);
    EXPECT_GT(storedAtQuit, afterFirstSlice);
    const qsizetype read = static_cast<qsizetype>(V2rayServer::profiles().size());
    EXPECT_EQ(static_cast<std::size_t>(read), storedAtQuit);
    EXPECT_LT(read, links.size());
    EXPECT_FALSE(menu().importingShareLinks());
    QCoreApplication::processEvents();
    EXPECT_EQ(static_cast<qsizetype>(V2rayServer::profiles().size()), read);

    UserDefaults::resetStandardForTesting();
    V2rayServer::reloadProfiles();
    EXPECT_EQ(listedUrls(), links.mid(0, read));
    for (const auto& p : V2rayServer::profiles()) {
        EXPECT_TRUE(p->isValid);
        EXPECT_TRUE(p->json().contains(QStringLiteral("\"vmess\"")));
    }
}

TEST_F(TrayAppTest, PasteboardImportAndExportCommand) {
    V2rayServer::removeAllProfiles();
    QGuiApplication::clipboard()->setText(vmessLink(QStringLiteral("pasted"), 10001) + QStringLiteral("\r\n"));
    menu().ImportFromPasteboard();
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    EXPECT_EQ(V2rayServer::profiles()[0]->remark, QStringLiteral("pasted"));

    // The port as stored, in both places; loopback stays local.
    const std::vector<std::pair<std::optional<QVariant>, QString>> cases = {
        {std::nullopt,
         "export http_proxy=http://127.0.0.1:10807;export https_proxy=http://127.0.0.1:10807;"
         "export no_proxy=localhost,127.0.0.1,::1;"},
        {QVariant(8001),
         "export http_proxy=http://127.0.0.1:8001;export https_proxy=http://127.0.0.1:8001;"
         "export no_proxy=localhost,127.0.0.1,::1;"},
        {QVariant(QStringLiteral("20807")),
         "export http_proxy=http://127.0.0.1:20807;"
         "export https_proxy=http://127.0.0.1:20807;"
         "export no_proxy=localhost,127.0.0.1,::1;"},
        {QVariant(QStringLiteral("08001")),
         "export http_proxy=http://127.0.0.1:08001;"
         "export https_proxy=http://127.0.0.1:08001;"
         "export no_proxy=localhost,127.0.0.1,::1;"},
    };
    for (const auto& [port, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        if (port)
            store(SettingsKey::localHttpPort, *port);
        else
            defaults().remove(keyText(SettingsKey::localHttpPort));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        menu().copyExportCommand();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    }
}

TEST_F(TrayAppTest, ShareQrcodeGoesToTheQrWindowOrSaysWhatIsMissing) {
    QStringList shown;
    V2rayServer::removeAllProfiles();
    addInvalid(QStringLiteral("blank"));
    {
        testsupport::LogCapture log;
        menu().generateQrcode();
        EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("v2ray config not found")));
    }
    const QString link = vmessLink(QStringLiteral("shared"), 10001);
    menu().importShareLinks(link);
    {
        testsupport::LogCapture log;
        menu().generateQrcode();  // no QR window yet: it says so
        EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("the QR code window is not there yet")));
    }
    SharedWindows::setQrcodeWindow({[&](const QString& uri) { shown << uri; }});
    menu().generateQrcode();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("vmess://")));
}

// Our own share writes a vmess profile's link in the JSON form, whatever form it was
// imported in and however its document was written: scanning that QR code (or pasting its
// link) finds the profile already there.
TEST_F(TrayAppTest, OurOwnSharedLinkIsKnownAsAlreadyImported) {
    const QString id = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    const QString userHost =
        QStringLiteral("vmess://") +
        QString::fromLatin1(QByteArray("aes-128-gcm:" + id.toLatin1() + "@127.0.0.1:10001").toBase64()) +
        QStringLiteral("?network=ws&h2path=/ray&h2host=ws.example&tls=1&remark=ws%20node");
    const QString bareTcp =
        QStringLiteral("vmess://") +
        QString::fromLatin1(QByteArray("aes-128-gcm:" + id.toLatin1() + "@127.0.0.1:10002").toBase64()) +
        QStringLiteral("?remark=tcp");
    struct Case {
        const char* name;
        QString link;
    };
    const std::vector<Case> cases = {
        {"the JSON form with its own key order", vmessLink(QStringLiteral("json"), 10003)},
        {"the other form over WebSocket and TLS", userHost},
        {"the other form with no transport parameters", bareTcp},
    };
    QStringList shown;
    SharedWindows::setQrcodeWindow({[&](const QString& uri) { shown << uri; }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V2rayServer::removeAllProfiles();
        menu().importShareLinks(c.link);
        ASSERT_EQ(V2rayServer::profiles().size(), 1u);
        shown.clear();
        menu().generateQrcode();
        ASSERT_EQ(shown.size(), 1);
        ASSERT_NE(shown[0], c.link);  // another text for the same server
        menu().importShareLinks(shown[0]);
        EXPECT_EQ(V2rayServer::profiles().size(), 1u);
    }
}

TEST_F(TrayAppTest, PlainActionsOpenWhatTheyName) {
    std::vector<QUrl> opened;
    const UrlOpener::Opener previous = UrlOpener::setOpenerForTesting([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    QDir().mkpath(Paths::bundleResourcesPath());
    testsupport::writeFile(V2rayLaunch::coreConfigPath(), "{}");
    menu().viewConfig();
    menu().goHelp();
    UrlOpener::setOpenerForTesting(previous);
    // config.json is opened as a local file, never through the local web server.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(Paths::bundleResourcesPath() + QStringLiteral("/config.json")));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("https"));

    menu().openLogs();
    EXPECT_EQ(calls(), QStringList{QStringLiteral("openCoreLog")});

    testsupport::LogCapture log;
    menu().checkForUpdate();
    menu().pingSpeed();
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("the update check is not there yet")));
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("the ping sweep is not there yet")));
}

// ---- regeneration ------------------------------------------------------------------------

TEST_F(TrayAppTest, RegenerateRewritesValidProfilesAndRestartsOnlyARunningCore) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "core running" : "core stopped");
        V2rayServer::removeAllProfiles();
        store(SettingsKey::localSockPort, QStringLiteral("21080"));
        addVmess(QStringLiteral("one"));
        addInvalid(QStringLiteral("blank"));
        addVmess(QStringLiteral("two"));
        store(SettingsKey::localSockPort, QStringLiteral("31080"));
        store(SettingsKey::runMode, QStringLiteral("pac"));
        if (running) {
            ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
        }
        calls().clear();
        testsupport::LogCapture log;

        regenerateAllConfig();
        settle();

        const auto& profiles = V2rayServer::profiles();
        EXPECT_TRUE(profiles[0]->json().contains(QStringLiteral("31080")));
        EXPECT_TRUE(profiles[2]->json().contains(QStringLiteral("31080")));
        EXPECT_EQ(profiles[1]->json(), QString());
        // One line for the regeneration, none for each profile that builds.
        EXPECT_EQ(log.printLines(), QStringList());
        EXPECT_EQ(log.nslogLines().count(QStringLiteral("regenerateAllConfig.")), 1);
        if (running) {
            EXPECT_EQ(calls(), (QStringList{"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                            "proxy pac [] []"}));
        } else {
            EXPECT_TRUE(calls().isEmpty());
        }
        menu().stopCore();
    }
}

// ---- start-up and quit -------------------------------------------------------------------

// Saves in a burst: the first save's restart begins at once, the others wait for it as one
// restart, which begins after the last.
TEST_F(TrayAppTest, RestartsAskedForInABurstEndInOneAfterTheLast) {
    oneProfileAndAQuitRecorder();
    store(SettingsKey::runMode, QStringLiteral("pac"));
    ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
    for (const int saves : {1, 2, 5}) {
        SCOPED_TRACE(std::to_string(saves) + " saves");
        calls().clear();
        for (int i = 0; i < saves; ++i) menu().restartCoreIfRunning();
        settle();
        const QStringList restart = {"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                     "proxy pac [] []"};
        EXPECT_EQ(calls(), saves == 1 ? restart : restart + restart);
        EXPECT_TRUE(menu().v2rayCoreRunning());
        EXPECT_TRUE(messages_.isEmpty()) << messages_.join(u'\n').toStdString();
    }
}

TEST_F(TrayAppTest, StartUpWritesTheDefaultsAndRunsItsStepsInOrder) {
    // A stand-in core that tells its version the way the real one does, and a rule list.
    QDir().mkpath(Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core"));
    testsupport::writeScript(Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray"),
                             QStringLiteral("[ \"$1\" = -version ] && echo 'V2Ray 9.8.7 (stand-in) 20260101'\n"
                                            "echo 'A unified platform for anti-censorship.'\n"));
    const QByteArray gfw = "W0F1dG9Qcm94eV0KfHxleGFtcGxlLm9yZwo=\n";
    testsupport::writeFile(V2rayLaunch::gfwListTextPath(), gfw);
    AppDelegate delegate(menu());
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(calls(), (QStringList{"ensureGandryOwnership", "proxy off [] []", "writeLaunchAgentPlist",
                                    "generatePacFile rewrite", "stopCore"}));
    const QVariantMap settings = defaults().snapshot();
    EXPECT_EQ(settings.value("v2rayCoreVersion"), QVariant(QStringLiteral("v9.8.7")));
    EXPECT_EQ(settings.value("autoCheckVersion"), QVariant(true));
    EXPECT_EQ(settings.value("autoUpdateServers"), QVariant(true));
    EXPECT_EQ(settings.value("autoSelectFastestServer"), QVariant(false));
    EXPECT_EQ(settings.value("autoLaunch"), QVariant(false));
    EXPECT_EQ(settings.value("runMode"), QVariant(QStringLiteral("pac")));
    EXPECT_EQ(settings.value("gfwPacFileContent"), QVariant(QString::fromUtf8(gfw)));
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    EXPECT_EQ(V2rayServer::profiles()[0]->remark, QStringLiteral("default"));
    EXPECT_FALSE(V2rayServer::profiles()[0]->isValid);

    // A second start, from what the first stored.
    defaults().synchronize();
    UserDefaults::resetStandardForTesting();
    V2rayServer::reloadProfiles();
    AppDelegate(menu()).applicationDidFinishLaunching();
    EXPECT_EQ(V2rayServer::profiles().size(), 1u);

    calls().clear();
    delegate.applicationWillTerminate();
    delegate.applicationWillTerminate();  // a signal after the menu's quit: the steps run once
    EXPECT_EQ(calls(), (QStringList{"stopCore", "proxy restore [] []"}));
}

// Started from the event loop, the steps keep their order; a quit that comes before they
// are all done runs the rest first, then its own, each step once.
TEST_F(TrayAppTest, StartUpFromTheEventLoopKeepsItsOrderAndTheQuitComesAfterIt) {
    const QStringList launch = {"ensureGandryOwnership", "proxy off [] []", "writeLaunchAgentPlist",
                                "generatePacFile rewrite", "stopCore"};
    const QStringList quit = {"stopCore", "proxy restore [] []"};
    struct Case {
        const char* what;
        std::function<void()> beforeQuit;
    };
    const std::vector<Case> cases = {
        {"quit before the loop ran", [] {}},
        {"quit after the first step",
         [this] { ASSERT_TRUE(testsupport::waitUntil([&] { return !services_->recorded().isEmpty(); })); }},
        {"quit after every step",
         [&] { ASSERT_TRUE(testsupport::waitUntil([&] { return services_->recorded() == launch; })); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls().clear();
        AppDelegate delegate(menu());
        delegate.launchInEventLoop();
        EXPECT_TRUE(calls().isEmpty());  // nothing before the loop runs
        c.beforeQuit();
        delegate.applicationWillTerminate();
        EXPECT_EQ(calls(), launch + quit);
        // No step is left for the loop to run again.
        QCoreApplication::processEvents();
        EXPECT_EQ(calls(), launch + quit);
    }
    EXPECT_EQ(defaults().string(QStringLiteral("runMode")), QStringLiteral("pac"));
}

// A server picked while the start-up's steps still wait for the event loop connects after
// them: the start-up's stop of an earlier core comes first, so the core picked stays up
// under the proxy switched to it.
TEST_F(TrayAppTest, AServerPickedDuringStartUpConnectsAfterItsSteps) {
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("first"), 10001);
    const QString second = addVmess(QStringLiteral("second"), 10002);
    store(SettingsKey::runMode, QStringLiteral("pac"));
    calls().clear();
    AppDelegate delegate(menu());
    delegate.launchInEventLoop();
    std::optional<bool> outcome;
    QObject::connect(&menu(), &MenuController::connectFinished, &menu(), [&](bool started) { outcome = started; });
    menu().switchServer(second);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return outcome.has_value() && !menu().connecting(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(*outcome);
    const QStringList launch = {"ensureGandryOwnership", "proxy off [] []", "writeLaunchAgentPlist",
                                "generatePacFile rewrite", "stopCore"};
    const QStringList connect = {"stopCore",  "writeLaunchAgentPlist", "verifyLocalPorts", "startCore",
                                 "startCore", "proxy pac [] []"};
    EXPECT_EQ(calls(), launch + connect);
    EXPECT_TRUE(menu().v2rayCoreRunning());
    EXPECT_TRUE(testsupport::readFile(V2rayLaunch::coreConfigPath()).contains("10002"));
    delegate.applicationWillTerminate();
}

// The start-up's helper runs (the proxy tool, the agent file, the PAC file, the stop of an
// earlier core) run off the main thread: while one holds, an event posted meanwhile is served
// and nothing of the start-up after it has run; a mode chosen meanwhile still waits for the
// start-up's end.
TEST_F(TrayAppTest, TheMainLoopAnswersWhileAStartUpHelperRunHolds) {
    const QStringList launch = {"ensureGandryOwnership", "proxy off [] []", "writeLaunchAgentPlist",
                                "generatePacFile rewrite", "stopCore"};
    for (const QString& heldCall :
         QStringList{"proxy off [] []", "writeLaunchAgentPlist", "generatePacFile rewrite", "stopCore"}) {
        SCOPED_TRACE(heldCall.toStdString());
        controller_ = std::make_unique<MenuController>();
        auto held = std::make_shared<HeldStep>();
        services_->duringCall = [held, heldCall](const QString& call) {
            if (call == heldCall) held->hold();
        };
        calls().clear();
        AppDelegate delegate(menu());
        delegate.launchInEventLoop();
        ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
        bool served = false;
        QTimer::singleShot(0, &menu(), [&] { served = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return served; }, std::chrono::seconds(30)));
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_EQ(services_->recorded(), launch.mid(0, launch.indexOf(heldCall) + 1));
        menu().switchGlobalMode();
        EXPECT_EQ(menu().lastRunMode, QString());

        held->release();
        ASSERT_TRUE(testsupport::waitUntil([&] { return menu().lastRunMode == QLatin1String("global"); },
                                           std::chrono::seconds(30)));
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_EQ(calls(), launch);
        EXPECT_EQ(stored(SettingsKey::runMode), QStringLiteral("global"));
        services_->duringCall = nullptr;
        store(SettingsKey::runMode, QStringLiteral("pac"));
        delegate.applicationWillTerminate();
    }
}

// A first start asks the installed core for its version off the main thread: while the core
// has not answered, an event posted meanwhile is served and the defaults wait; once it
// answers, its version is stored and the start-up goes on.
TEST_F(TrayAppTest, AFirstStartAsksTheCoreForItsVersionOffTheMainThread) {
    const QString core = Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray");
    const QString asked = Paths::bundleResourcesPath() + QStringLiteral("/asked");
    const QString answer = Paths::bundleResourcesPath() + QStringLiteral("/answer");
    QDir().mkpath(QFileInfo(core).absolutePath());
    // A stand-in core that answers only once the test lets it (or gives up after 10 s).
    testsupport::writeScript(core, QStringLiteral("touch '%1'\n"
                                                  "for i in $(seq 1000); do [ -e '%2' ] && break; sleep 0.01; done\n"
                                                  "[ -e '%2' ] && echo 'V2Ray 9.8.7 (stand-in) 20260101'\n")
                                       .arg(asked, answer));
    defaults().remove(keyText(SettingsKey::v2rayCoreVersion));
    defaults().remove(keyText(SettingsKey::runMode));
    calls().clear();
    AppDelegate delegate(menu());
    delegate.launchInEventLoop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(asked); }, std::chrono::seconds(30)));
    bool served = false;
    QTimer::singleShot(0, &menu(), [&] { served = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return served; }, std::chrono::seconds(30)));
    EXPECT_FALSE(stored(SettingsKey::runMode).has_value());
    EXPECT_EQ(services_->recorded(), (QStringList{"ensureGandryOwnership", "proxy off [] []"}));

    testsupport::writeFile(answer, "go");
    const QStringList launch = {"ensureGandryOwnership", "proxy off [] []", "writeLaunchAgentPlist",
                                "generatePacFile rewrite", "stopCore"};
    ASSERT_TRUE(testsupport::waitUntil([&] { return services_->recorded() == launch; }, std::chrono::seconds(30)));
    EXPECT_EQ(stored(SettingsKey::v2rayCoreVersion), QStringLiteral("v9.8.7"));
    EXPECT_EQ(stored(SettingsKey::runMode), QStringLiteral("pac"));
    delegate.applicationWillTerminate();
}

// A quit while a start-up helper run holds waits for it, then runs the start-up's steps not
// yet run and its own, in order; nothing of the start-up comes after the quit's steps.
TEST_F(TrayAppTest, AQuitDuringAHeldStartUpStepWaitsForItThenRunsTheRestAndItsOwn) {
    const QStringList launch = {"ensureGandryOwnership", "proxy off [] []", "writeLaunchAgentPlist",
                                "generatePacFile rewrite", "stopCore"};
    const QStringList quit = {"stopCore", "proxy restore [] []"};
    for (const QString& heldCall : QStringList{"proxy off [] []", "stopCore"}) {
        SCOPED_TRACE(heldCall.toStdString());
        controller_ = std::make_unique<MenuController>();
        auto held = std::make_shared<HeldStep>();
        bool first = true;
        services_->duringCall = [held, heldCall, &first, services = services_.get()](const QString& call) {
            if (call != heldCall || !std::exchange(first, false)) return;
            held->hold();
            services->record(call + QStringLiteral(" ended"));
        };
        const qsizetype heldAt = launch.indexOf(heldCall) + 1;
        std::thread releaser = releaseWhenAQuitWaits(held);
        calls().clear();
        AppDelegate delegate(menu());
        delegate.launchInEventLoop();
        ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
        delegate.applicationWillTerminate();
        releaser.join();
        ASSERT_TRUE(testsupport::runQueuedCalls(&menu()));
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_EQ(calls(),
                  launch.mid(0, heldAt) + QStringList{heldCall + QStringLiteral(" ended")} + launch.mid(heldAt) + quit);
        EXPECT_FALSE(menu().v2rayCoreRunning());
        services_->duringCall = nullptr;
    }
}

TEST_F(TrayAppTest, StartUpKeepsWhatIsStoredAndReplacesWhatIsAbsent) {
    struct Case {
        const char* name;
        QVariantMap before;
        bool autostartEntry;
        QVariantMap after;
    };
    const std::vector<Case> cases = {
        {"kept",
         {{"runMode", "global"}, {"autoCheckVersion", false}, {"v2rayCoreVersion", "v9.9"}, {"autoLaunch", false}},
         true,
         {{"runMode", "global"}, {"autoCheckVersion", false}, {"v2rayCoreVersion", "v9.9"}, {"autoLaunch", true}}},
        {"an array is absent, a text \"0\" is present",
         {{"runMode", QVariantList{"global"}}, {"autoCheckVersion", "0"}, {"autoLaunch", true}},
         false,
         {{"runMode", "pac"}, {"autoCheckVersion", "0"}, {"autoLaunch", false}}},
        // No core to ask: the version stays absent rather than naming a core that is not there.
        {"no rule list, no core", {}, false, {{"gfwPacFileContent", ""}, {"v2rayCoreVersion", QVariant()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : defaults().snapshot().keys()) defaults().remove(key);
        for (auto it = c.before.begin(); it != c.before.end(); ++it) defaults().set(it.key(), it.value());
        QFile::remove(V2rayLaunch::gfwListTextPath());
        QFile::remove(AppDelegate::autostartEntryPath());
        if (c.autostartEntry) {
            QDir().mkpath(QFileInfo(AppDelegate::autostartEntryPath()).absolutePath());
            testsupport::writeFile(AppDelegate::autostartEntryPath(), "[Desktop Entry]\n");
        }
        calls().clear();
        AppDelegate(menu()).applicationDidFinishLaunching();
        EXPECT_EQ(calls().size(), 5);
        const QVariantMap settings = defaults().snapshot();
        for (auto it = c.after.begin(); it != c.after.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            EXPECT_EQ(settings.value(it.key()), it.value());
        }
    }

    // A list that holds a profile gets no "default" one.
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("mine"));
    AppDelegate(menu()).applicationDidFinishLaunching();
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    EXPECT_EQ(V2rayServer::profiles()[0]->remark, QStringLiteral("mine"));
}

// A second start always brings the panel forward, through the panel's own re-open when it has
// one (which also retries a failed sign-in), else by showing it.
TEST_F(TrayAppTest, ReopenAlwaysBringsThePanelForward) {
    AppDelegate delegate(menu());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_EQ(panelShown_, 2);
    int reopened = 0;
    SharedWindows::setPanelReopen([&] { ++reopened; });
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(panelShown_, 2);

    // Without a panel the way in says so in the log.
    SharedWindows::resetForTesting();
    testsupport::LogCapture log;
    delegate.applicationShouldHandleReopen();
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("the account panel is not there yet")));
}

// Changes that cannot be saved are told in a toast, once, not only in the log.
TEST_F(TrayAppTest, SettingsThatCannotBeSavedAreToldInAToast) {
    QStringList toasts;
    const ToastPresenter previous =
        setToastPresenter([&toasts](const QString& message, std::optional<double>) { toasts << message; });
    UserDefaults& d = UserDefaults::standard();
    d.setFlushDelayForTesting(std::chrono::milliseconds(1));
    d.setRetryDelayForTesting(std::chrono::hours(1));
    AppDelegate::toastWhenSettingsCannotBeSaved();
    const QString store = Paths::userDefaultsPath();
    QFile::remove(store);
    ASSERT_TRUE(QDir().mkpath(store));  // the store replaced by a folder

    d.setString(keyText(SettingsKey::runMode), QStringLiteral("global"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !toasts.isEmpty(); }));
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_TRUE(toasts.first().startsWith(QStringLiteral("Settings cannot be saved to ") + store))
        << toasts.first().toStdString();

    QDir(store).removeRecursively();
    EXPECT_TRUE(d.synchronize());
    setToastPresenter(previous);
}

// ---- one road to the runtime ---------------------------------------------------------------

// The last of `calls` that begins with one of `prefixes`; "" when none does.
QString lastCallOf(const QStringList& calls, const QStringList& prefixes) {
    for (qsizetype i = calls.size() - 1; i >= 0; --i)
        for (const QString& prefix : prefixes)
            if (calls.at(i).startsWith(prefix)) return calls.at(i);
    return QString();
}

// Whatever arrives while a core start or mode switch holds on the worker (the panel's Stop,
// the log-out, an Advanced save, a PAC update, another mode pick) is a step of the same
// queue: it comes after the held step in click order, and a stop ends the switch under way,
// so that the end state is what the last action asked for: the core running or stopped, the
// proxy tool's last word on the desktop consistent with it, and v2rayCoreRunning() true only
// with a core started last.
TEST_F(TrayAppTest, WhatArrivesDuringAHeldRuntimeStepEndsAsTheLastActionLeftIt) {
    store(SettingsKey::localHttpPort, QStringLiteral("30807"));
    store(SettingsKey::localSockPort, QStringLiteral("30809"));
    V2rayServer::removeAllProfiles();
    const QString only = addVmess(QStringLiteral("only"), 10001);
    // A template, so that the PAC file is written and its address refreshed.
    testsupport::writeFile(V2rayLaunch::abpTemplatePath(), "var rules = __RULES__;\n");
    const QStringList connectPac = {"writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                                    "proxy pac [] []"};
    struct Held {
        const char* name;
        QString storedMode;             // "runMode" before the item
        std::function<void()> arrange;  // before the item, with every call let through
        std::function<void()> item;
        QStringList calls;    // the item's own calls when nothing arrives
        qsizetype heldAfter;  // how many of them are made when its core start holds
        QString proxy;        // the item's switch of the desktop
    };
    const std::vector<Held> helds = {
        {"a connect", "pac", [] {}, [this] { menu().start(); }, connectPac, 3, "proxy pac [] []"},
        {"a tray mode item",
         "pac",
         [] {},
         [this] { menu().switchGlobalMode(); },
         {"verifyLocalPorts", "startCore", "proxy global [30807] [30809]"},
         2,
         "proxy global [30807] [30809]"},
        {"the settings screen's switch",
         "global",
         [] {},
         [this] { menu().applyRunMode(SystemProxyMode::pac); },
         {"verifyLocalPorts", "startCore", "proxy pac [] []"},
         2,
         "proxy pac [] []"},
        {"a restart after a save", "pac", [this] { ASSERT_EQ(testsupport::startCoreAndWait(menu()), true); },
         [] { regenerateAllConfig(); }, connectPac, 3, "proxy pac [] []"},
    };
    struct Arrival {
        const char* name;
        std::function<void()> arrive;
        bool stops;
        // What it adds after the held item's calls, given the item's switch.
        std::function<QStringList(const QString& itemProxy)> calls;
    };
    // The panel connected before; its Stop and its log-out stop through the connect controller.
    const auto panelStop = [this](bool signOut) {
        menu().v2rayCodeRunning = true;
        ConnectController connection(std::make_shared<RuntimeConnectSteps>());
        if (signOut) AccountSession::signOut();
        connection.cancelAttempt();
        connection.stop();
    };
    const std::vector<Arrival> arrivals = {
        {"the panel's Stop", [&] { panelStop(false); }, true,
         [](const QString&) {
             return QStringList{"stopCore", "proxy restore [] []"};
         }},
        {"Log out", [&] { panelStop(true); }, true,
         [](const QString&) {
             return QStringList{"stopCore", "proxy restore [] []"};
         }},
        {"an Advanced save",
         // What the advanced pane's save asks of the runtime, in its order.
         [this] {
             menu().generatePacFile();
             regenerateAllConfig();
             menu().restartPacServer();
         },
         false,
         [](const QString& itemProxy) {
             return QStringList{
                 "refreshDesktopPac", "writeLaunchAgentPlist", "verifyLocalPorts", "startCore", "startCore",
                 itemProxy,           "restartPacServer"};
         }},
        {"a PAC update", [this] { menu().generatePacFile(); }, false,
         [](const QString&) { return QStringList{"refreshDesktopPac"}; }},
        {"another mode pick", [this] { menu().switchManualMode(); }, false,
         [](const QString&) {
             return QStringList{"verifyLocalPorts", "startCore", "proxy manual [] []"};
         }},
    };
    for (const Held& h : helds) {
        for (const Arrival& a : arrivals) {
            SCOPED_TRACE(std::string(h.name) + " held, then " + a.name);
            controller_ = std::make_unique<MenuController>();
            store(SettingsKey::runMode, h.storedMode);
            store(SettingsKey::v2rayCurrentServerName, only);
            services_->duringStartCore = nullptr;
            ASSERT_NO_FATAL_FAILURE(h.arrange());
            auto held = std::make_shared<HeldStep>();
            bool first = true;
            services_->duringStartCore = [held, &first] {
                if (std::exchange(first, false)) held->hold();
            };
            calls().clear();
            messages_.clear();
            h.item();
            ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
            // Before a stop, a mode pick waits behind the held step: the stop drops it, and its
            // caller hears once that nothing was applied.
            std::vector<bool> waitingAnswers;
            if (a.stops) menu().applyRunMode(SystemProxyMode::global, [&](bool ok) { waitingAnswers.push_back(ok); });
            a.arrive();
            // Nothing of the arrival reaches the machine before the held step has ended.
            EXPECT_EQ(services_->recorded(), h.calls.mid(0, h.heldAfter));

            held->release();
            ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
            EXPECT_FALSE(held->heldTooLong());
            const QStringList expected = (a.stops ? h.calls.mid(0, h.heldAfter) : h.calls) + a.calls(h.proxy);
            EXPECT_EQ(calls(), expected);
            const QString lastCore = lastCallOf(calls(), {"startCore", "stopCore"});
            EXPECT_EQ(menu().v2rayCoreRunning(), lastCore == QLatin1String("startCore"));
            EXPECT_EQ(menu().v2rayCoreRunning(), !a.stops);
            if (a.stops) {
                EXPECT_EQ(lastCallOf(calls(), {"proxy ", "refreshDesktopPac"}), QStringLiteral("proxy restore [] []"));
                EXPECT_FALSE(menu().v2rayCodeRunning);
                EXPECT_EQ(waitingAnswers, std::vector<bool>{false});
            }
            // A stop during the core start is no failed start: nothing to tell.
            EXPECT_EQ(messages_, QStringList());
            EXPECT_FALSE(menu().connecting());
            menu().stopCore();
        }
    }
    services_->duringStartCore = nullptr;
    // Every step above, the synchronous stops included, reached the machine from the worker.
    EXPECT_EQ(services_->offWorker(), QStringList());
}

// The rules of a refused switch, on every road that switches: when the proxy tool refuses to
// point the desktop at the core (global or pac), or a switch to pac finds no PAC file, the
// road fails, the user is told the reason, the core is stopped and the desktop given back; a
// restore that fails too is told with it. Manual never points the desktop at the core: a
// refusal there leaves the core running.
TEST_F(TrayAppTest, ARefusedSwitchFailsEveryRoadWithItsReason) {
    store(SettingsKey::localHttpPort, QStringLiteral("30807"));
    store(SettingsKey::localSockPort, QStringLiteral("30809"));
    V2rayServer::removeAllProfiles();
    const QString first = addVmess(QStringLiteral("first"), 10001);
    const QString second = addVmess(QStringLiteral("second"), 10002);
    const QString reason = QStringLiteral("Gandry: cannot write the record of applied proxies");
    const QString restoreReason = QStringLiteral("Gandry: the preferences folder is read-only");
    using Done = std::function<void(bool)>;
    // Roads that answer through the menu's connectFinished rather than a completion of their own.
    const auto viaFinished = [this](std::function<void()> action) {
        return [this, action](Done done) {
            QObject::connect(&menu(), &MenuController::connectFinished, &menu(), done, Qt::SingleShotConnection);
            action();
        };
    };
    struct Road {
        const char* name;
        std::function<void()> arrange;  // with nothing refused yet
        std::function<void(SystemProxyMode, Done)> run;
    };
    const auto item = [](SystemProxyMode mode) {
        return mode == SystemProxyMode::global ? &MenuController::switchGlobalMode
               : mode == SystemProxyMode::pac  ? &MenuController::switchPacMode
                                               : &MenuController::switchManualMode;
    };
    const std::vector<Road> roads = {
        {"the panel's connect", [] {}, [this](SystemProxyMode, Done done) { menu().connectWithCurrentServer(done); }},
        {"Turn v2ray-core On", [] {},
         [&](SystemProxyMode, Done done) { viaFinished([this] { menu().start(); })(done); }},
        {"the settings screen's switch", [] {},
         [this](SystemProxyMode mode, Done done) { menu().applyRunMode(mode, done); }},
        {"a server picked in the tray", [] {},
         [&](SystemProxyMode, Done done) { viaFinished([&] { menu().switchServer(second); })(done); }},
        {"the restart after a save", [this] { ASSERT_EQ(testsupport::startCoreAndWait(menu()), true); },
         [&](SystemProxyMode, Done done) { viaFinished([] { regenerateAllConfig(); })(done); }},
        {"the tray's mode item", [] {},
         [&](SystemProxyMode mode, Done done) { viaFinished([&, mode] { (menu().*item(mode))(); })(done); }},
    };
    enum class Refusal { tool, noPacFile, toolAndRestore };
    for (const Road& road : roads) {
        for (const SystemProxyMode mode : {SystemProxyMode::global, SystemProxyMode::pac, SystemProxyMode::manual}) {
            for (const Refusal refusal : {Refusal::tool, Refusal::noPacFile, Refusal::toolAndRestore}) {
                // Only a switch to pac asks for the PAC file.
                if (refusal == Refusal::noPacFile && mode != SystemProxyMode::pac) continue;
                SCOPED_TRACE(std::string(road.name) + " to " + systemProxyModeName(mode).toStdString() +
                             (refusal == Refusal::tool        ? ", refused"
                              : refusal == Refusal::noPacFile ? ", no PAC file"
                                                              : ", refused and not restored"));
                controller_ = std::make_unique<MenuController>();
                store(SettingsKey::runMode, systemProxyModeName(mode));
                store(SettingsKey::v2rayCurrentServerName, first);
                services_->refusals.clear();
                services_->pacFileWritable = true;
                ASSERT_NO_FATAL_FAILURE(road.arrange());
                if (refusal == Refusal::noPacFile)
                    services_->pacFileWritable = false;
                else
                    services_->refusals[mode] = reason;
                if (refusal == Refusal::toolAndRestore) services_->refusals[SystemProxyMode::restore] = restoreReason;
                calls().clear();
                messages_.clear();
                // The panel's own connection counts as running until the refusal ends it.
                menu().v2rayCodeRunning = true;
                const bool wasRunning = menu().v2rayCoreRunning();
                std::optional<bool> outcome;
                road.run(mode, [&outcome](bool ok) { outcome = ok; });
                ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
                ASSERT_TRUE(outcome.has_value());

                if (mode == SystemProxyMode::manual) {
                    // The desktop is the user's in manual: the core serves what they set up by
                    // hand, but the user hears that their own settings did not come back.
                    EXPECT_TRUE(*outcome);
                    EXPECT_TRUE(menu().v2rayCoreRunning());
                    EXPECT_EQ(messages_,
                              QStringList{"The desktop's own proxy settings could not be given back: " + reason});
                    EXPECT_EQ(lastCallOf(calls(), {"proxy "}), QStringLiteral("proxy manual [] []"));
                    menu().stopCore();
                    continue;
                }
                EXPECT_FALSE(*outcome);
                EXPECT_FALSE(menu().v2rayCoreRunning());
                EXPECT_FALSE(menu().v2rayCodeRunning);
                const QString told =
                    refusal == Refusal::noPacFile
                        ? QStringLiteral("the PAC file could not be written: ") + V2rayLaunch::PACFilePath()
                        : reason;
                // One message: the reason, then how the way back went.
                QString telling = told;
                if (refusal == Refusal::toolAndRestore)
                    telling += QStringLiteral(
                                   "\nThe desktop's proxy settings could not be given back, so "
                                   "programs may still use the stopped proxy: ") +
                               restoreReason;
                else if (wasRunning)
                    telling +=
                        QStringLiteral("\nThe core has stopped and the desktop's proxy settings are your own again.");
                EXPECT_EQ(messages_, QStringList{telling});
                // Without its file the desktop is never pointed at the PAC address.
                if (refusal == Refusal::noPacFile) {
                    EXPECT_FALSE(calls().contains(QStringLiteral("proxy pac [] []")));
                }
                ASSERT_GE(calls().size(), 2);
                EXPECT_EQ(calls().mid(calls().size() - 2), (QStringList{"stopCore", "proxy restore [] []"}));
            }
        }
    }
    services_->refusals.clear();
}

// A way back that fails is told where the user looks: the panel's stop and the start-up's
// "off" in the panel's message box, the quit in a message shown before the program ends.
TEST_F(TrayAppTest, AFailedWayBackIsToldWithTheToolsReason) {
    V2rayServer::removeAllProfiles();
    addVmess(QStringLiteral("only"), 10001);
    const QString reason = QStringLiteral("Gandry: cannot write the record of applied proxies");
    const QString told = QStringLiteral(
                             "The desktop's proxy settings could not be given back, so programs may "
                             "still use the stopped proxy: ") +
                         reason;
    QStringList atQuit;
    SharedWindows::setQuitMessage([&atQuit](const QString& message) { atQuit << message; });
    struct Case {
        const char* name;
        SystemProxyMode refused;
        std::function<void()> run;
        bool inPanel;  // told in the panel's message box, else at quit
    };
    const std::vector<Case> cases = {
        {"the panel's Stop", SystemProxyMode::restore,
         [this] {
             ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
             menu().v2rayCodeRunning = true;
             ConnectController connection(std::make_shared<RuntimeConnectSteps>());
             connection.stop();
             settle();
         },
         true},
        {"Turn v2ray-core Off", SystemProxyMode::restore,
         [this] {
             ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
             defaults().setBool(keyText(SettingsKey::v2rayTurnOn), true);
             menu().start();
             settle();
             defaults().remove(keyText(SettingsKey::v2rayTurnOn));
         },
         true},
        {"the start-up's off", SystemProxyMode::off,
         [this] {
             AppDelegate delegate(menu());
             delegate.applicationDidFinishLaunching();
         },
         true},
        {"the quit", SystemProxyMode::restore,
         [this] {
             ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
             AppDelegate delegate(menu());
             delegate.applicationWillTerminate();
         },
         false},
    };
    for (const Case& c : cases) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (refused ? ", refused" : ", given back"));
            controller_ = std::make_unique<MenuController>();
            services_->refusals.clear();
            if (refused) services_->refusals[c.refused] = reason;
            messages_.clear();
            atQuit.clear();
            ASSERT_NO_FATAL_FAILURE(c.run());
            const QStringList expected = refused ? QStringList{told} : QStringList{};
            EXPECT_EQ(c.inPanel ? messages_ : atQuit, expected);
            EXPECT_EQ(c.inPanel ? atQuit : messages_, QStringList());
            EXPECT_FALSE(menu().v2rayCoreRunning());
        }
    }
}

// "Turn v2ray-core Off" is the user's stop, as the panel's Stop is: the panel's connection ends
// with it, and the main screen hears at once that nothing runs.
TEST_F(TrayAppTest, TurnV2rayCoreOffEndsThePanelsConnectionToo) {
    oneProfileAndAQuitRecorder();
    ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
    menu().v2rayCodeRunning = true;
    int told = 0;
    bool runningWhenTold = true;
    QObject::connect(&menu(), &MenuController::coreEnded, &menu(), [&] {
        ++told;
        runningWhenTold = menu().v2rayCodeRunning;
    });
    defaults().setBool(keyText(SettingsKey::v2rayTurnOn), true);
    calls().clear();
    messages_.clear();
    menu().start();
    EXPECT_EQ(told, 1);
    settle();
    defaults().remove(keyText(SettingsKey::v2rayTurnOn));
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(runningWhenTold);
    EXPECT_FALSE(menu().v2rayCodeRunning);
    EXPECT_FALSE(menu().v2rayCoreRunning());
    EXPECT_EQ(calls(), (QStringList{"stopCore", "proxy restore [] []"}));
    EXPECT_EQ(messages_, QStringList());
}

// The panel's connect hears how its backup went, the tool's reason with a refusal.
TEST_F(TrayAppTest, ThePanelsBackupHearsTheToolsRefusal) {
    const QString reason = QStringLiteral("Gandry: the desktop's proxy settings are too large to be saved");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "saved");
        services_->refusals.clear();
        if (refused) services_->refusals[SystemProxyMode::backup] = reason;
        calls().clear();
        std::optional<SystemProxyResult> heard;
        RuntimeConnectSteps().backupProxyThen([&heard](const SystemProxyResult& backedUp) { heard = backedUp; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return heard.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(heard->succeeded, !refused);
        EXPECT_EQ(heard->reason, refused ? reason : QString());
        EXPECT_EQ(calls(), QStringList{"proxy backup [] []"});
    }
    services_->refusals.clear();
}

// ---- the core ended without the user asking ------------------------------------------------

// A start that fails its own checks after the port check stopped the core ends as a core that
// did not come up: nothing counts as running (the panel's connection included), the desktop is
// given back, the PAC server is not brought back after it, and one message says why and, when
// a running core had the desktop, that it is the user's again.
TEST_F(TrayAppTest, AStartThatFailsItsChecksGivesTheDesktopBack) {
    store(SettingsKey::localHttpPort, QStringLiteral("30807"));
    store(SettingsKey::localSockPort, QStringLiteral("30809"));
    QString first, second, broken;
    enum class Failure { portsTaken, profileGone, profileInvalid };
    using Done = std::function<void(bool)>;
    struct Case {
        const char* name;
        bool connectedFirst;
        Failure failure;
        std::function<void(Done)> road;
        QString reason;
    };
    const auto viaFinished = [this](std::function<void()> action) {
        return [this, action](Done done) {
            QObject::connect(&menu(), &MenuController::connectFinished, &menu(), done, Qt::SingleShotConnection);
            action();
        };
    };
    // What an Advanced save asks of the runtime after the settings are stored.
    const auto save = [this] { menu().restartCoreIfRunning(); };
    // The port check names the port, and so does the message.
    const QString busy = QStringLiteral("pac error - cannot listen on 0.0.0.0:30805: Address already in use");
    const QString taken = QStringLiteral("端口冲突: ") + busy;
    const std::vector<Case> cases = {
        {"the restart after a save, a port taken", true, Failure::portsTaken, viaFinished(save), taken},
        {"the restart after a save, the current profile saved invalid", true, Failure::profileInvalid,
         viaFinished(save), "启动失败"},
        {"a server picked while connected, a port taken", true, Failure::portsTaken,
         viaFinished([&] { menu().switchServer(second); }), taken},
        {"the panel's connect, a port taken", false, Failure::portsTaken,
         [this](Done done) { menu().connectWithCurrentServer(done); }, taken},
        // The mode roads check the ports as a connect does, before the core starts.
        {"the tray's PAC Mode, a port taken", false, Failure::portsTaken,
         viaFinished([this] { menu().switchPacMode(); }), taken},
        {"the settings screen's switch while connected, a port taken", true, Failure::portsTaken,
         [this](Done done) { menu().applyRunMode(SystemProxyMode::pac, done); }, taken},
        {"the panel's connect, the current profile invalid", false, Failure::profileInvalid,
         [this](Done done) { menu().connectWithCurrentServer(done); }, "启动失败"},
        // Last: it empties the list.
        {"the panel's connect, no profile", false, Failure::profileGone,
         [this](Done done) { menu().connectWithCurrentServer(done); }, "配置文件读取错误"},
    };
    // Only global and pac point the desktop at the core; in manual it was the user's throughout.
    for (const char* runMode : {"global", "pac", "manual"}) {
        V2rayServer::removeAllProfiles();
        first = addVmess(QStringLiteral("first"), 10001);
        second = addVmess(QStringLiteral("second"), 10002);
        broken = addInvalid(QStringLiteral("broken"));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", in " + runMode);
            store(SettingsKey::runMode, QString::fromLatin1(runMode));
            controller_ = std::make_unique<MenuController>();
            services_->portsFree = true;
            services_->portsBusy = busy;
            store(SettingsKey::v2rayCurrentServerName, first);
            if (c.connectedFirst) {
                ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
                menu().v2rayCodeRunning = true;
            }
            switch (c.failure) {
                case Failure::portsTaken:
                    services_->portsFree = false;
                    break;
                case Failure::profileGone:
                    // A name that loads nothing, and no valid profile to fall back on.
                    store(SettingsKey::v2rayCurrentServerName, QStringLiteral("config.gone"));
                    V2rayServer::removeAllProfiles();
                    break;
                case Failure::profileInvalid:
                    store(SettingsKey::v2rayCurrentServerName, broken);
                    break;
            }
            int ended = 0;
            QObject::connect(&menu(), &MenuController::coreEnded, &menu(), [&ended] { ++ended; });
            calls().clear();
            messages_.clear();
            std::optional<bool> outcome;
            c.road([&outcome](bool ok) { outcome = ok; });
            ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
            ASSERT_TRUE(outcome.has_value());
            EXPECT_FALSE(*outcome);
            EXPECT_FALSE(menu().v2rayCoreRunning());
            EXPECT_FALSE(menu().v2rayCodeRunning);
            EXPECT_EQ(ended, 1);
            const QString reason = c.reason;
            EXPECT_EQ(
                messages_,
                QStringList{c.connectedFirst && QByteArray(runMode) != "manual"
                                ? reason + "\nThe core has stopped and the desktop's proxy settings are your own again."
                                : reason});
            // The check stopped the core: nothing starts it again, nothing brings the PAC server
            // back, and the desktop is given back last.
            const qsizetype checked = calls().indexOf(QStringLiteral("verifyLocalPorts"));
            ASSERT_GE(checked, 0);
            EXPECT_EQ(calls().mid(checked + 1), QStringList{"proxy restore [] []"});
        }
    }
    services_->portsFree = true;
}

// A stop is a stop from the moment it is asked for: what reads whether the core runs while the
// stop's helper runs still hold (the settings screen's switch, a saved profile of the
// configuration window) finds it stopped, so nothing starts the core behind the stop.
TEST_F(TrayAppTest, AStopStaysAStopForWhatReadsItWhileItRuns) {
    V2rayServer::removeAllProfiles();
    store(SettingsKey::v2rayCurrentServerName, addVmess(QStringLiteral("only"), 10001));
    store(SettingsKey::runMode, QStringLiteral("global"));
    struct Arrival {
        const char* name;
        std::function<void()> arrive;
    };
    const std::vector<Arrival> arrivals = {
        // The switch applies the mode only to a running core: otherwise it is only remembered.
        {"the settings screen's switch", [this] { menu().applyRunModeIfRunning(SystemProxyMode::pac); }},
        // A save of the current profile restarts a running core with it.
        {"a configuration-window save of the current profile",
         [this] {
             if (menu().v2rayCoreRunning() || menu().connecting()) menu().restartCoreIfRunning();
         }},
    };
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(std::string("a held Stop, then ") + a.name);
        controller_ = std::make_unique<MenuController>();
        ASSERT_EQ(testsupport::startCoreAndWait(menu()), true);
        menu().v2rayCodeRunning = true;
        auto held = std::make_shared<HeldStep>();
        services_->duringCall = [held](const QString& call) {
            if (call == QLatin1String("stopCore")) held->hold();
        };
        calls().clear();
        ConnectController connection(std::make_shared<RuntimeConnectSteps>());
        connection.stop();
        ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(menu().v2rayCoreRunning());
        a.arrive();
        held->release();
        ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
        services_->duringCall = nullptr;
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_EQ(calls(), (QStringList{"stopCore", "proxy restore [] []"}));
        EXPECT_FALSE(menu().v2rayCoreRunning());
        EXPECT_FALSE(menu().v2rayCodeRunning);
    }
}

// A switch from manual first saves the user's own settings, then switches: two runs of the
// proxy tool in one step. A stop or a quit that comes during the first lets the second never
// start; a refused first run ends the switch with its reason, without a second run that would
// be refused again.
TEST_F(TrayAppTest, ASwitchFromManualStopsBetweenTheProxyToolsRuns) {
    const QStringList& atQuit = oneProfileAndAQuitRecorder();
    struct Arrival {
        const char* name;
        std::function<void(const std::shared_ptr<HeldStep>&)> arrive;
    };
    const std::vector<Arrival> arrivals = {
        {"the panel's Stop",
         [this](const std::shared_ptr<HeldStep>& held) {
             menu().v2rayCodeRunning = true;
             ConnectController connection(std::make_shared<RuntimeConnectSteps>());
             connection.stop();
             held->release();
             ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
         }},
        {"the quit",
         [this](const std::shared_ptr<HeldStep>& held) {
             std::thread releaser = releaseWhenAQuitWaits(held);
             AppDelegate delegate(menu());
             delegate.applicationWillTerminate();
             releaser.join();
             ASSERT_TRUE(testsupport::runQueuedCalls(&menu()));
         }},
    };
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(std::string("the backup held, then ") + a.name);
        controller_ = std::make_unique<MenuController>();
        menu().lastRunMode = QStringLiteral("manual");
        store(SettingsKey::runMode, QStringLiteral("manual"));
        auto held = std::make_shared<HeldStep>();
        services_->duringCall = [held](const QString& call) {
            if (call.startsWith(QLatin1String("proxy backup"))) held->hold();
        };
        calls().clear();
        messages_.clear();
        atQuit_.clear();
        menu().switchGlobalMode();
        ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
        ASSERT_NO_FATAL_FAILURE(a.arrive(held));
        services_->duringCall = nullptr;
        EXPECT_FALSE(held->heldTooLong());
        EXPECT_EQ(calls(), (QStringList{"verifyLocalPorts", "startCore", "proxy backup [] []", "stopCore",
                                        "proxy restore [] []"}));
        EXPECT_FALSE(menu().v2rayCoreRunning());
        EXPECT_EQ(messages_, QStringList());
        EXPECT_EQ(atQuit, QStringList());
    }

    SCOPED_TRACE("the backup refused");
    controller_ = std::make_unique<MenuController>();
    menu().lastRunMode = QStringLiteral("manual");
    const QString reason = QStringLiteral("Gandry: cannot read the desktop's proxy settings");
    services_->refusals[SystemProxyMode::backup] = reason;
    calls().clear();
    messages_.clear();
    std::optional<bool> outcome;
    menu().applyRunMode(SystemProxyMode::global, [&outcome](bool ok) { outcome = ok; });
    ASSERT_TRUE(testsupport::waitUntilSettled(menu()));
    services_->refusals.clear();
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_EQ(calls(),
              (QStringList{"verifyLocalPorts", "startCore", "proxy backup [] []", "stopCore", "proxy restore [] []"}));
    EXPECT_EQ(messages_, QStringList{reason});
    EXPECT_FALSE(menu().v2rayCoreRunning());
}

// The quit waits for the step the worker runs only so long: with a proxy tool run that does
// not end, the quit ends after its bound, runs nothing behind that run, and tells the user
// that the desktop was not given back.
TEST_F(TrayAppTest, AQuitWaitsForARunningStepOnlyWithinItsBound) {
    const QStringList& atQuit = oneProfileAndAQuitRecorder();
    MenuController::setQuitBoundMsForTesting(300);
    auto held = std::make_shared<HeldStep>();
    services_->duringCall = [held](const QString& call) {
        if (call.startsWith(QLatin1String("proxy global"))) held->hold();
    };
    calls().clear();
    menu().switchGlobalMode();
    ASSERT_TRUE(testsupport::waitUntil([&] { return held->reached(); }, std::chrono::seconds(30)));
    {
        AppDelegate delegate(menu());
        delegate.applicationWillTerminate();
    }
    // Nor does the controller's end, which follows as the program ends: the quit has given
    // up on the run, and nothing waits for it again.
    controller_.reset();
    EXPECT_FALSE(RuntimeWorker::waitIdle(std::chrono::milliseconds(0)));
    // The run still holds: the quit did not wait for it to end.
    EXPECT_FALSE(held->heldTooLong());
    const QStringList atTheQuit = services_->recorded();
    held->release();
    ASSERT_TRUE(RuntimeWorker::waitIdle(std::chrono::seconds(30)));
    services_->duringCall = nullptr;
    MenuController::setQuitBoundMsForTesting(std::nullopt);
    controller_ = std::make_unique<MenuController>();
    EXPECT_EQ(atTheQuit, (QStringList{"verifyLocalPorts", "startCore", "proxy global [30807] [30809]"}));
    ASSERT_EQ(atQuit.size(), 1);
    EXPECT_TRUE(atQuit.front().startsWith(
        QStringLiteral("The desktop's proxy settings could not be given back: a helper program was still running")))
        << atQuit.front().toStdString();
    ASSERT_TRUE(testsupport::runQueuedCalls(&menu()));
    EXPECT_EQ(calls(), atTheQuit);
}

}  // namespace
