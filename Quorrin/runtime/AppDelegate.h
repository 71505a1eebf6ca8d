#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class MenuController;

// Start-up, re-open and quit of the tray application.
class AppDelegate {
public:
    explicit AppDelegate(MenuController& menu) : menu_(menu) {}
    ~AppDelegate() { *alive_ = false; }
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Puts the desktop's proxy settings back, writes the defaults, rewrites the agent file
    // and the PAC file, and stops any core left over from an earlier run.
    void applicationDidFinishLaunching();
    // The same steps, in the same order, run from the event loop once it runs, one step per
    // turn of the loop: the program answers (a second start's re-open, the tray) between
    // them. The steps that run helper programs run on the runtime's worker thread, and the
    // next step begins once they have ended. A quit that comes first waits for the step in
    // progress and runs the steps not yet run before its own.
    void launchInEventLoop();
    // Another start of the program while this one runs: shows the panel (made when there
    // is none), raises and activates it, whatever else is on screen: the panel is the way
    // into the account, and a second start the way back to it once it was closed. A panel
    // left on the loading screen after a failed sign-in signs in again. Always true.
    bool applicationShouldHandleReopen();
    // Stops the core, then gives the desktop its proxy settings back. Runs once; later
    // calls do nothing (the menu's quit and a session's signal may both end the program).
    void applicationWillTerminate();
    // What the quit says when a helper program still ran after the quit's wait for it.
    static inline const QString kStillRunningText = QStringLiteral(
        "The desktop's proxy settings could not be given back: a helper program was still running when "
        "Quorrin quit. The next start of Quorrin stops the core and gives them back.");

    // The settings every start relies on, written when absent; seeds a "default" profile
    // into an empty list.
    static void registerDefaultSettings();
    // The same with the installed core's version asked before (when it was), so that the
    // core's run need not be on this thread.
    static void registerDefaultSettings(const std::optional<QString>& coreVersion);

    // From now on a toast tells the user when their settings cannot be saved (or the
    // stored ones could not be read at start).
    static void toastWhenSettingsCannotBeSaved();

    // The login item: $XDG_CONFIG_HOME/autostart/com.zantor.mac.Launcher.desktop, the entry
    // the general preferences and the settings screen switch.
    static QString autostartEntryPath();
    // "v" + the version that the installed core reports ("v4.34.0"); "" when it tells none.
    static QString installedCoreVersion();

private:
    // Profiles loaded from storage per step of the start-up (a few milliseconds' work).
    static constexpr qsizetype kProfilesPerStep = 200;

    // A start-up step: with `async` (run from the event loop) its helper programs run on the
    // worker thread; it calls `ended` once it is done, and does not when a quit dropped it.
    using LaunchStep = std::function<void(bool async, std::function<void()> ended)>;

    std::deque<LaunchStep> launchSteps();
    void loadProfilesStep();
    void runNextLaunchStepLater();
    void runPendingLaunchSteps();

    MenuController& menu_;
    std::deque<LaunchStep> pendingLaunch_;
    // What the installed core said its version was, asked on the worker thread; handed on to
    // registerDefaultSettings.
    std::optional<QString> coreVersion_;
    bool terminated_ = false;
    // False once this is gone: what the event loop still holds for it does nothing then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
