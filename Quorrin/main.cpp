#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/shell/TrayShell.h"

#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrin"));
    QApplication::setApplicationVersion(QStringLiteral(QUORRIN_VERSION));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // The core, the helper programs and the PAC files are run and read from the per-user
    // resources folder; bring it up to date before anything can start them.
    ResourcesFolder::layOut();

    TrayShell shell;
    shell.show();

    const int status = QApplication::exec();
    UserDefaults::standard().synchronize();
    return status;
}
