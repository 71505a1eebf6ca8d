#pragma once

#include <QString>

// This program's login item: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/com.zantor.mac.Launcher.desktop, written by LoginItem, that
// starts the program that runs now when the user signs in.
namespace Autostart {

// The login item's identifier, shared with the general preferences pane.
inline const QString kIdentifier = QStringLiteral("com.zantor.mac.Launcher");

QString entryPath();
bool isEnabled();

// Writes the entry for the program that runs now, or removes it. False when the file could
// not be written or removed; the entry is then as it was.
bool setEnabled(bool enabled);

}  // namespace Autostart
