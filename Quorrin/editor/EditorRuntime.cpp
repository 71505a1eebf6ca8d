/*
 * Keeps one process-wide set of hooks through which the editor windows reach the runtime and the
 * status menu. Reads and replacements both go through the same static object, and withDefaults()
 * fills the empty members before a set is used. The reference from editorRuntime() therefore shows
 * later replacements too, while setEditorRuntime() hands back a copy that can be set again to
 * restore the earlier hooks.
 */
#include "Quorrin/editor/EditorRuntime.h"

#include "Quorrin/editor/PreferencePane.h"
#include "Quorrin/editor/PreferencesWindow.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/PacServer.h"
#include "platform/Log.h"

#include <QString>

namespace {

EditorRuntime& installed() {
    static EditorRuntime runtime;
    return runtime;
}

// Fills only the empty members, so a caller may set just a few hooks and every one can still be
// called without a check.
EditorRuntime withDefaults(EditorRuntime runtime) {
    if (!runtime.rebuildServerMenu) {
        runtime.rebuildServerMenu = [] { nslog(QStringLiteral("editor: no status menu to rebuild")); };
    }
    if (!runtime.startCoreWithCurrentServer) {
        runtime.startCoreWithCurrentServer = [] { nslog(QStringLiteral("editor: no runtime to start the core")); };
    }
    // False makes the advanced pane write the PAC file itself on a save.
    if (!runtime.isCoreRunning) runtime.isCoreRunning = [] { return false; };
    if (!runtime.showAdvancedPreferences) {
        runtime.showAdvancedPreferences = [] {
            preferencePanesWindow().showPane(PreferencePane::advancePaneIdentifier);
        };
    }
    if (!runtime.becomeTrayOnly) {
        runtime.becomeTrayOnly = [] { nslog(QStringLiteral("editor: no process type to change")); };
    }
    if (!runtime.regenerateAllConfig) {
        runtime.regenerateAllConfig = [] { nslog(QStringLiteral("editor: no runtime to regenerate the profiles")); };
    }
    if (!runtime.generatePacFile) runtime.generatePacFile = [] { return V2rayLaunch::GeneratePACFile(true); };
    if (!runtime.restartPacServer) runtime.restartPacServer = [] { V2rayLaunch::startPacServer(); };
    if (!runtime.checkForUpdates) {
        runtime.checkForUpdates = [] { nslog(QStringLiteral("editor: no software updater")); };
    }
    return runtime;
}

}  // namespace

const EditorRuntime& editorRuntime() {
    // The static's initializer runs once, on the first call, so later calls skip the fill.
    static const bool filled = [] {
        installed() = withDefaults(installed());
        return true;
    }();
    (void)filled;
    return installed();
}

EditorRuntime setEditorRuntime(EditorRuntime runtime) {
    // The copy must be taken before the assignment below overwrites the shared object.
    EditorRuntime previous = editorRuntime();
    installed() = withDefaults(std::move(runtime));
    return previous;
}
