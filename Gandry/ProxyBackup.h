#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The backup of the proxy settings: the services dictionary as it was, in an XML property
// list beside the user defaults, readable by the user only.

// The one bound of the backup and of the record (ProxyRecord.h), for writing and reading:
// what is written can be read back, larger settings are refused before anything is
// switched, and larger files are not ours and are refused rather than parsed. Far above
// any desktop's proxy settings (25,000 GNOME exceptions save in about 2 MB).
inline constexpr qint64 kMaxProxyBackupBytes = 16 * 1024 * 1024;

struct ProxyBackupRead {
    enum class State { Missing, Damaged, Usable };
    State state = State::Missing;
    QVariantMap services;  // when Usable
    QString problem;       // when Damaged
};

// Reads a regular file of at most `maxBytes` holding a dictionary property list; the
// dictionary comes in `services`. Missing only when there is no file at `path`: one that
// cannot be reached (its mode, a folder above it) or is not a regular file is Damaged.
ProxyBackupRead readDictionaryFile(const QString& path, qint64 maxBytes);

// Reads the backup: a regular file of at most kMaxProxyBackupBytes holding a dictionary
// property list. Whether one service's entry can be used is for proxiesFromBackup().
ProxyBackupRead readProxyBackup(const QString& path);

// The saved "Proxies" of one service, when its entry is a dictionary whose "Proxies" is a
// dictionary and the keys it knows have their proper kinds (flags and ports numbers, hosts
// and URLs texts, exceptions a list of texts).
std::optional<QVariantMap> proxiesFromBackup(const QVariantMap& backup, const QString& serviceId);

// Makes the folder of this tool's files (mode 0700, and the folders above it) when it is
// missing. One that is there is used as it is, whatever its mode: that is the user's to
// choose. False, with what failed in `problem`, when there is no folder there and none can
// be made.
bool ensureToolFolder(const QString& path, QString* problem);

// Replaces the backup atomically with mode 0600, creating its folder (0700) when missing.
// Refuses (false, the reason in `problem`) a backup larger than kMaxProxyBackupBytes.
bool writeProxyBackup(const QString& path, const QVariantMap& services, QString* problem = nullptr);

// The property list of `root` when it is within kMaxProxyBackupBytes; empty otherwise, the
// reason in `problem`.
QByteArray boundedPropertyList(const QVariant& root, QString* problem);

// Moves a backup that cannot be read out of the way of a new one, bytes and mode as they
// are, to `path` + ".damaged-" + the time (UTC) in `aside`, where the user can take it back
// from. False when it cannot be moved; the backup then stands and nothing is written over it.
bool moveDamagedBackupAside(const QString& path, QString* aside);

// Serialises runs of the tool: an exclusive lock on a file beside the backup, held until
// the object goes away. In a folder where that file cannot be made or opened (read-only,
// full), the lock is on the folder itself: no run of the user's can open the file either.
class ProxyRunLock {
public:
    explicit ProxyRunLock(const QString& backupPath);
    ~ProxyRunLock();
    ProxyRunLock(const ProxyRunLock&) = delete;
    ProxyRunLock& operator=(const ProxyRunLock&) = delete;

    // Waits up to `timeoutMs` for the lock. False when it cannot be had.
    bool acquire(int timeoutMs, QString* error);

private:
    QString path_;
    int fd_ = -1;
};
