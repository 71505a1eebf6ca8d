#pragma once

#include <functional>

// What the configuration window asks of the proxy runtime and the status menu. The
// application sets these once the menu exists; until then each one logs that it was asked
// and does nothing, so the window works alone (and tests record the calls).
struct EditorRuntime {
    // Rebuilds the status menu's server submenu from the stored profiles.
    std::function<void()> rebuildServerMenu;
    // Starts (or restarts) the core with the current profile; false when it did not start.
    std::function<bool()> startCoreWithCurrentServer;
    // Whether a core that the application started is running now.
    std::function<bool()> isCoreRunning;
    // Shows the preferences window at the advanced pane.
    std::function<void()> showAdvancedPreferences;
    // Turns the application back into a tray-only process (no task bar entry).
    std::function<void()> becomeTrayOnly;
};

// The hooks in use; every empty member falls back to its logging default.
const EditorRuntime& editorRuntime();
// Replaces the hooks; returns the ones that were set before.
EditorRuntime setEditorRuntime(EditorRuntime runtime);
