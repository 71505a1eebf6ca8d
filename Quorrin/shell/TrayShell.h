#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class MenuController;

// The status icon in the desktop's tray and its menu. The menu mirrors the controller's
// state (the run-mode ticks, the server submenu) and hands every click to it.
class TrayShell : public QObject {
    Q_OBJECT

public:
    explicit TrayShell(MenuController& controller, QObject* parent = nullptr);

    void show();
    QMenu* menu() { return &menu_; }
    QMenu* serverMenu() { return &serverMenu_; }
    QSystemTrayIcon* trayIcon() { return &icon_; }

private:
    QAction* addAction(const QString& title, const char* objectName, void (MenuController::*action)());
    void mirrorRunModes();
    // The server items from the entry at `first` on; the items before it stay as they are.
    void mirrorServers(qsizetype first = 0);
    QAction* addServerItem();
    void chooseServer(QAction* item);

    MenuController& controller_;
    QMenu menu_;
    QMenu serverMenu_;
    QSystemTrayIcon icon_;
    QAction* pacMode_ = nullptr;
    QAction* globalMode_ = nullptr;
    QAction* manualMode_ = nullptr;
};
