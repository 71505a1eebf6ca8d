#include "Quorrin/runtime/AppDelegate.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/QuitSignals.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/SingleInstance.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "Quorrin/shell/ToastWindowController.h"
#include "Quorrin/shell/TrayShell.h"
#include "Quorrin/shell/WindowWiring.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrin"));
    QApplication::setApplicationVersion(QStringLiteral(QUORRIN_VERSION));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a second start hands "re-open" to the first and ends. A start
    // that can do neither says why and fails.
    SingleInstance instance;
    switch (instance.claim()) {
        case SingleInstance::Claim::instance:
            break;
        case SingleInstance::Claim::handedOver:
            return 0;
        case SingleInstance::Claim::failed:
            return 1;
    }

    // Before anything reads the settings: a store that cannot be read or written is said.
    AppDelegate::toastWhenSettingsCannotBeSaved();

    // The core, the helper programs and the PAC files are run and read from the per-user
    // resources folder; bring it up to date before anything can start them.
    ResourcesFolder::layOut();
    // The quit must stop the core and give the desktop its settings back even when the
    // package is removed while the program runs: the helpers that do it are held now.
    for (const QString& helper :
         {Paths::bundleResourcesPath() + QStringLiteral("/Gandry"), V2rayLaunch::agentProgramPath()}) {
        if (!ProcessRunner::holdProgram(helper)) nslog(QStringLiteral("cannot hold the helper %1").arg(helper));
    }
    QuitSignals::install();
    installToastWindow();

    MenuController menu;
    installApplicationWindows(menu);
    TrayShell shell(menu);
    installPingSweep(shell, menu);
    AppDelegate delegate(menu);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &menu, [&delegate] {
        nslog(QStringLiteral("re-open requested"));
        delegate.applicationShouldHandleReopen();
    });

    // Losing the display ends the process from inside the event loop; the quit steps run
    // before that, so the desktop gets its settings back then too.
    QuitSignals::runBeforeDisplayLossExit([&delegate] {
        // No window can be shown without the display: what the quit has to say is logged.
        SharedWindows::setQuitMessage({});
        delegate.applicationWillTerminate();
    });
    const struct DisplayLossHookRemover {
        ~DisplayLossHookRemover() { QuitSignals::runBeforeDisplayLossExit({}); }
    } removeHookBeforeDelegate;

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
