#include "Quorrin/editor/EditorRuntime.h"

#include "platform/Log.h"

#include <QString>

namespace {

EditorRuntime& installed() {
    static EditorRuntime runtime;
    return runtime;
}

EditorRuntime withDefaults(EditorRuntime runtime) {
    if (!runtime.rebuildServerMenu) {
        runtime.rebuildServerMenu = [] { nslog(QStringLiteral("editor: no status menu to rebuild")); };
    }
    if (!runtime.startCoreWithCurrentServer) {
        runtime.startCoreWithCurrentServer = [] {
            nslog(QStringLiteral("editor: no runtime to start the core"));
            return false;
        };
    }
    if (!runtime.isCoreRunning) runtime.isCoreRunning = [] { return false; };
    if (!runtime.showAdvancedPreferences) {
        runtime.showAdvancedPreferences = [] { nslog(QStringLiteral("editor: no preferences window")); };
    }
    if (!runtime.becomeTrayOnly) {
        runtime.becomeTrayOnly = [] { nslog(QStringLiteral("editor: no process type to change")); };
    }
    return runtime;
}

}  // namespace

const EditorRuntime& editorRuntime() {
    static const bool filled = [] {
        installed() = withDefaults(installed());
        return true;
    }();
    (void)filled;
    return installed();
}

EditorRuntime setEditorRuntime(EditorRuntime runtime) {
    EditorRuntime previous = editorRuntime();
    installed() = withDefaults(std::move(runtime));
    return previous;
}
