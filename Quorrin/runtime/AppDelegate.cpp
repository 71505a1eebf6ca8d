#include "Quorrin/runtime/AppDelegate.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/RuntimeWorker.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/ShowToast.h"
#include "platform/Autostart.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

namespace {

UserDefaults& appDefaults() { return UserDefaults::standard(); }

bool absent(SettingsKey key) { return !appDefaults().string(keyText(key)).has_value(); }

}  // namespace

QString AppDelegate::autostartEntryPath() { return Autostart::entryPath(); }

QString AppDelegate::installedCoreVersion() {
    const QString core = Paths::bundleResourcesPath() + QStringLiteral("/v2ray-core/v2ray");
    // The first line reads "V2Ray 4.34.0 (user) ...".
    const QString output = runCommandOutput(core, {QStringLiteral("-version")}).value_or(QString());
    static const QRegularExpression version(QStringLiteral("^V2Ray (\\d+(?:\\.\\d+)+)"));
    const QRegularExpressionMatch match = version.match(output);
    return match.hasMatch() ? QStringLiteral("v") + match.captured(1) : QString();
}

void AppDelegate::registerDefaultSettings() { registerDefaultSettings(std::nullopt); }

void AppDelegate::registerDefaultSettings(const std::optional<QString>& coreVersion) {
    UserDefaults& d = appDefaults();
    if (absent(SettingsKey::v2rayCoreVersion)) {
        // The about pane shows this; it must name the core that actually runs.
        const QString version = coreVersion ? *coreVersion : installedCoreVersion();
        if (version.isEmpty())
            nslog(QStringLiteral("the installed core reports no version"));
        else
            d.setString(keyText(SettingsKey::v2rayCoreVersion), version);
    }
    if (absent(SettingsKey::autoCheckVersion)) d.setBool(keyText(SettingsKey::autoCheckVersion), true);
    if (absent(SettingsKey::autoUpdateServers)) d.setBool(keyText(SettingsKey::autoUpdateServers), true);
    if (absent(SettingsKey::autoSelectFastestServer)) d.setBool(keyText(SettingsKey::autoSelectFastestServer), false);
    // Whether the program starts with the session is whether the login item exists; the
    // preference box must say what will happen.
    d.setBool(keyText(SettingsKey::autoLaunch), QFile::exists(autostartEntryPath()));
    if (absent(SettingsKey::runMode)) d.setString(keyText(SettingsKey::runMode), QStringLiteral("pac"));
    if (absent(SettingsKey::gfwPacFileContent)) {
        const QString content = QString::fromUtf8(readRegularFile(V2rayLaunch::gfwListTextPath()).bytes);
        d.setString(keyText(SettingsKey::gfwPacFileContent), content);
    }
    // The list is loaded from storage first, so a user's stored profiles are never joined
    // by a fresh "default" one.
    if (V2rayServer::profiles().empty())
        V2rayServer::addProfile(QStringLiteral("default"), QString(), false, QString(), QString());
}

void AppDelegate::toastWhenSettingsCannotBeSaved() {
    UserDefaults& d = appDefaults();
    QObject::connect(&d, &UserDefaults::saveFailed, &d, [](const QString& message) { showToast(message, 6); });
}

void AppDelegate::loadProfilesStep() {
    if (V2rayServer::reloadProfilesInParts(kProfilesPerStep)) {
        nslog(QStringLiteral("loaded %1 profiles").arg(V2rayServer::profiles().size()));
        return;
    }
    // The rest in a step of its own: the loop turns between the parts.
    pendingLaunch_.push_front([this](bool, const std::function<void()>& ended) {
        loadProfilesStep();
        ended();
    });
}

std::deque<AppDelegate::LaunchStep> AppDelegate::launchSteps() {
    const auto here = [](std::function<void()> work) -> LaunchStep {
        return [work = std::move(work)](bool, const std::function<void()>& ended) {
            work();
            ended();
        };
    };
    // The helper programs' runs take up to several hundred milliseconds each, a write with
    // its wait for the disk up to a hundred: from the event loop they run on the worker
    // thread, as a connect's do.
    const auto aside = [this](std::function<void(RuntimeServices&)> work) -> LaunchStep {
        return [this, work = std::move(work)](bool async, std::function<void()> ended) {
            menu_.runStartUpStep(async, work, std::move(ended));
        };
    };
    return {
        here([] { RuntimeServices::current().ensureGandryOwnership(); }),
        // A quit that could not give the desktop its settings back left it on our ports: this
        // run tries again, and says so when it fails too.
        [this](bool async, std::function<void()> ended) {
            const auto restored = std::make_shared<SystemProxyResult>();
            menu_.runStartUpStep(
                async,
                [restored](RuntimeServices& runtime) {
                    *restored = runtime.setSystemProxy(SystemProxyMode::off, {}, {});
                },
                [restored, ended = std::move(ended)] {
                    if (!restored->succeeded)
                        SharedWindows::showPanelMessageBox(V2rayLaunch::notGivenBackMessage(QString(), *restored));
                    ended();
                });
        },
        // The stored list is loaded before the defaults look at it, a part per turn of the
        // loop: a long list takes longer than an input may wait.
        here([this] { loadProfilesStep(); }),
        // The core is run for its version only when none is stored (a first start).
        aside([this](RuntimeServices&) {
            if (absent(SettingsKey::v2rayCoreVersion)) coreVersion_ = installedCoreVersion();
        }),
        here([this] { registerDefaultSettings(std::exchange(coreVersion_, std::nullopt)); }),
        // A file written whole, with a wait for the disk.
        aside([](RuntimeServices& runtime) { runtime.writeLaunchAgentPlist(); }),
        aside([](RuntimeServices& runtime) { runtime.generatePacFile(true); }),
        [this](bool async, std::function<void()> ended) { menu_.stopCoreForStartUp(async, std::move(ended)); },
        here([this] {
            // A first start has just stored its run mode; the menu shows it from now on.
            menu_.tickStoredRunMode();
            menu_.rebuildServerMenu();
            menu_.startUpEnded();
        }),
    };
}

void AppDelegate::applicationDidFinishLaunching() {
    pendingLaunch_ = launchSteps();
    runPendingLaunchSteps();
}

void AppDelegate::launchInEventLoop() {
    pendingLaunch_ = launchSteps();
    menu_.holdActionsForStartUp();
    runNextLaunchStepLater();
}

void AppDelegate::runNextLaunchStepLater() {
    // A timer, not a posted call: the calls posted while posted calls run are run in the
    // same turn, and the loop would answer nothing until the last step.
    QTimer::singleShot(1, &menu_, [this, alive = alive_] {
        if (!*alive || pendingLaunch_.empty()) return;  // a quit ran them
        const LaunchStep step = std::move(pendingLaunch_.front());
        pendingLaunch_.pop_front();
        // A step whose helper run is on the worker thread ends in a later turn of the loop.
        step(true, [this, alive] {
            if (*alive && !pendingLaunch_.empty()) runNextLaunchStepLater();
        });
    });
}

void AppDelegate::runPendingLaunchSteps() {
    while (!pendingLaunch_.empty()) {
        const LaunchStep step = std::move(pendingLaunch_.front());
        pendingLaunch_.pop_front();
        step(false, [] {});
    }
}

bool AppDelegate::applicationShouldHandleReopen() {
    SharedWindows::reopenPanel();
    return true;
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    // A connect under way, or the start-up, goes no further; the helper run in progress ends
    // before the quit's own steps.
    if (!menu_.abandonConnect()) {
        // It still runs after the bound: the quit's steps would wait behind it for as long as
        // it takes, with the windows frozen. The program ends without them and says so; the
        // next start stops the core and gives the desktop back.
        SharedWindows::showQuitMessage(kStillRunningText);
        menu_.stopImportingShareLinks();
        appDefaults().synchronize();
        return;
    }
    // Start-up steps the event loop did not get to come first: the quit undoes them.
    runPendingLaunchSteps();
    // No global shortcut is bound on this desktop, so there is none to unregister.
    // The quit's own steps run on the runtime's worker too, after what it was running.
    menu_.stopCore();
    SystemProxyResult restored;
    const std::shared_ptr<RuntimeServices> runtime = RuntimeServices::currentShared();
    RuntimeWorker::runHere([&] { restored = runtime->setSystemProxy(SystemProxyMode::restore, {}, {}); });
    // Every program that follows the desktop's settings would be left on a proxy that is gone:
    // the user hears it before the program ends, and the next start tries again.
    if (!restored.succeeded) SharedWindows::showQuitMessage(V2rayLaunch::notGivenBackMessage(QString(), restored));
    // A paste still being read stops here; the links stored so far are written below.
    menu_.stopImportingShareLinks();
    appDefaults().synchronize();
}
