#pragma once

#include <QString>
#include <QStringList>

// The login item of a desktop session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.zantor.mac.Launcher.desktop, that starts this program when
// the user signs in.
namespace Autostart {

// The login item's identifier, shared with the general preferences pane.
inline const QString kIdentifier = QStringLiteral("com.zantor.mac.Launcher");

QString entryPath();
bool isEnabled();

// Writes the entry (atomically, for the program that runs now) or removes it. False when the
// file could not be written or removed; the entry is then as it was.
bool setEnabled(bool enabled);

// The Exec value for `argv`: every argument quoted, with the characters that the Desktop
// Entry rules reserve inside quotes escaped, "%" doubled, then the value escaped as a
// string value (so a backslash in a path becomes four).
QString execLine(const QStringList& argv);

// The whole entry's text for `argv`.
QByteArray entryText(const QStringList& argv);

}  // namespace Autostart
