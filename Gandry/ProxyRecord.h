#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// What this tool has done to the proxy settings, kept beside the backup so that later runs
// know it whatever ports they are given: the application backs up and restores with no
// ports at all.
//
// `applied` holds, per service, the Proxies dictionary as the store read it back after the
// last switch to our own proxies (global or pac); settings equal to it are ours. A switch
// back to the user's settings empties it.
//
// `pending` is the journal of a switch: written before the switch touches the store and
// removed once the store holds the new settings, so a run that finds it knows that a switch
// was interrupted and that the store may hold a mixture of two settings. It names every
// service the switch writes, each with what the switch changes there (not what it leaves as
// it is): a list by the entries it puts in and takes out.
struct ProxyRecord {
    // False when there is no record or it cannot be read: `applied` then says nothing about
    // which settings are ours, and the tool knows them only by their ports and PAC URL.
    bool known = false;
    // True when a record is there but cannot be read: nothing then says where this tool
    // applied its proxies. Without any record it has switched nothing since the record went:
    // every switch is on record before it touches the settings.
    bool damaged = false;
    struct Switch {
        QString mode;         // the mode name
        QVariantMap proxies;  // service id -> what the switch changes in its Proxies dictionary
    };
    QVariantMap applied;
    std::optional<Switch> pending;
};

// Reads the record. A missing one is empty and not known; so is a damaged one (not a
// dictionary, or without its "Applied" dictionary), which is logged.
ProxyRecord readProxyRecord(const QString& path);

// True when the record can be written: its property list is within the bound of
// ProxyBackup.h. Otherwise the reason is in `problem`.
bool proxyRecordFits(const ProxyRecord& record, QString* problem);

// Replaces the record atomically with mode 0600, creating its folder (0700) when missing.
// False, with why in `problem`, when it cannot be written.
bool writeProxyRecord(const QString& path, const ProxyRecord& record, QString* problem = nullptr);

// True when `proxies` enables some proxy and equals `recorded` as a property list (the
// same keys with the same values, whatever integer width each was read with).
bool sameEnabledProxies(const QVariantMap& proxies, const QVariant& recorded);
