#include "Quorrin/runtime/shell/TrayShell.h"

#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrin"));
    QApplication::setApplicationVersion(QStringLiteral(QUORRIN_VERSION));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    TrayShell shell;
    shell.show();

    const int status = QApplication::exec();
    UserDefaults::standard().synchronize();
    return status;
}
