// How long a core start takes until the core's SOCKS port accepts connections: through
// V2rayLaunch::startCore (the agent file, quorrin-agent's remove, unload and load, the
// supervisor), and the whole connect from the user's choice (the proxy backup, the port
// check, config.json, the core started twice, the switch of the desktop's proxy), against
// the system's core started directly with the same configuration. Each runs with no routing
// rules (0) and with the LAN and China preset, which loads the generated geo data (1). The
// tray's own items that start the core ("Turn v2ray-core On" and a mode item) are measured
// for the wait of an input meanwhile.
#include "BenchSupport.h"
#include "InputProbe.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/CoreConfigWriter.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "Quorrin/service/ConnectController.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

extern char** environ;

namespace {

using namespace std::chrono_literals;

quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool waitForPort(quint16 port) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!accepts(port)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The connect's steps after the backup, each at once on the calling (main) thread: the agent
// file, the port check, config.json for the current profile, the core started twice and the
// switch to global with the profile's ports.
bool connectHeldOnTheMainThread() {
    RuntimeServices& runtime = RuntimeServices::current();
    runtime.writeLaunchAgentPlist();
    if (!runtime.verifyLocalPorts(nullptr)) return false;
    const std::shared_ptr<V2rayItem> profile = MenuController::currentProfile();
    if (!profile || !profile->isValid) return false;
    writeCoreConfigFile(profile);
    if (!runtime.startCore().up || !runtime.startCore().up) return false;
    const UserDefaults& d = UserDefaults::standard();
    runtime.setSystemProxy(SystemProxyMode::global, d.string(keyText(SettingsKey::localHttpPort)).value_or(QString()),
                           d.string(keyText(SettingsKey::localSockPort)).value_or(QString()));
    return true;
}

// A private HOME with the resources folder laid out and a configuration written.
struct Setup {
    QTemporaryDir home;
    quint16 socks = freePort();
    quint16 http = freePort();

    explicit Setup(bool geoRules) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const QByteArray suffix = qstrcmp(name, "HOME") == 0 ? QByteArray() : QByteArray("/") + name;
            ::setenv(name, (home.path().toUtf8() + suffix).constData(), 1);
        }
        Paths::resetForTesting();
        ResourcesFolder::layOut();
        V2rayLaunch::writeLaunchAgentPlist();
        nlohmann::ordered_json config = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds",
             {{{"listen", "127.0.0.1"}, {"port", socks}, {"protocol", "socks"}, {"settings", {{"auth", "noauth"}}}},
              {{"listen", "127.0.0.1"},
               {"port", http},
               {"protocol", "http"},
               {"settings", nlohmann::ordered_json::object()}}}},
            {"outbounds",
             {{{"protocol", "freedom"}, {"tag", "direct"}, {"settings", nlohmann::ordered_json::object()}}}},
            {"routing", {{"domainStrategy", "AsIs"}, {"rules", nlohmann::ordered_json::array()}}},
        };
        if (geoRules) {
            config["routing"]["rules"] = {
                {{"type", "field"}, {"domain", {"localhost", "geosite:cn"}}, {"outboundTag", "direct"}},
                {{"type", "field"}, {"ip", {"geoip:private", "geoip:cn"}}, {"outboundTag", "direct"}},
            };
        }
        writeFileAtomically(Paths::coreConfigPath(), QByteArray::fromStdString(config.dump()), 0600);
    }
};

void BM_StartCoreUntilSocksAccepts(benchmark::State& state) {
    setLogSink([](LogChannel, const QString&) {});
    Setup setup(state.range(0) != 0);
    for (auto _ : state) {
        V2rayLaunch::startCore();
        if (!waitForPort(setup.socks)) state.SkipWithError("the core did not listen");
        state.PauseTiming();
        V2rayLaunch::stopCore();
        state.ResumeTiming();
    }
    state.SetLabel("startCore until SOCKS accepts | aim: core + 10 ms");
    setLogSink({});
}

void BM_BareCoreUntilSocksAccepts(benchmark::State& state) {
    Setup setup(state.range(0) != 0);
    const QByteArray core = QFile::encodeName(Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray"));
    const QByteArray config = QFile::encodeName(Paths::coreConfigPath());
    const QByteArray assets = QFile::encodeName(Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core"));
    ::setenv("V2RAY_LOCATION_ASSET", assets.constData(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>(core.constData()), const_cast<char*>("-config"),
                        const_cast<char*>(config.constData()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, core.constData(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the core");
            break;
        }
        if (!waitForPort(setup.socks)) state.SkipWithError("the core did not listen");
        state.PauseTiming();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        state.ResumeTiming();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("V2RAY_LOCATION_ASSET");
    state.SetLabel("startCore until SOCKS accepts: the bare core | aim: none (yardstick)");
}

// The settings of a connect: the private HOME's ports, the stored mode global, the routing
// preset, and the desktop's proxy settings in a file store there (one Wi-Fi service with no
// proxy), which Gandry switches as it would the desktop's.
void storeConnectSettings(const Setup& setup, bool geoRules) {
    const QString store = setup.home.path() + QStringLiteral("/ns.plist");
    const QVariantMap services{
        {QStringLiteral("wifi"),
         QVariantMap{{QStringLiteral("UserDefinedName"), QStringLiteral("Wi-Fi")},
                     {QStringLiteral("Interface"), QVariantMap{{QStringLiteral("Hardware"), QStringLiteral("Wi-Fi")}}},
                     {QStringLiteral("Proxies"), QVariantMap()}}}};
    writeFileAtomically(store, PropertyList::toXml(services), 0600);
    qputenv("QUORRIN_PROXY_STORE", "file:" + QFile::encodeName(store));
    UserDefaults::resetStandardForTesting();
    UserDefaults& d = UserDefaults::standard();
    d.setString(keyText(SettingsKey::localSockPort), QString::number(setup.socks));
    d.setString(keyText(SettingsKey::localHttpPort), QString::number(setup.http));
    d.setString(keyText(SettingsKey::localPacPort), QString::number(freePort()));
    d.setString(keyText(SettingsKey::routingRule), geoRules ? QStringLiteral("3") : QStringLiteral("0"));
    d.setString(keyText(SettingsKey::runMode), QStringLiteral("global"));
}

// The connect of the account panel once the backend has answered: the proxy backup, then
// the core start with the current profile and the stored run mode (global), on a profile
// imported from a share link, with Gandry on a file store in the private HOME. The connect
// runs as the panel runs it, with the main loop turning; an input probe served by the main
// loop tells how long an input waited meanwhile (the longest wait over every connect).
// `onMainThread`: the same steps run at once on the main thread, as every connect ran before
// its helper steps moved to the worker: the yardstick of the probe.
void choiceUntilSocksAccepts(benchmark::State& state, bool onMainThread) {
    setLogSink([](LogChannel, const QString&) {});
    const bool geoRules = state.range(0) != 0;
    Setup setup(geoRules);
    storeConnectSettings(setup, geoRules);
    MenuController menu;
    menu.importShareLinks(benchdata::shareLink(1));
    RuntimeConnectSteps steps;
    const std::unique_ptr<InputProbe> probe = InputProbe::echoOnMainLoop();
    bool firstRun = true;
    for (auto _ : state) {
        probe->start(std::exchange(firstRun, false));
        std::optional<bool> started;
        if (onMainThread) {
            // The probe's requests queue while the main thread is held; the loop below answers them.
            RuntimeServices::current().setSystemProxy(SystemProxyMode::backup, QString(), QString());
            started = connectHeldOnTheMainThread();
        } else {
            steps.backupProxyThen(
                [&](const SystemProxyResult&) { steps.startCoreThen([&](bool up) { started = up; }); });
        }
        const auto bound = std::chrono::steady_clock::now() + 60s;
        while (!started && std::chrono::steady_clock::now() < bound)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!started || !*started || !accepts(setup.socks)) state.SkipWithError("the core did not come up");
        state.PauseTiming();
        // The inputs that waited are answered before the probe stops.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        probe->stop();
        V2rayLaunch::stopCore();
        state.ResumeTiming();
    }
    addInputWaitCounters(state, probe->stop());
    V2rayServer::removeAllProfiles();
    UserDefaults::resetStandardForTesting();
    qunsetenv("QUORRIN_PROXY_STORE");
    state.SetLabel(onMainThread ? "the same steps held on the main thread | aim: none (yardstick of the input wait)"
                                : "the user's choice until SOCKS accepts | aim: 2 x the bare core + 100 ms; no input "
                                  "waits");
    setLogSink({});
}

// A tray item that starts the core, clicked with the core stopped, until the item's steps have
// ended and SOCKS accepts, while the probe measures how long an input waited for the main
// loop: "Turn v2ray-core On" (0) or "Global Mode" (1).
void BM_TrayItemUntilSocksAccepts(benchmark::State& state) {
    setLogSink([](LogChannel, const QString&) {});
    const bool modeItem = state.range(0) != 0;
    Setup setup(false);
    storeConnectSettings(setup, false);
    MenuController menu;
    menu.importShareLinks(benchdata::shareLink(1));
    const std::unique_ptr<InputProbe> probe = InputProbe::echoOnMainLoop();
    bool firstRun = true;
    for (auto _ : state) {
        probe->start(std::exchange(firstRun, false));
        if (modeItem)
            menu.switchGlobalMode();
        else
            menu.start();
        const auto bound = std::chrono::steady_clock::now() + 60s;
        while (menu.connecting() && std::chrono::steady_clock::now() < bound)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (menu.connecting() || !menu.v2rayCoreRunning() || !accepts(setup.socks))
            state.SkipWithError("the core did not come up");
        state.PauseTiming();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        probe->stop();
        menu.stopCore();
        state.ResumeTiming();
    }
    addInputWaitCounters(state, probe->stop());
    V2rayServer::removeAllProfiles();
    UserDefaults::resetStandardForTesting();
    qunsetenv("QUORRIN_PROXY_STORE");
    state.SetLabel(modeItem ? "Global Mode until SOCKS accepts | aim: no input waits"
                            : "Turn v2ray-core On until SOCKS accepts | aim: no input waits");
    setLogSink({});
}

void BM_ChoiceUntilSocksAccepts(benchmark::State& state) { choiceUntilSocksAccepts(state, false); }
void BM_ChoiceUntilSocksAcceptsOnTheMainThread(benchmark::State& state) { choiceUntilSocksAccepts(state, true); }

}  // namespace

BENCHMARK(BM_ChoiceUntilSocksAccepts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ChoiceUntilSocksAcceptsOnTheMainThread)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_TrayItemUntilSocksAccepts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_BareCoreUntilSocksAccepts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StartCoreUntilSocksAccepts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
