#pragma once

#include "Gandry/ProxyCommand.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// The port as a number when it is usable for a proxy: decimal digits only, 1025-65535.
std::optional<int> usableProxyPort(const QString& text);

// True when every proxy enabled in `proxies` is one this tool sets: a loopback HTTP,
// HTTPS or SOCKS proxy on one of `ports`, or a loopback PAC URL ending in "/pac/proxy.js";
// and at least one is enabled.
bool isOurProxies(const QVariantMap& proxies, const QList<int>& ports);

// The Proxies dictionary that mode global writes for the ports given.
QVariantMap globalProxies(const QString& httpPort, const QString& socksPort);

// Applies one mode to the services of the configured proxy settings store and returns the
// exit status. Our own proxies are those the record of applied proxies holds for the
// service, or those isOurProxies() recognises by the ports given; when there is no usable
// record, also by the application's own local ports (ApplicationPorts.h).
//   backup            saves the services to proxyBackupPlistPath; for a service that is set
//                     to our own proxies the proxies saved before are kept. While an
//                     interrupted switch is on record the backup is left as it is.
//   global, pac       writes the same Proxies dictionary into every Wi-Fi, AirPort and
//                     Ethernet service. When one of them holds settings that are not our
//                     own, or ours with some changed by the user since they were applied,
//                     the services are first saved as backup does, setting by setting (and
//                     nothing is switched if that fails); over settings that are all ours
//                     as applied, or while an interrupted switch is on record, the backup is
//                     left as it is. Nor is
//                     anything written or switched when a restore right after could not
//                     record what it does (kExitBackupWriteFailed): a switch that goes
//                     through can be undone.
//   off, manual, restore   puts the saved Proxies back into each such service that is set
//                     to our own proxies or that an interrupted switch was writing (cleared
//                     when nothing usable is saved for it); any other service holds the
//                     user's own settings and is left alone. Setting by setting, what the
//                     user changed while ours were applied stays; the exceptions are the
//                     saved list with the entries the user put in and took out since, and
//                     none that only ours brought. When the change of a list is too long to
//                     be journalled, ours are taken off, the list is left as it is and the
//                     run ends in kExitBackupWriteFailed. A backup that is there but
//                     cannot be read ends in kExitBackupUnreadable when ours were taken off.
//                     With nothing of ours to put back nothing is written, not even the
//                     record. Settings that are there but cannot be read (a kioslaverc out of
//                     reach) are left as they are; when the record says ours may be there,
//                     the rest is given back and the run ends in kExitStoreUnavailable.
// Settings on record that a run cannot open at all (a desktop that is not this session's, a
// kioslaverc gone for now) keep what is on record for them, and in the backup, for a later
// run that opens them.
// Every switch is journalled in the record before the store is touched and taken off it
// once the store holds the new settings; the next switch replaces what a killed one left.
int applyProxySettings(ProxyMode mode, const QString& pacUrl, const QString& httpPort, const QString& socksPort);
