#include "Quorrin/shell/WindowWiring.h"

#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/PreferencesWindow.h"
#include "Quorrin/editor/QrcodeWindowController.h"
#include "Quorrin/panel/IcmpServerPinger.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/PingSpeed.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/shell/TrayShell.h"

#include "platform/Log.h"

#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

// How long the quit's message stays when nobody answers it.
constexpr int kQuitMessageMs = 15000;

// One configuration window for the whole run, made on first use; closing it only hides it.
QPointer<ConfigWindowController>& configWindow() {
    static QPointer<ConfigWindowController> window;
    return window;
}

// Makes the panel when there is none yet, shows it (centred when it was not on screen),
// raises and activates it.
void showPanelWindow() {
    nslog(QStringLiteral("show account panel"));
    PannelWindowController::shared().bringForward();
}

}  // namespace

EditorRuntime applicationEditorRuntime(MenuController& menu) {
    MenuController* const controller = &menu;
    return {
        [controller] { controller->rebuildServerMenu(); },
        // A save during a switch or a connect is decided once that has ended: the core is
        // restarted when it runs then, never started again after a switch that failed.
        [controller] { controller->restartCoreIfRunning(); },
        [controller] { return controller->v2rayCoreRunning() || controller->connecting(); },
        [] { SharedWindows::showPreferencePane(SharedWindows::kAdvancePaneIdentifier, QString()); },
        [] {},  // nothing to do on Linux: an application has no process type to switch to tray-only
        [] { regenerateAllConfig(); },
        // The PAC file is written here; the desktop's refresh and the server's restart are
        // steps of the runtime's queue, after the core start or switch under way.
        [controller] { return controller->generatePacFile(); },
        [controller] { controller->restartPacServer(); },
        {},  // no software updater yet: logged
    };
}

void installApplicationWindows(MenuController& menu) {
    SharedWindows::setConfigWindow({[] {
        QPointer<ConfigWindowController>& window = configWindow();
        if (!window) {
            window = new ConfigWindowController();
            window->setAttribute(Qt::WA_DeleteOnClose, false);
        }
        window->show();
        window->raise();
        window->activateWindow();
    }});
    ServerPinger::install(std::make_shared<IcmpServerPinger>());
    SharedWindows::setPanel({
        [] { showPanelWindow(); },
        [](const QString& message) { PannelWindowController::shared().showMessageBox(message); },
    });
    SharedWindows::setPanelReopen([] {
        showPanelWindow();
        if (LoadingViewController* loading = PannelWindowController::shared().loadingView())
            loading->retryFailedSignIn();
    });
    // At quit: a message box that closes itself after a while, so that a quit nobody
    // watches (the session ending) still ends.
    SharedWindows::setQuitMessage([](const QString& message) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorrin"), message, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("quitMessage"));
        QTimer::singleShot(kQuitMessageMs, &box, [&box] { box.done(QMessageBox::Ok); });
        box.exec();
    });
    SharedWindows::setQrcodeWindow({[](const QString& uri) { QrcodeWindowController::showShared(uri); }});
    SharedWindows::setPreferencesWindow({[](const QString& identifier, const QString& title) {
        PreferencesWindow& window = preferencePanesWindow();
        if (!window.showPane(identifier)) return;
        if (!title.isEmpty()) window.setWindowTitle(title);
        window.show();
        window.raise();
        window.activateWindow();
    }});

    setEditorRuntime(applicationEditorRuntime(menu));
}

void installPingSweep(TrayShell& shell, MenuController& menu) {
    const auto pingItem = [&shell]() -> QAction* {
        for (QAction* action : shell.menu()->actions()) {
            if (action->data().toInt() == 1) return action;
        }
        return nullptr;
    };
    MenuController* const controller = &menu;
    PingSpeed::setMenuHooks({
        [pingItem]() -> std::optional<QString> {
            if (QAction* item = pingItem()) return item->text();
            return std::nullopt;
        },
        [pingItem](const QString& title) {
            if (QAction* item = pingItem()) item->setText(title);
        },
        [controller] { controller->rebuildServerMenu(); },
        [] {
            if (ConfigWindowController* window = configWindow()) window->reloadTable();
        },
    });
    SharedWindows::setPingSweep([] { PingSpeed::pingSpeed(); });
}
