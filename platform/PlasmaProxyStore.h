#pragma once

#include "platform/ProxySettingsStore.h"

#include <optional>

// Plasma's proxy settings: the group "Proxy Settings" of kioslaverc in XDG_CONFIG_HOME (read
// by KIO and the programs built on it), shown as one network service, `kServiceId`, with
// Ethernet hardware so that it is among the services the proxy tool changes.
//
// Its "Proxies" dictionary maps to the kioslaverc entries:
//   HTTP*, HTTPS*, SOCKS*          httpProxy, httpsProxy, socksProxy ("scheme://host port");
//                                  enabled when ProxyType is 1 (manual)
//   ProxyAutoConfigEnable / ...URLString   ProxyType 2 / "Proxy Config Script"
//   ExceptionsList                 NoProxyFor (comma-separated)
// and `kEntriesKey` holds the managed entries' lines exactly as the file has them, so that
// settings read here and written back come back byte for byte, whatever they say (a
// ProxyType these keys do not express, the environment-variable form, reversed
// exceptions). Writing a dictionary without it sets every managed entry from the keys
// above; entries of the file that are not managed (ftpProxy, authentication, other groups,
// comments) are never touched. In manual mode made from the keys, NoProxyFor starts with
// localhost, 127.0.0.1 and ::1 (KIO has no loopback bypass of its own), and settings made
// from the keys without exceptions keep those of the settings they replace.
//
// commitChanges() rewrites the file atomically, each entry on its own line where it was;
// applyChanges() tells running programs to read it again with the signal Plasma's own
// settings module sends, and resets kded's PAC client. Without a session bus there is no one to tell: that is not a
// failure. open() fails when the file is not there: Plasma has never been set up here. A file that is there but is
// not read (too large, out of reach, not a regular file) fails it as refused().
class PlasmaProxyStore : public ProxySettingsStore {
public:
    static const QString kServiceId;
    static const QString kEntriesKey;
    // A kioslaverc larger than this is not read (and so never switched) nor written.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    explicit PlasmaProxyStore(QString path);

    bool open(QString* error) override;
    QVariantMap networkServices() const override;
    bool setProxies(const QString& serviceId, const QVariantMap& proxies) override;
    bool commitChanges() override;
    bool applyChanges() override;
    void synchronize() override;
    bool refused() const override { return refused_; }
    QMap<QString, QString> unreadServices() const override;
    QVariantMap proxiesAsWritten(const QString& serviceId, const QVariantMap& proxies) const override;
    QStringList exceptionsIn(const QString& serviceId, const QVariantMap& proxies) const override;
    QVariantMap withExceptionsOf(const QString& serviceId, const QVariantMap& proxies,
                                 const QVariantMap& from) const override;

    // $XDG_CONFIG_HOME/kioslaverc
    static QString defaultPath();
    // True when XDG_CURRENT_DESKTOP names KDE.
    static bool sessionIsPlasma();

private:
    // `proxies` as setProxies() keeps it: settings made from the keys alone carry the
    // exceptions of the settings they replace.
    QVariantMap withCarriedExceptions(const QVariantMap& proxies) const;

    QString path_;
    bool opened_ = false;
    bool refused_ = false;
    QString refusal_;  // why, when refused_
    QVariantMap proxies_;
    std::optional<QVariantMap> pending_;
};
