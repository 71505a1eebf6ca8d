#pragma once

#include "platform/ProxySettingsStore.h"

// Proxy settings kept in a property-list file whose root is the services dictionary. It
// stands in for the desktop in tests, with as many services of whatever hardware a case
// needs. commitChanges() replaces the file atomically, keeping its permissions.
class FileProxyStore : public ProxySettingsStore {
public:
    explicit FileProxyStore(QString path);

    bool open(QString* error) override;
    QVariantMap networkServices() const override { return services_; }
    bool setProxies(const QString& serviceId, const QVariantMap& proxies) override;
    bool commitChanges() override;
    bool applyChanges() override { return true; }
    void synchronize() override;

private:
    QString path_;
    QVariantMap services_;
};
