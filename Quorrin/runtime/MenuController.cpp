#include "Quorrin/runtime/MenuController.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/LinkIdentity.h"
#include "Quorrin/profiles/Scanner.h"
#include "Quorrin/profiles/ShareUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/ConfigRegeneration.h"
#include "Quorrin/runtime/CoreConfigWriter.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/QuitSignals.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/RuntimeWorker.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>

namespace {

MenuController*& sharedInstance() {
    static MenuController* controller = nullptr;
    return controller;
}

UserDefaults& defaults() { return UserDefaults::standard(); }
RuntimeServices& services() { return RuntimeServices::current(); }

std::optional<QString> setting(SettingsKey key) { return defaults().string(keyText(key)); }

// What a connect or switch dropped before it ran tells its caller: nothing started.
std::function<void()> answerNotStarted(const std::function<void(bool)>& done) {
    return [done] {
        if (done) done(false);
    };
}

// Blanks and tabs, not line breaks: the pieces are already split at those.
bool isInlineSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimInlineSpace(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isInlineSpace(text.at(begin))) ++begin;
    while (end > begin && isInlineSpace(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

MenuController::MenuController(QObject* parent) : QObject(parent) {
    sharedInstance() = this;
    // The profile store asks for the submenu again whenever its list changes outside the menu.
    V2rayServer::setServerMenuRebuildHook([this] {
        if (!menuFollowedPaste_) rebuildServerMenu();
    });
    tickStoredRunMode();
    pasteTimer_.setSingleShot(true);
    pasteTimer_.setInterval(0);
    connect(&pasteTimer_, &QTimer::timeout, this, &MenuController::importPastedSlice);
    connect(&agentWatch_, &CoreAgentWatch::ended, this, &MenuController::coreAgentEnded);
}

MenuController::~MenuController() {
    // What a connect under way would still do here is dropped; its step may not outlive us.
    // Unless the quit already gave up on it: it has said so, and the program ends now rather
    // than after another bound.
    *stepsLive_ = false;
    unwatchCoreAgent();
    if (!workerGivenUp_) RuntimeWorker::waitIdle(std::chrono::milliseconds(connectStepBoundMs()));
    if (sharedInstance() == this) {
        sharedInstance() = nullptr;
        V2rayServer::setServerMenuRebuildHook({});
    }
}

MenuController* MenuController::shared() { return sharedInstance(); }

int MenuController::connectStepBoundMs() { return V2rayLaunch::coreUpBoundMs() + 5000; }

namespace {
std::optional<int>& quitBoundForTesting() {
    static std::optional<int> bound;
    return bound;
}
}  // namespace

int MenuController::quitBoundMs() { return quitBoundForTesting().value_or(connectStepBoundMs()); }

void MenuController::setQuitBoundMsForTesting(std::optional<int> bound) { quitBoundForTesting() = bound; }

void MenuController::awakeFromNib() {
    nslog(QStringLiteral("start menu"));
    // The panel is the way in on desktops without a tray.
    SharedWindows::showPanel();
}

std::shared_ptr<V2rayItem> MenuController::currentProfile() {
    if (const std::optional<QString> name = setting(SettingsKey::v2rayCurrentServerName)) {
        if (std::shared_ptr<V2rayItem> stored = V2rayItem::loadByName(*name)) return stored;
    }
    for (const auto& profile : V2rayServer::profiles()) {
        // Only the first valid profile is tried; when it no longer loads there is none.
        if (profile->isValid) return V2rayItem::loadByName(profile->name);
    }
    return nullptr;
}

void MenuController::startCoreSteps(bool async, bool wasRunning, Done done) {
    // The start removes whatever runs under the agent's label first.
    unwatchCoreAgent();
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    const auto started = std::make_shared<V2rayLaunch::CoreStartResult>();
    step(
        async, [runtime, started] { *started = runtime->startCore(); },
        [this, async, wasRunning, started, done = std::move(done)] {
            coreRunning_ = started->up;
            if (started->up) {
                watchCoreAgent(started->supervisor);
                return done(true);
            }
            // The start removed what it loaded; the desktop may still point at the core of an
            // earlier start.
            failRoad(async, started->reason, wasRunning, CoreLeft::down, done);
        });
}

QString MenuController::endedMessage(const QString& reason, bool pointedAtCore, const SystemProxyResult& restored) {
    if (!restored.succeeded) return V2rayLaunch::notGivenBackMessage(reason, restored);
    // The desktop pointed at a core that ran: the user hears that it is theirs again. In
    // manual it was theirs throughout.
    if (pointedAtCore) return reason + QLatin1Char('\n') + kGivenBackText;
    return reason;
}

void MenuController::failRoad(bool async, const QString& reason, bool wasRunning, CoreLeft core, Done done) {
    unwatchCoreAgent();
    // Whether the desktop pointed at the core when the road began: a road that fails has not
    // switched it since.
    const bool pointedAtCore = wasRunning && desktopOnCore_;
    coreRunning_ = false;
    v2rayCodeRunning = false;
    emit coreEnded();
    // The proxy tool puts back only what is ours.
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    const auto restored = std::make_shared<SystemProxyResult>();
    step(
        async,
        [runtime, restored, core] {
            if (core == CoreLeft::up) runtime->stopCore();
            *restored = runtime->setSystemProxy(SystemProxyMode::restore, {}, {});
        },
        [this, reason, pointedAtCore, restored, done = std::move(done)] {
            if (restored->succeeded) desktopOnCore_ = false;
            SharedWindows::showPanelMessageBox(endedMessage(reason, pointedAtCore, *restored));
            done(false);
        });
}

void MenuController::watchCoreAgent(pid_t supervisor) {
    switch (agentWatch_.watch(supervisor)) {
        case CoreAgentWatch::Armed::watching:
        case CoreAgentWatch::Armed::unwatched:
            return;
        case CoreAgentWatch::Armed::ended:
            break;
    }
    // Gone between the core's start and now: heard once the road under way has ended.
    coreAgentEnded();
}

void MenuController::unwatchCoreAgent() {
    agentWatch_.stop();
    ++agentUnwatches_;
}

void MenuController::coreAgentEnded() {
    // A road under way finishes first. One that stops or starts the core itself (a stop, a
    // switch, a restart) stopped the watch before its steps began, and what it leaves is its
    // own; otherwise the core it leaves running is the one that ended.
    const quint64 heard = agentUnwatches_;
    if (deferWhileConnecting([this, heard] {
            if (heard == agentUnwatches_) coreAgentEnded();
        }))
        return;
    if (!coreRunning_) return;
    nslog(QStringLiteral("quorrin-agent's supervisor ended while the core ran"));
    beginConnect();
    // The supervisor's sentinel ends the core with it; our PAC server still serves, and the
    // agent's record of the core's group is left for the stop to clear.
    failRoad(true, kAgentEndedText, true, CoreLeft::up, [this](bool) { endStop(); });
}

void MenuController::stopCore() {
    unwatchCoreAgent();
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    RuntimeWorker::runHere([&runtime] { runtime->stopCore(); });
    coreRunning_ = false;
}

void MenuController::startCoreWithCurrentServer(std::function<void(bool started)> done) {
    connectWithCurrentServer(std::move(done));
}

void MenuController::connectWithCurrentServer(std::function<void(bool started)> done) {
    // A restart asked for during a connect (a saved preference or profile) follows it.
    if (deferWhileConnecting([this, done] { connectWithCurrentServer(done); }, answerNotStarted(done))) return;
    beginConnect();
    // The port check stops the core first.
    unwatchCoreAgent();
    startWithCurrentServerSteps(true, coreRunning_, [this, done](bool started) { endConnect(started, done); });
}

void MenuController::startWithCurrentServerSteps(bool async, bool wasRunning, Done done) {
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    const auto portsFree = std::make_shared<bool>(false);
    const auto busy = std::make_shared<QString>();
    step(
        async,
        [runtime, portsFree, busy] {
            runtime->writeLaunchAgentPlist();
            nslog(QStringLiteral("start v2ray-core begin"));
            *portsFree = runtime->verifyLocalPorts(busy.get());
        },
        [this, async, wasRunning, portsFree, busy, done = std::move(done)] {
            // The port check stops the core and the PAC server before it tests the ports,
            // whatever it finds: from here on a check that fails leaves a desktop pointed at
            // ports nothing listens on, unless it is given back.
            coreRunning_ = false;
            if (!*portsFree)
                return failRoad(async, V2rayLaunch::portConflictMessage(*busy), wasRunning, CoreLeft::down, done);
            const std::shared_ptr<V2rayItem> profile = currentProfile();
            if (!profile) return failRoad(async, QStringLiteral("配置文件读取错误"), wasRunning, CoreLeft::down, done);
            if (!profile->isValid) return failRoad(async, QStringLiteral("启动失败"), wasRunning, CoreLeft::down, done);
            const SystemProxyMode mode =
                systemProxyModeFromName(setting(SettingsKey::runMode).value_or(QStringLiteral("manual")));
            // The file is written whole with a wait for the disk: a step of its own, which the
            // core start follows.
            const QByteArray configText = buildCoreConfig(*profile);
            step(
                async, [configText] { writeCoreConfigText(configText); },
                [this, async, wasRunning, mode, done] {
                    startCoreSteps(async, wasRunning, [this, async, wasRunning, mode, done](bool up) {
                        if (!up) return done(false);
                        nslog(QStringLiteral("start v2ray-core done."));
                        applyRunModeSteps(mode, async, wasRunning, done);
                    });
                });
        });
}

void MenuController::step(bool async, std::function<void()> work, std::function<void()> then) {
    if (!async) {
        // On the worker all the same, after what it runs: the runtime's steps never run on
        // two threads at once.
        RuntimeWorker::runHere(work);
        then();
        return;
    }
    // The rest goes on here once the step has ended, unless the steps were dropped meanwhile;
    // a step dropped before the worker came to it does not run at all.
    RuntimeWorker::post([work = std::move(work), then = std::move(then), live = stepsLive_]() mutable {
        if (!*live) return;
        work();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [then = std::move(then), live = std::move(live)] {
                if (*live) then();
            },
            Qt::QueuedConnection);
    });
}

void MenuController::runOffMainThread(std::function<void(RuntimeServices&)> work, std::function<void()> then) {
    if (deferWhileConnecting([this, work, then] { runOffMainThread(work, then); })) return;
    beginConnect();
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    step(
        true, [runtime, work = std::move(work)] { work(*runtime); },
        [this, then = std::move(then)] {
            // Not a connect of its own: it only holds back what comes after it.
            connecting_ = false;
            then();
            runWhatWaited();
        });
}

bool MenuController::deferWhileConnecting(std::function<void()> action, std::function<void()> dropped) {
    if (!connecting_ && !startingUp_) return false;
    afterConnect_.push_back({std::move(action), std::move(dropped)});
    return true;
}

void MenuController::dropStepsUnderWay() {
    *stepsLive_ = false;
    stepsLive_ = std::make_shared<std::atomic<bool>>(true);
    connecting_ = false;
    std::deque<Waiting> dropped;
    dropped.swap(afterConnect_);
    for (const Waiting& waiting : dropped)
        if (waiting.dropped) waiting.dropped();
}

void MenuController::stopAndRestore(std::function<void(const SystemProxyResult& restored)> done) {
    // The start-up's last step stops any core anyway; the stop still follows it, in order.
    if (startingUp_) {
        afterConnect_.push_back({[this, done] { stopAndRestore(done); }, {}});
        return;
    }
    // A switch still under way would otherwise go on after the stop: mark the core running
    // and point the desktop at it again.
    if (connecting_) dropStepsUnderWay();
    v2rayCodeRunning = false;
    stopAndRestoreStep(std::move(done));
}

void MenuController::endStop() {
    // Not a connect: it only held back what came after it.
    connecting_ = false;
    runWhatWaited();
}

void MenuController::restartCoreIfRunning() {
    // One restart waits at most: it takes the settings as they are when it begins, so saves
    // in a burst end in one restart after the last rather than one each.
    if (restartWaiting_) return;
    // Whether the core runs is known once what is under way has ended: a switch that brings
    // it up is followed by the restart, a stop is not.
    restartWaiting_ = deferWhileConnecting(
        [this] {
            restartWaiting_ = false;
            restartCoreIfRunning();
        },
        [this] { restartWaiting_ = false; });
    if (restartWaiting_) return;
    if (coreRunning_ && currentProfile()) connectWithCurrentServer({});
}

void MenuController::restartPacServer() {
    if (deferWhileConnecting([this] { restartPacServer(); })) return;
    // The PAC server runs only while the core does: its script sends the listed sites to
    // the core's port, which without the core may be another program's.
    if (!coreRunning_) return;
    runOffMainThread([](RuntimeServices& runtime) { runtime.restartPacServer(); }, [] {});
}

bool MenuController::generatePacFile() {
    if (!V2rayLaunch::writePacFile(true)) return false;
    const auto refreshed = std::make_shared<SystemProxyResult>();
    runOffMainThread([refreshed](RuntimeServices& runtime) { *refreshed = runtime.refreshDesktopPac(); },
                     [refreshed] {
                         // The desktop keeps the old script: the user hears why.
                         if (!refreshed->succeeded) SharedWindows::showPanelMessageBox(refreshed->reason);
                     });
    return true;
}

void MenuController::beginConnect() { connecting_ = true; }

void MenuController::endConnect(bool started, const Done& done) {
    connecting_ = false;
    emit connectFinished(started);
    if (done) done(started);
    runWhatWaited();
}

void MenuController::runWhatWaited() {
    // A click that came during the connect is answered now, as it would have been after a
    // connect that held the main thread.
    while (!connecting_ && !startingUp_ && !afterConnect_.empty()) {
        const std::function<void()> action = std::move(afterConnect_.front().run);
        afterConnect_.pop_front();
        action();
    }
}

void MenuController::runStartUpStep(bool async, std::function<void(RuntimeServices&)> work,
                                    std::function<void()> then) {
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    step(
        async, [runtime, work = std::move(work)] { work(*runtime); }, std::move(then));
}

void MenuController::stopCoreForStartUp(bool async, std::function<void()> then) {
    unwatchCoreAgent();
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    step(
        async, [runtime] { runtime->stopCore(); },
        [this, then = std::move(then)] {
            coreRunning_ = false;
            then();
        });
}

void MenuController::startUpEnded() {
    startingUp_ = false;
    runWhatWaited();
}

bool MenuController::abandonConnect() {
    // The quit stops the core itself, or leaves it to the next start.
    unwatchCoreAgent();
    *stepsLive_ = false;
    stepsLive_ = std::make_shared<std::atomic<bool>>(true);
    std::deque<Waiting> dropped;
    dropped.swap(afterConnect_);
    connecting_ = false;
    for (const Waiting& waiting : dropped)
        if (waiting.dropped) waiting.dropped();
    if (RuntimeWorker::waitIdle(std::chrono::milliseconds(quitBoundMs()))) return true;
    nslog(QStringLiteral("a connect step still runs; the quit goes on"));
    workerGivenUp_ = true;
    return false;
}

void MenuController::tickRunMode(SystemProxyMode mode) {
    globalOn_ = mode == SystemProxyMode::global;
    pacOn_ = mode == SystemProxyMode::pac;
    manualOn_ = mode == SystemProxyMode::manual;
    emit runModeTicksChanged();
}

void MenuController::applyRunModeIfRunning(SystemProxyMode mode) {
    if (deferWhileConnecting([this, mode] { applyRunModeIfRunning(mode); })) return;
    if (coreRunning_ || v2rayCodeRunning) return applyRunMode(mode);
    // A switch under way may have stored its own mode since: the latest choice is this one.
    defaults().setString(keyText(SettingsKey::runMode), systemProxyModeName(mode));
    tickRunMode(mode);
}

void MenuController::tickStoredRunMode() {
    tickRunMode(systemProxyModeFromName(setting(SettingsKey::runMode).value_or(QStringLiteral("manual"))));
}

void MenuController::applyRunMode(SystemProxyMode mode, std::function<void(bool applied)> done) {
    if (deferWhileConnecting([this, mode, done] { applyRunMode(mode, done); }, answerNotStarted(done))) return;
    // The choice shows at once; the switch itself follows once its helper runs have ended.
    defaults().setString(keyText(SettingsKey::runMode), systemProxyModeName(mode));
    tickRunMode(mode);
    const bool wasRunning = coreRunning_;
    beginConnect();
    // The core is started again.
    unwatchCoreAgent();
    Done finish = [this, done](bool applied) { endConnect(applied, done); };
    const std::shared_ptr<V2rayItem> profile = currentProfile();
    if (!profile || !profile->isValid) {
        showToast(QStringLiteral("Run mode ") + systemProxyModeName(mode) +
                  QStringLiteral(" stored: choose a server under Servers to start the core"));
        applyRunModeSteps(mode, true, wasRunning, std::move(finish));
        return;
    }
    // The ports are checked as for a connect: the core and its PAC server must be able to
    // listen on them before the desktop is pointed there. The check stops the core.
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    const auto portsFree = std::make_shared<bool>(false);
    const auto busy = std::make_shared<QString>();
    step(
        true, [runtime, portsFree, busy] { *portsFree = runtime->verifyLocalPorts(busy.get()); },
        [this, mode, wasRunning, profile, portsFree, busy, finish = std::move(finish)] {
            coreRunning_ = false;
            if (!*portsFree)
                return failRoad(true, V2rayLaunch::portConflictMessage(*busy), wasRunning, CoreLeft::down, finish);
            // The core reads config.json as it finds it: without this it would run whatever an
            // earlier start left there, or nothing at all when no server was ever started.
            const QByteArray configText = buildCoreConfig(*profile);
            step(
                true, [configText] { writeCoreConfigText(configText); },
                [this, mode, wasRunning, finish] { applyRunModeSteps(mode, true, wasRunning, finish); });
        });
}

void MenuController::applyRunModeSteps(SystemProxyMode mode, bool async, bool wasRunning, Done done) {
    defaults().setString(keyText(SettingsKey::runMode), systemProxyModeName(mode));
    tickRunMode(mode);

    const std::shared_ptr<V2rayItem> profile = currentProfile();
    QString socksPort;
    QString httpPort;
    const auto switchProxy = [this, async, wasRunning, mode, done](const QString& http, const QString& socks) {
        // The previous mode chosen from the menu was manual: the desktop holds the user's own
        // settings now, so they are saved before they are switched.
        const bool backup = lastRunMode == QLatin1String("manual");
        const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
        const auto switched = std::make_shared<SystemProxyResult>();
        step(
            async,
            [runtime, backup, mode, http, socks, switched, live = stepsLive_] {
                // Pointed at a PAC address that answers nothing, or that another program
                // answers, the desktop would go nowhere and nothing would say so: without our
                // server listening there with its file, the switch to pac fails.
                QString unready;
                if (mode == SystemProxyMode::pac && !runtime->pacFileReady(&unready)) {
                    *switched = {false, unready};
                    return;
                }
                if (backup) {
                    // Without the user's own settings saved there would be nothing to give
                    // back later, and the switch would only be refused again for the same reason.
                    *switched = runtime->setSystemProxy(SystemProxyMode::backup, {}, {});
                    if (!switched->succeeded) return;
                    // A stop or a quit asked for meanwhile: the switch goes no further.
                    if (!*live) return;
                }
                if (mode == SystemProxyMode::global)
                    *switched = runtime->setSystemProxy(mode, http, socks);
                else
                    *switched = runtime->setSystemProxy(mode, {}, {});
            },
            [this, async, wasRunning, mode, switched, done] {
                // Only global and pac point the desktop at the core. The other modes leave the
                // desktop to the user, so the core serves whatever was set up by hand; but the
                // user must hear that their own settings did not come back.
                const bool pointsAtCore = mode == SystemProxyMode::global || mode == SystemProxyMode::pac;
                if (switched->succeeded) {
                    desktopOnCore_ = pointsAtCore;
                    return done(true);
                }
                if (!pointsAtCore) {
                    SharedWindows::showPanelMessageBox(
                        QStringLiteral("The desktop's own proxy settings could not be given back: ") +
                        switched->reason);
                    return done(true);
                }
                // Refused: every application still goes direct, so this is a failed start, as
                // with a core that does not come up. The user gets the tool's own reason, the
                // core goes, and the tool gives back what it left of ours. A core the panel had
                // running (its mode switched from the panel's settings or the tray) goes too.
                failRoad(async, switched->reason, wasRunning, CoreLeft::up, done);
            });
    };
    if (profile && profile->isValid) {
        V2rayConfig config;
        config.importConfigJson(profile->json());
        socksPort = config.socksPort;
        httpPort = config.httpPort;
        startCoreSteps(async, wasRunning, [switchProxy, done, httpPort, socksPort](bool up) {
            if (!up) return done(false);
            switchProxy(httpPort, socksPort);
        });
        return;
    }
    if (mode == SystemProxyMode::manual) {
        // Manual needs no core: it gives the desktop the user's own settings back, which
        // matters most when it still points at ports nothing listens on any more.
        nslog(QStringLiteral("run mode manual without a valid server: the proxy settings only"));
        switchProxy(httpPort, socksPort);
        return;
    }
    nslog(QStringLiteral("run mode ") + systemProxyModeName(mode) +
          QStringLiteral(" stored; no valid server to start the core with"));
    // Stored, but nothing was started or switched.
    done(false);
}

void MenuController::stopAndRestoreStep(std::function<void(const SystemProxyResult&)> done) {
    // Stopped from the moment it is asked for: a click that reads it meanwhile (the settings
    // screen's switch, a saved profile) must not start the core again behind the stop.
    coreRunning_ = false;
    beginConnect();
    unwatchCoreAgent();
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    const auto restored = std::make_shared<SystemProxyResult>();
    step(
        true,
        [runtime, restored] {
            runtime->stopCore();
            *restored = runtime->setSystemProxy(SystemProxyMode::restore, {}, {});
        },
        [this, restored, done = std::move(done)] {
            if (restored->succeeded)
                desktopOnCore_ = false;
            else
                SharedWindows::showPanelMessageBox(V2rayLaunch::notGivenBackMessage(QString(), *restored));
            if (done) done(*restored);
            endStop();
        });
}

void MenuController::start() {
    if (deferWhileConnecting([this] { start(); })) return;
    if (defaults().boolean(keyText(SettingsKey::v2rayTurnOn))) {
        // The user's stop, as the panel's Stop is: the panel's connection ends with it, and the
        // main screen hears that it no longer runs.
        v2rayCodeRunning = false;
        emit coreEnded();
        stopAndRestoreStep({});
        return;
    }
    startCoreWithCurrentServer();
}

// The switch's backup looks at the mode chosen before, so the new one is remembered only
// once the switch has ended.
void MenuController::switchManualMode() {
    if (deferWhileConnecting([this] { switchManualMode(); })) return;
    applyRunMode(SystemProxyMode::manual, [this](bool) { lastRunMode = QStringLiteral("manual"); });
}

void MenuController::switchPacMode() {
    if (deferWhileConnecting([this] { switchPacMode(); })) return;
    applyRunMode(SystemProxyMode::pac, [this](bool) { lastRunMode = QStringLiteral("pac"); });
}

void MenuController::switchGlobalMode() {
    if (deferWhileConnecting([this] { switchGlobalMode(); })) return;
    applyRunMode(SystemProxyMode::global, [this](bool) { lastRunMode = QStringLiteral("global"); });
}

QString MenuController::serverTitle(const QString& speed, const QString& remark) {
    const QString s = speed.isEmpty() ? QStringLiteral("-1ms") : speed;
    const qsizetype n = s.size();
    qsizetype width = n;
    if (s.contains(u'.') || s.contains(u'1')) {
        // Digits other than "1" are about one and a half times as wide as "." and "1" in
        // the menu font; the blanks line the remarks up in a column.
        const qsizetype wide = n - (s.count(u'.') + s.count(u'1'));
        width = wide + wide / 2;
    }
    const qsizetype blanks = s.contains(QLatin1String("-1ms")) ? 9 : std::max<qsizetype>(0, 10 - width);
    return s + QString(blanks, u' ') + QChar(0x3000) + remark;
}

ServerMenuEntry MenuController::serverEntry(const V2rayItem& profile, const std::optional<QString>& currentName,
                                            bool single) {
    ServerMenuEntry entry;
    entry.title = serverTitle(profile.speed, shownOutsideText(profile.remark));
    entry.name = profile.name;
    entry.checked = (currentName && *currentName == profile.name) || single;
    return entry;
}

void MenuController::rebuildServerMenu() {
    entries_.clear();
    const std::optional<QString> currentName = setting(SettingsKey::v2rayCurrentServerName);
    const V2rayServer::ProfileList& profiles = V2rayServer::profiles();
    const bool single = profiles.size() == 1;
    for (const auto& profile : profiles) {
        if (profile->isValid) entries_.push_back(serverEntry(*profile, currentName, single));
    }
    if (entries_.empty()) entries_.push_back({QStringLiteral("no available servers."), QString(), false, false});
    entriesRevision_ = V2rayServer::revision();
    entriesListed_ = profiles.size();
    emit serverMenuChanged();
}

// The entries of the profiles appended to the list since the entries were made, added at
// their end. A paste calls it after each slice that added profiles, while nothing else has
// changed the list: building every entry again would take as long as a slice with a long
// list, and the tray would compare each of its items.
void MenuController::appendServerEntries() {
    const V2rayServer::ProfileList& profiles = V2rayServer::profiles();
    // From one profile to more the single profile's tick may go; the placeholder makes way.
    const bool placeholder = entries_.size() == 1 && entries_.front().name.isEmpty();
    if (entriesListed_ < 2 || placeholder) {
        rebuildServerMenu();
        return;
    }
    const std::optional<QString> currentName = setting(SettingsKey::v2rayCurrentServerName);
    const qsizetype first = static_cast<qsizetype>(entries_.size());
    for (std::size_t i = entriesListed_; i < profiles.size(); ++i) {
        if (profiles[i]->isValid) entries_.push_back(serverEntry(*profiles[i], currentName, false));
    }
    entriesRevision_ = V2rayServer::revision();
    entriesListed_ = profiles.size();
    if (static_cast<qsizetype>(entries_.size()) > first) emit serverEntriesAppended(first);
}

void MenuController::switchServer(const QString& profileName) {
    if (deferWhileConnecting([this, profileName] { switchServer(profileName); })) return;
    // The entry carries the name only; the profile is read back as stored now.
    const std::shared_ptr<V2rayItem> profile = profileName.isEmpty() ? nullptr : V2rayItem::loadByName(profileName);
    if (!profile) {
        nslog(QStringLiteral("switchServer err"));
        return;
    }
    if (!profile->isValid) {
        nslog(QStringLiteral("current server is invalid"));
        return;
    }
    defaults().setString(keyText(SettingsKey::v2rayCurrentServerName), profile->name);
    const bool wasRunning = coreRunning_;
    beginConnect();
    unwatchCoreAgent();
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    step(
        true, [runtime] { runtime->stopCore(); },
        [this, wasRunning] {
            coreRunning_ = false;
            startWithCurrentServerSteps(true, wasRunning, [this](bool started) {
                rebuildServerMenu();
                endConnect(started, {});
            });
        });
}

namespace {

// A slice of a paste: at most this many links converted and stored, this many lines read,
// or this long, between two turns of the event loop. A conversion takes 0.2 to 0.5 ms, more
// with a longer list and on a busy machine: the time bound keeps a slice short whatever a
// link costs. It holds only after the first few links of a slice, so that a short paste
// still lands at once.
constexpr int kPastedLinksPerSlice = 100;
constexpr int kPastedLinesPerSlice = 5000;
constexpr int kPastedLinksBeforeBudget = 20;
constexpr qint64 kPastedSliceBudgetMs = 15;

bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r'; }

}  // namespace

void MenuController::importShareLinks(const QString& text) {
    pastes_.push_back(text);
    // A paste that waits behind another is read after it, from the event loop.
    if (pastes_.size() == 1) {
        pastePos_ = 0;
        pasteAdded_ = false;
        importPastedSlice();
    }
}

void MenuController::stopImportingShareLinks() {
    pastes_.clear();
    pastePos_ = 0;
    knownFresh_ = false;
    knownLinks_.clear();
    pasteAdded_ = false;
    pasteSliced_ = false;
    pasteRefreshDue_ = false;
    pasteTimer_.stop();
}

void MenuController::importPastedSlice() {
    if (pastes_.empty()) return;
    // The links already stored, in a set, taken again only when the list changed otherwise
    // than by this import's own adds.
    if (!knownFresh_ || knownRevision_ != V2rayServer::revision()) {
        knownLinks_.clear();
        for (const auto& profile : V2rayServer::profiles())
            if (!profile->url.isEmpty()) knownLinks_.insert(profile->linkIdentity());
        knownFresh_ = true;
    }
    // Whether the menu shows the list as it stands: then it follows this slice's adds.
    const bool menuCurrent = entriesRevision_ == V2rayServer::revision();
    sliceAdded_ = false;
    const QString& text = pastes_.front();
    const qsizetype size = text.size();
    int converted = 0;
    QElapsedTimer budget;
    budget.start();
    for (int lines = 0; lines < kPastedLinesPerSlice && converted < kPastedLinksPerSlice && pastePos_ < size &&
                        (converted < kPastedLinksBeforeBudget || budget.elapsed() < kPastedSliceBudgetMs);
         ++lines) {
        // The pieces between line breaks (CR LF, CR or LF); empty ones are passed over.
        qsizetype end = pastePos_;
        while (end < size && !isLineBreak(text.at(end))) ++end;
        const QString piece = text.mid(pastePos_, end - pastePos_);
        pastePos_ = end;
        while (pastePos_ < size && isLineBreak(text.at(pastePos_))) ++pastePos_;
        if (piece.isEmpty()) continue;
        if (importPastedLink(trimInlineSpace(piece))) ++converted;
    }
    knownRevision_ = V2rayServer::revision();
    if (sliceAdded_ && menuCurrent) appendServerEntries();
    if (pastePos_ < size) {
        pasteSliced_ = true;
        pasteTimer_.start();
        return;
    }
    // One refresh of the configuration window's table for the whole paste (and of the menu,
    // when it could not follow); after a long one in a turn of its own, as with a list that
    // long it takes about as long as a slice.
    if (pasteAdded_ && pasteSliced_ && !pasteRefreshDue_) {
        pasteRefreshDue_ = true;
        pasteTimer_.start();
        return;
    }
    if (pasteAdded_) refreshViewsAfterPaste();
    pastes_.pop_front();
    pastePos_ = 0;
    pasteAdded_ = false;
    pasteSliced_ = false;
    pasteRefreshDue_ = false;
    if (!pastes_.empty()) pasteTimer_.start();
}

void MenuController::refreshViewsAfterPaste() {
    if (entriesRevision_ != V2rayServer::revision()) {
        V2rayServer::refreshViews();
        return;
    }
    // The menu already lists every profile of the paste: only the table is shown again.
    menuFollowedPaste_ = true;
    V2rayServer::refreshViews();
    menuFollowedPaste_ = false;
}

// True when the link was converted (whether or not it became a profile).
bool MenuController::importPastedLink(const QString& link) {
    if (link.isEmpty()) return false;
    const bool vmess = link.startsWith(QLatin1String("vmess://"));
    const bool ss = link.startsWith(QLatin1String("ss://"));
    const bool ssr = link.startsWith(QLatin1String("ssr://"));
    if (!vmess && !ss && !ssr) return false;
    const QString identity = LinkIdentity::of(link);
    if (knownLinks_.contains(identity)) return false;

    ImportUri imported;
    if (vmess)
        imported.convertVmessLink(link);
    else if (ss)
        imported.convertSsLink(link);
    else
        imported.convertSsrLink(link);
    if (!imported.isValid) return true;

    V2rayServer::addProfile(imported.remark, imported.json, true, imported.uri, QString());
    knownLinks_.insert(identity);
    pasteAdded_ = true;
    sliceAdded_ = true;
    return true;
}

void MenuController::ImportFromPasteboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) importShareLinks(text);
}

void MenuController::scanQrcode() {
    const QString link = Scanner::scanScreensForLink();
    if (!link.isEmpty()) importShareLinks(link);
}

void MenuController::generateQrcode() {
    const std::shared_ptr<V2rayItem> profile = currentProfile();
    if (!profile) {
        nslog(QStringLiteral("v2ray config not found"));
        return;
    }
    ShareUri share;
    share.buildLink(*profile);
    if (!share.error.isEmpty()) return;
    SharedWindows::showShareQrcode(share.uri);
}

QString MenuController::exportCommand() {
    QString port = setting(SettingsKey::localHttpPort).value_or(QString());
    // The port the core really listens on when the setting is not there.
    if (port.isEmpty()) port = QStringLiteral("10807");
    // Without no_proxy, curl, apt and the like would send a local development server's
    // requests through the remote server too; the desktop's ignore-hosts keep the same
    // hosts local.
    return QStringLiteral("export http_proxy=http://127.0.0.1:") + port +
           QStringLiteral(";export https_proxy=http://127.0.0.1:") + port +
           QStringLiteral(";export no_proxy=localhost,127.0.0.1,::1;");
}

void MenuController::copyExportCommand() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(exportCommand());
}

void MenuController::openConfig() { SharedWindows::showConfigWindow(); }

void MenuController::openLogs() { services().openCoreLog(); }

void MenuController::openPreferenceGeneral() {
    SharedWindows::showPreferencePane(SharedWindows::kAdvancePaneIdentifier, QStringLiteral("高级设置"));
}

void MenuController::viewConfig() {
    const QString path = V2rayLaunch::coreConfigPath();
    if (!QFileInfo::exists(path)) {
        showToast(QStringLiteral("No config.json yet: it is written when a server is started"));
        return;
    }
    // A local file: the file server never hands out config.json, it holds the credentials.
    openOrToast(QUrl::fromLocalFile(path), QStringLiteral("No application here opens config.json: ") + path);
}

void MenuController::goHelp() {
    openOrToast(QUrl(kHelpPageUrl), QStringLiteral("No web browser here opens the help page: ") + kHelpPageUrl);
}

void MenuController::checkForUpdate() {
    if (!SharedWindows::checkForUpdates()) showToast(QStringLiteral("This build does not check for updates"));
}

void MenuController::pingSpeed() { SharedWindows::startPingSweep(); }

void MenuController::quitClicked() { QuitSignals::requestQuit(); }

void regenerateAllConfig() {
    nslog(QStringLiteral("regenerateAllConfig."));
    // A slice at a time from the event loop: a long list built in one go held the main
    // thread for seconds. A save meanwhile begins again with its settings, and one restart
    // follows the last.
    ConfigRegeneration::start([] {
        MenuController* menu = MenuController::shared();
        // After the last profile is stored: the core starts with the current profile's new
        // configuration. Saving a preference while disconnected must not connect. The
        // restart is a step of the runtime's queue: it follows a switch under way.
        if (menu) menu->restartCoreIfRunning();
        // The table, and the menu, where a profile that no longer builds drops out.
        V2rayServer::refreshViews();
    });
}
