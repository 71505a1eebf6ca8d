#include "Quorrin/runtime/shell/WindowWiring.h"

#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/QrcodeWindowController.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"

#include <QPointer>

void installApplicationWindows(MenuController& menu) {
    SharedWindows::setConfigWindow({[] {
        // One configuration window for the whole run; closing it only hides it.
        static QPointer<ConfigWindowController> window;
        if (!window) {
            window = new ConfigWindowController();
            window->setAttribute(Qt::WA_DeleteOnClose, false);
        }
        window->show();
        window->raise();
        window->activateWindow();
    }});
    SharedWindows::setQrcodeWindow({[](const QString& uri) { QrcodeWindowController::showShared(uri); }});

    MenuController* const controller = &menu;
    setEditorRuntime({
        [controller] { controller->rebuildServerMenu(); },
        [controller] { return controller->startCoreWithCurrentServer(); },
        [controller] { return controller->v2rayCoreRunning(); },
        [] { SharedWindows::showPreferencePane(SharedWindows::kAdvancePaneIdentifier, QString()); },
        [] {},
        [] { regenerateAllConfig(); },
        {},  // the PAC file generator itself
        {},  // the runtime's own PAC server restart
        {},  // no software updater yet: logged
    });
}
