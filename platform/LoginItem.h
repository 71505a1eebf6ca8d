#pragma once

#include <QString>

// Starting at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop,
// that runs a program without arguments when the desktop session starts.
namespace LoginItem {

QString entryPath(const QString& identifier);

// Writes (atomically) or removes the entry. True when the entry is as asked afterwards; an
// empty `program` is refused.
bool setEnabled(const QString& identifier, bool enabled, const QString& program, const QString& name);

bool isEnabled(const QString& identifier);

// The Exec value that runs `program` without arguments: quoted when it holds a character
// that the Desktop Entry rules reserve, with the escapes of those rules.
QString execValue(const QString& program);

}  // namespace LoginItem
