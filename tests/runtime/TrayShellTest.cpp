/*
 * Checks that triggering the tray menu's quit action ends the Qt event loop with exit code 0, with
 * a ten-second single-shot timer that turns a hang into a failure.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/shell/TrayShell.h"

#include <QApplication>
#include <QTimer>

namespace {

TEST(TrayShell, QuitItemEndsTheEventLoop) {
    MenuController controller;
    TrayShell shell(controller);
    shell.show();
    QAction* quit = shell.menu()->findChild<QAction*>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
    EXPECT_EQ(shell.trayIcon()->contextMenu(), shell.menu());
    EXPECT_FALSE(shell.trayIcon()->icon().isNull());

    // A watchdog bounds the wait should the item do nothing.
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    // Queued with a zero delay so that the trigger runs once exec() is processing events; a quit
    // asked for before the loop starts would have no effect.
    QTimer::singleShot(0, quit, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(watchdogFired);
}

}  // namespace
