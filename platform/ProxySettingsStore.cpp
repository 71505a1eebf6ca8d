/*
 * Chooses the store that proxy settings are read from and written to, and supplies the default
 * handling of exceptions that stores inherit. The factory turns one environment variable into a
 * desktop store, a file store or one whose open() fails, so callers get an object in each case and
 * learn of trouble from open(). In a Plasma session the desktop store is layered: open() collects
 * the layers that opened, reads merge them, and a call about one service goes to the first layer
 * that lists it. Until an open succeeds that collection is empty, and changes, commits and applies
 * answer false.
 */
#include "platform/ProxySettingsStore.h"

#include "platform/FileProxyStore.h"
#include "platform/GSettingsProxyStore.h"
#include "platform/Log.h"
#include "platform/PlasmaProxyStore.h"

#include <QDir>
#include <QStringList>

#include <arpa/inet.h>

#include <utility>
#include <vector>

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

// Several desktops' settings as one: the services of every store that is there. A store
// that cannot be opened is left out; only when none can is the whole unavailable.
class LayeredProxyStore : public ProxySettingsStore {
public:
    explicit LayeredProxyStore(std::vector<std::unique_ptr<ProxySettingsStore>> layers) : layers_(std::move(layers)) {}

    bool open(QString* error) override { return openLayers(error, false); }
    bool openReadable(QString* error) override { return openLayers(error, true); }
    QMap<QString, QString> unreadServices() const override { return unread_; }
    QVariantMap networkServices() const override {
        QVariantMap all;
        // Service ids must differ between layers: here a later layer's entry replaces an earlier
        // one's, while setProxies() goes to the first layer that lists the id.
        for (ProxySettingsStore* layer : open_) all.insert(layer->networkServices());
        return all;
    }
    bool setProxies(const QString& serviceId, const QVariantMap& proxies) override {
        for (ProxySettingsStore* layer : open_)
            if (layer->networkServices().contains(serviceId)) return layer->setProxies(serviceId, proxies);
        return false;
    }
    // Every layer gets its turn whatever the others answer.
    bool commitChanges() override {
        // With no open layer nothing can be stored, which counts as failure rather than empty
        // success.
        bool ok = !open_.empty();
        // The call stands left of && so that an earlier false cannot short-circuit it; with `ok`
        // first, a failing first layer would leave the second one uncommitted.
        for (ProxySettingsStore* layer : open_) ok = layer->commitChanges() && ok;
        return ok;
    }
    bool applyChanges() override {
        bool ok = !open_.empty();
        for (ProxySettingsStore* layer : open_) ok = layer->applyChanges() && ok;
        return ok;
    }
    void synchronize() override {
        for (ProxySettingsStore* layer : open_) layer->synchronize();
    }
    QVariantMap proxiesAsWritten(const QString& serviceId, const QVariantMap& proxies) const override {
        for (ProxySettingsStore* layer : open_)
            if (layer->networkServices().contains(serviceId)) return layer->proxiesAsWritten(serviceId, proxies);
        return proxies;
    }
    QStringList exceptionsIn(const QString& serviceId, const QVariantMap& proxies) const override {
        for (ProxySettingsStore* layer : open_)
            if (layer->networkServices().contains(serviceId)) return layer->exceptionsIn(serviceId, proxies);
        // The qualified name calls the base version directly; an unqualified call would dispatch
        // back to this override and recurse without end.
        return ProxySettingsStore::exceptionsIn(serviceId, proxies);
    }
    QVariantMap withExceptionsOf(const QString& serviceId, const QVariantMap& proxies,
                                 const QVariantMap& from) const override {
        for (ProxySettingsStore* layer : open_)
            if (layer->networkServices().contains(serviceId)) return layer->withExceptionsOf(serviceId, proxies, from);
        return ProxySettingsStore::withExceptionsOf(serviceId, proxies, from);
    }

private:
    // A layer that is there but refused fails the whole, unless `leaveRefusedOut`: then it
    // is left out and named in unread_.
    bool openLayers(QString* error, bool leaveRefusedOut) {
        // Starting afresh lets open() be repeated without listing a layer twice or keeping stale
        // refusals.
        open_.clear();
        unread_.clear();
        QStringList problems;
        for (const auto& layer : layers_) {
            QString problem;
            if (layer->open(&problem)) {
                open_.push_back(layer.get());
                continue;
            }
            // Has meaning only after the failed open() just above. A layer that failed without
            // refusing merely adds its reason to `problems`.
            if (layer->refused()) {
                if (!leaveRefusedOut) {
                    // Layers opened earlier in this loop are dropped too: if the first opened and
                    // the second refuses, later calls must not change the first alone.
                    open_.clear();
                    if (error) *error = problem;
                    return false;
                }
                unread_.insert(layer->unreadServices());
            }
            problems << problem;
        }
        if (open_.empty()) {
            if (error) *error = problems.join(QStringLiteral("; "));
            return false;
        }
        // Reached with at least one layer open, so the reasons go to the log and `error` stays
        // untouched.
        for (const QString& problem : problems) nslog(QStringLiteral("proxy settings skipped: ") + problem);
        return true;
    }

    std::vector<std::unique_ptr<ProxySettingsStore>> layers_;
    // Borrowed pointers into layers_, in its order; they stay valid because layers_ is not altered
    // after construction.
    std::vector<ProxySettingsStore*> open_;
    // Filled only through openReadable(); a plain open() leaves it empty.
    QMap<QString, QString> unread_;
};

// The desktop's own settings: GSettings, and in a Plasma session Plasma's as well (its
// programs do not read GSettings; GTK and Chromium-based ones there do).
std::unique_ptr<ProxySettingsStore> makeDesktopStore() {
    if (!PlasmaProxyStore::sessionIsPlasma()) return std::make_unique<GSettingsProxyStore>();
    std::vector<std::unique_ptr<ProxySettingsStore>> layers;
    layers.push_back(std::make_unique<GSettingsProxyStore>());
    layers.push_back(std::make_unique<PlasmaProxyStore>(PlasmaProxyStore::defaultPath()));
    return std::make_unique<LayeredProxyStore>(std::move(layers));
}

}  // namespace

std::unique_ptr<ProxySettingsStore> makeProxySettingsStore() {
    const QString choice = qEnvironmentVariable("QUORRIN_PROXY_STORE");
    if (choice.isEmpty() || choice == QLatin1String("gsettings")) return makeDesktopStore();
    const QLatin1String filePrefix("file:");
    if (choice.startsWith(filePrefix)) {
        const QString path = choice.mid(filePrefix.size());
        // "file:/tmp/a/../p" opens "/tmp/p"; a relative path such as "file:p" falls through to the
        // unavailable store below.
        if (QDir::isAbsolutePath(path)) return std::make_unique<FileProxyStore>(QDir::cleanPath(path));
    }
    return std::make_unique<UnavailableProxyStore>(QStringLiteral("unknown proxy settings store: ") + choice);
}

QStringList ProxySettingsStore::exceptionsIn(const QString& serviceId, const QVariantMap& proxies) const {
    (void)serviceId;
    QStringList hosts;
    // A missing key gives an empty list, and entries that are not strings are skipped.
    for (const QVariant& host : proxies.value(ProxyKey::kExceptionsList).toList())
        if (host.typeId() == QMetaType::QString) hosts << host.toString();
    return hosts;
}

QVariantMap ProxySettingsStore::withExceptionsOf(const QString& serviceId, const QVariantMap& proxies,
                                                 const QVariantMap& from) const {
    (void)serviceId;
    QVariantMap out = proxies;
    // Absence is carried over as well as content: an empty list in `from` stays an empty list,
    // while a missing key removes the one in `proxies`.
    if (from.contains(ProxyKey::kExceptionsList))
        out.insert(ProxyKey::kExceptionsList, from.value(ProxyKey::kExceptionsList));
    else
        out.remove(ProxyKey::kExceptionsList);
    return out;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QByteArray bytes = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, bytes.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bytes.constData(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool proxyFlagIsOn(const QVariant& value) {
    // Judged by the stored type without converting text: the string "1" and a missing key's
    // invalid value are both off.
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
