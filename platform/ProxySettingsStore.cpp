#include "platform/ProxySettingsStore.h"

#include "platform/FileProxyStore.h"
#include "platform/GSettingsProxyStore.h"

#include <QDir>

#include <utility>

namespace {

// Stands for a store setting that names no store we have.
class UnavailableProxyStore : public ProxySettingsStore {
public:
    explicit UnavailableProxyStore(QString reason) : reason_(std::move(reason)) {}
    bool open(QString* error) override {
        if (error) *error = reason_;
        return false;
    }
    QVariantMap networkServices() const override { return {}; }
    bool setProxies(const QString&, const QVariantMap&) override { return false; }
    bool commitChanges() override { return false; }
    bool applyChanges() override { return false; }
    void synchronize() override {}

private:
    QString reason_;
};

}  // namespace

std::unique_ptr<ProxySettingsStore> makeProxySettingsStore() {
    const QString choice = qEnvironmentVariable("QUORRIN_PROXY_STORE");
    if (choice.isEmpty() || choice == QLatin1String("gsettings")) return std::make_unique<GSettingsProxyStore>();
    const QLatin1String filePrefix("file:");
    if (choice.startsWith(filePrefix)) {
        const QString path = choice.mid(filePrefix.size());
        if (QDir::isAbsolutePath(path)) return std::make_unique<FileProxyStore>(QDir::cleanPath(path));
    }
    return std::make_unique<UnavailableProxyStore>(QStringLiteral("unknown proxy settings store: ") + choice);
}

bool proxyFlagIsOn(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toLongLong() != 0;
        case QMetaType::Double:
            return value.toDouble() != 0.0;
        default:
            return false;
    }
}
