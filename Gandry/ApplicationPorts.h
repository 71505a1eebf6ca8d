#pragma once

#include <QString>

// The local ports the application's core listens on, as the application's user defaults
// hold them ("localHttpPort", "localSockPort"); a key that is absent, or a file that is
// missing or cannot be read, gives the application's own default for it. Texts, as the
// application stores them; whether one is a usable port is for the caller.
struct ApplicationPorts {
    QString http;
    QString socks;
};

ApplicationPorts readApplicationPorts(const QString& userDefaultsPath);
