#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The proxy modes, numbered as this tool numbers them. The application numbers the same
// names in another order; only the names are passed between the two.
enum class ProxyMode { Global = 0, Manual = 1, Pac = 2, Off = 3, Backup = 4, Restore = 5 };

// Exit statuses. 0 only when the mode was carried out; the application logs anything else
// as a failure.
enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 64,              // fewer than eight arguments
    kExitPortsUnknown = 65,       // off, manual, restore: loopback proxies are left that may be ours, since
                                  // neither the record nor the application's settings can be read
    kExitBackupUnreadable = 66,   // off, manual, restore: a backup is there but cannot be read; global,
                                  // pac, backup: it cannot be moved aside to make room for a new one
    kExitStoreUnavailable = 69,   // the proxy settings cannot be read (no store, no services)
    kExitBackupWriteFailed = 73,  // the backup or the record of what was applied cannot be written;
                                  // off, manual, restore: ours were taken off, but an exception list
                                  // too long to be on record was left as it is
    kExitCommitFailed = 74,       // the new settings were not stored or not made active
    kExitBusy = 75,               // another run kept the lock too long, or it cannot be taken
};

inline const QString kUsageLine = QStringLiteral(
    "Usage: Gandry -mode <global|manual|pac|off|restore|backup> -pac <url> -http-port <port> -sock-port <port>");

// Where the backup of the proxy settings lives, and the record of what this tool applied
// (ProxyRecord.h) beside it; set by the program entry.
extern QString proxyBackupPlistPath;
extern QString proxyRecordPlistPath;

// The mode named exactly `name` (case counts); any other name is "manual".
ProxyMode proxyModeNamed(const QString& name);
QString proxyModeName(ProxyMode mode);

// Reads the command line (`arguments` starts with the program path) by position: the mode
// name at entry 2, the PAC URL at 4, the HTTP port at 6 and the SOCKS port at 8; the flag
// texts between them are not looked at and entries after 8 are ignored. With fewer than
// eight arguments it prints the usage line. Returns the exit status.
int runProxyCommand(const QStringList& arguments);
