#include "Quorrin/runtime/shell/TrayShell.h"

#include <QApplication>
#include <QIcon>

// The images are compiled into this static library; register them before first use.
static void initResources() { Q_INIT_RESOURCE(quorrin); }

TrayShell::TrayShell(QObject* parent) : QObject(parent) {
    initResources();
    icon_.setIcon(QIcon(QStringLiteral(":/images/tray.svg")));
    icon_.setToolTip(QStringLiteral("Quorrin"));
    QAction* quit = menu_.addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    icon_.setContextMenu(&menu_);
}

void TrayShell::show() { icon_.show(); }
