#include "Quorrin/runtime/shell/WindowWiring.h"

#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/QrcodeWindowController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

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
    SharedWindows::setPanel({
        [] {
            PannelWindowController& panel = PannelWindowController::shared();
            panel.ensureWindowLoaded();
            if (!panel.isVisible()) {
                if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                    QRect frame = panel.frameGeometry();
                    frame.moveCenter(screen->availableGeometry().center());
                    panel.move(frame.topLeft());
                }
            }
            panel.show();
            panel.raise();
            panel.activateWindow();
        },
        [](const QString& message) { PannelWindowController::shared().showMessageBox(message); },
    });
    SharedWindows::setQrcodeWindow({[](const QString& uri) { QrcodeWindowController::showShared(uri); }});

    MenuController* const controller = &menu;
    setEditorRuntime({
        [controller] { controller->rebuildServerMenu(); },
        [controller] { return controller->startCoreWithCurrentServer(); },
        [controller] { return controller->v2rayCoreRunning(); },
        [] { SharedWindows::showPreferencePane(SharedWindows::kAdvancePaneIdentifier, QString()); },
        [] {},
    });
}
