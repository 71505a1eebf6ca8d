#pragma once

#include "platform/ProxySettingsStore.h"

#include <memory>

// The desktop's per-user proxy settings, GSettings "org.gnome.system.proxy" (read by GNOME,
// GTK programs, Chromium, Firefox and libproxy), shown as one network service,
// `kServiceId`, with Ethernet hardware so that it is always among the services the proxy
// tool changes.
//
// Its "Proxies" dictionary maps to the GNOME keys:
//   HTTP*, HTTPS*, SOCKS*           the host and port of the http, https and socks children;
//                                   an enabled one makes the mode "manual"
//   ProxyAutoConfigEnable / ...URLString   mode "auto" / "autoconfig-url"
//   ExceptionsList                  "ignore-hosts"
//   nothing enabled                 mode "none"
// A key that the dictionary lacks is reset to its default, so a dictionary replaces the
// settings whole, as it does on other systems. `kEntriesKey` holds the keys above, and
// http's "use-authentication", with the values the user set (a key left at its default is
// absent): a dictionary that has it is written from it, key by key, so that settings read
// here come back exactly. A dictionary without it whose HTTP proxy is on this machine turns
// "use-authentication" off: the user's credentials are never sent to such a proxy. The
// user name and password, the FTP proxy and "use-same-proxy" are never read or written.
//
// Changes are made on delayed GSettings objects: commitChanges() applies them and checks
// that the backend took them, applyChanges() waits until they are written out.
//
// open() fails rather than pretend: when GLib has no persistent backend (it falls back to
// an in-memory one that nobody else sees) or when the schema is not installed.
class GSettingsProxyStore : public ProxySettingsStore {
public:
    static const QString kServiceId;
    static const QString kEntriesKey;

    GSettingsProxyStore();
    ~GSettingsProxyStore() override;

    bool open(QString* error) override;
    QVariantMap networkServices() const override;
    bool setProxies(const QString& serviceId, const QVariantMap& proxies) override;
    bool commitChanges() override;
    bool applyChanges() override;
    void synchronize() override;
    QVariantMap proxiesAsWritten(const QString& serviceId, const QVariantMap& proxies) const override;
    QStringList exceptionsIn(const QString& serviceId, const QVariantMap& proxies) const override;
    QVariantMap withExceptionsOf(const QString& serviceId, const QVariantMap& proxies,
                                 const QVariantMap& from) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
