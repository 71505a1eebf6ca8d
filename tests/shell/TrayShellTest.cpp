#include "support/TestEnvironment.h"

#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/shell/TrayShell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

namespace {

// A window that only hides when asked to close, as the account panel does.
class HidesOnClose : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        hide();
    }
};

// Triggers the tray's Quit and runs the event loop until it ends; a watchdog bounds the
// wait should the item do nothing. The loop's exit status, or -1 when the watchdog ended it.
int runUntilQuit(TrayShell& shell) {
    QAction* quit = shell.menu()->findChild<QAction*>(QStringLiteral("quitAction"));
    if (!quit) return -2;
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    QTimer::singleShot(0, quit, &QAction::trigger);
    const int status = QApplication::exec();
    return watchdogFired ? -1 : status;
}

TEST(TrayShell, QuitItemEndsTheEventLoop) {
    MenuController controller;
    TrayShell shell(controller);
    shell.show();
    QAction* quit = shell.menu()->findChild<QAction*>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
    EXPECT_EQ(shell.trayIcon()->contextMenu(), shell.menu());
    EXPECT_FALSE(shell.trayIcon()->icon().isNull());
    EXPECT_EQ(runUntilQuit(shell), 0);
}

// The first Quit ends the program even while windows that refuse to close are open. (Asked
// to close them all, the application stops at the first refusal; any other window still on
// screen then cancels the quit.)
TEST(TrayShell, QuitIsNotVetoedByWindowsThatOnlyHide) {
    MenuController controller;
    TrayShell shell(controller);
    HidesOnClose panel, other;
    panel.show();
    other.show();
    EXPECT_EQ(runUntilQuit(shell), 0);
}

}  // namespace
