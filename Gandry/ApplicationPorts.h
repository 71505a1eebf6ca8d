#pragma once

#include <QString>

// The local ports the application's core listens on, as the application's user defaults
// hold them ("localHttpPort", "localSockPort"); a key that is absent, or a file that is
// missing, gives the application's own default for it. Texts, as the application stores
// them; whether one is a usable port is for the caller.
struct ApplicationPorts {
    QString http;
    QString socks;
    // Why the file that is there could not be read (its mode, a folder above it, not a
    // regular file, larger than the application writes, not a dictionary property list);
    // "" when it was read or is missing. When set, the ports above are the defaults, and the
    // application's own may be others.
    QString unreadable;
};

ApplicationPorts readApplicationPorts(const QString& userDefaultsPath);
