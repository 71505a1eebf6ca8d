#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

class MenuController;

// The status icon in the desktop's tray and its menu. The menu mirrors the controller's
// state (the run-mode ticks, the server submenu) and hands every click to it.
class TrayShell : public QObject {
    Q_OBJECT

public:
    explicit TrayShell(MenuController& controller, QObject* parent = nullptr);

    void show();
    QMenu* menu() { return &menu_; }
    // The server submenu, with every server item in it.
    QMenu* serverMenu() {
        finishMirroring();
        return &serverMenu_;
    }
    QSystemTrayIcon* trayIcon() { return &icon_; }

private:
    QAction* addAction(const QString& title, const char* objectName, void (MenuController::*action)());
    void mirrorRunModes();
    // Server items added, removed or changed per turn of the event loop.
    static constexpr qsizetype kItemsPerTurn = 500;

    // The server items from the entry at `first` on; the items before it stay as they are.
    void mirrorServers(qsizetype first = 0);
    // At most `budget` items of what is left to mirror.
    void mirrorPart(qsizetype budget);
    void finishMirroring();
    QAction* addServerItem();
    void chooseServer(QAction* item);

    MenuController& controller_;
    QMenu menu_;
    QMenu serverMenu_;
    QSystemTrayIcon icon_;
    QAction* pacMode_ = nullptr;
    QAction* globalMode_ = nullptr;
    QAction* manualMode_ = nullptr;
    // The first entry still to mirror; -1 when the submenu mirrors every entry.
    qsizetype mirrorAt_ = -1;
    QTimer mirrorTimer_;
};
