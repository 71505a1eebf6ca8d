#pragma once

#include <functional>

// What the configuration window and the preference panes ask of the proxy runtime and the
// status menu. The application sets these once the menu exists; until then each one does
// what the runtime alone can do, or logs that it was asked, so the windows work alone (and
// tests record the calls).
struct EditorRuntime {
    // Rebuilds the status menu's server submenu from the stored profiles.
    std::function<void()> rebuildServerMenu;
    // Starts (or restarts) the core with the current profile. The start ends later: the
    // runtime tells the user itself when it fails. The application's restarts the core only
    // when it still runs once the switch or connect under way has ended.
    std::function<void()> startCoreWithCurrentServer;
    // Whether a core that the application started is running now, or may be once the switch
    // or connect under way has ended.
    std::function<bool()> isCoreRunning;
    // Shows the preferences window at the advanced pane.
    std::function<void()> showAdvancedPreferences;
    // Turns the application back into a tray-only process (no task bar entry).
    std::function<void()> becomeTrayOnly;
    // Rebuilds every valid profile's configuration from the present settings and restarts
    // the core with the current profile. Nothing but a log line until the menu sets it.
    std::function<void()> regenerateAllConfig;
    // Writes the PAC file again; false when nothing was written. By default the PAC file
    // generator itself.
    std::function<bool()> generatePacFile;
    // Replaces the local PAC and file server by one on the stored PAC port. By default the
    // runtime's own restart.
    std::function<void()> restartPacServer;
    // Checks for a newer version on request (informs and offers the download page).
    std::function<void()> checkForUpdates;
};

// The hooks in use; every empty member falls back to its logging default.
const EditorRuntime& editorRuntime();
// Replaces the hooks; returns the ones that were set before.
EditorRuntime setEditorRuntime(EditorRuntime runtime);
