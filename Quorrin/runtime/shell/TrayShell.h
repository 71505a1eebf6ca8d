#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

// The status icon in the desktop's tray and its menu.
class TrayShell : public QObject {
    Q_OBJECT

public:
    explicit TrayShell(QObject* parent = nullptr);

    void show();
    QMenu* menu() { return &menu_; }
    QSystemTrayIcon* trayIcon() { return &icon_; }

private:
    QMenu menu_;
    QSystemTrayIcon icon_;
};
