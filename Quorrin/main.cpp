#include "Quorrin/runtime/AppDelegate.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/QuitSignals.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/SingleInstance.h"
#include "Quorrin/runtime/shell/ToastWindowController.h"
#include "Quorrin/runtime/shell/TrayShell.h"
#include "Quorrin/runtime/shell/WindowWiring.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrin"));
    QApplication::setApplicationVersion(QStringLiteral(QUORRIN_VERSION));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a second start hands "re-open" to the first and ends.
    SingleInstance instance;
    if (!instance.claim()) return 0;

    // The core, the helper programs and the PAC files are run and read from the per-user
    // resources folder; bring it up to date before anything can start them.
    ResourcesFolder::layOut();
    QuitSignals::install();
    installToastWindow();

    MenuController menu;
    installApplicationWindows(menu);
    TrayShell shell(menu);
    installPingSweep(shell, menu);
    AppDelegate delegate(menu);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &menu, [&delegate] {
        nslog(QStringLiteral("re-open requested"));
        // Only real windows count: a toast or an open menu does not make the panel reachable.
        bool visible = false;
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = window->windowType();
            visible = visible || (window->isVisible() && (type == Qt::Window || type == Qt::Dialog));
        }
        delegate.applicationShouldHandleReopen(visible);
    });

    menu.awakeFromNib();
    shell.show();
    // The start-up steps run from the event loop, in their order, so the program answers
    // while they run; a quit before they are done runs the rest first.
    delegate.launchInEventLoop();

    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    UserDefaults::standard().synchronize();
    return status;
}
