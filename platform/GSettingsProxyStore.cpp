#include "platform/GSettingsProxyStore.h"

#include <QStringList>

// Qt's "signals" keyword clashes with a field name in the GIO headers.
#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <array>
#include <string>
#include <vector>

const QString GSettingsProxyStore::kServiceId = QStringLiteral("org.gnome.system.proxy");

namespace {

constexpr const char* kRootSchema = "org.gnome.system.proxy";

// One manual proxy kind: its child schema and the dictionary keys that stand for it.
struct ProxyKind {
    const char* schema;
    QString enableKey, proxyKey, portKey;
};

const std::array<ProxyKind, 3>& proxyKinds() {
    static const std::array<ProxyKind, 3> kinds = {{
        {"org.gnome.system.proxy.http", ProxyKey::kHttpEnable, ProxyKey::kHttpProxy, ProxyKey::kHttpPort},
        {"org.gnome.system.proxy.https", ProxyKey::kHttpsEnable, ProxyKey::kHttpsProxy, ProxyKey::kHttpsPort},
        {"org.gnome.system.proxy.socks", ProxyKey::kSocksEnable, ProxyKey::kSocksProxy, ProxyKey::kSocksPort},
    }};
    return kinds;
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

QString toQString(const gchar* s) { return s ? QString::fromUtf8(s) : QString(); }

std::optional<qint64> wholeNumber(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toLongLong();
        default:
            return std::nullopt;
    }
}

std::optional<QStringList> textList(const QVariant& v) {
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        out << item.toString();
    }
    return out;
}

// One GSettings object of the proxy schemas with the schema it was made from.
struct Node {
    GSettingsSchema* schema = nullptr;
    GSettings* settings = nullptr;

    void reset() {
        if (settings) g_object_unref(settings);
        if (schema) g_settings_schema_unref(schema);
        settings = nullptr;
        schema = nullptr;
    }

    bool hasUserValue(const char* key) const {
        VariantPtr v(g_settings_get_user_value(settings, key));
        return v != nullptr;
    }
    QString text(const char* key) const { return toQString(GCharPtr(g_settings_get_string(settings, key)).get()); }
    int integer(const char* key) const { return g_settings_get_int(settings, key); }
};

// A value that a commit must leave in place: `expected` is null for a key that was reset.
struct PendingWrite {
    Node* node;
    std::string key;
    VariantPtr expected;
};

}  // namespace

struct GSettingsProxyStore::Impl {
    GSettingsBackend* backend = nullptr;
    Node root;
    std::array<Node, 3> kinds;  // in the order of proxyKinds()
    std::vector<PendingWrite> pending;
    bool writeFailed = false;
    QVariantMap proxies;

    ~Impl() { release(); }

    void release() {
        pending.clear();
        root.reset();
        for (Node& n : kinds) n.reset();
        if (backend) g_object_unref(backend);
        backend = nullptr;
    }

    // Every node in the order a commit applies them: the proxies first, the mode last, so
    // that a program that reacts to the mode change already finds the hosts and ports.
    std::vector<Node*> applyOrder() {
        std::vector<Node*> out;
        for (Node& n : kinds) out.push_back(&n);
        out.push_back(&root);
        return out;
    }

    QVariantMap readProxies() const {
        QVariantMap dict;
        const QString mode = root.text("mode");
        const QString url = root.text("autoconfig-url");
        if (!url.isEmpty()) dict.insert(ProxyKey::kProxyAutoConfigUrlString, url);
        if (mode == QLatin1String("auto"))
            dict.insert(ProxyKey::kProxyAutoConfigEnable, qint64(1));
        else if (!url.isEmpty())
            dict.insert(ProxyKey::kProxyAutoConfigEnable, qint64(0));
        // Only a list the user chose is carried; without it a restore resets the key, which
        // brings back whatever default the desktop has.
        if (root.hasUserValue("ignore-hosts")) {
            gchar** hosts = g_settings_get_strv(root.settings, "ignore-hosts");
            QVariantList list;
            for (gchar** h = hosts; h && *h; ++h) list << toQString(*h);
            g_strfreev(hosts);
            dict.insert(ProxyKey::kExceptionsList, list);
        }
        for (size_t i = 0; i < kinds.size(); ++i) {
            const ProxyKind& kind = proxyKinds()[i];
            const QString host = kinds[i].text("host");
            const int port = kinds[i].integer("port");
            if (!host.isEmpty()) dict.insert(kind.proxyKey, host);
            if (!host.isEmpty() || kinds[i].hasUserValue("port")) dict.insert(kind.portKey, qint64(port));
            // GNOME uses a proxy kind in manual mode when its host is set and its port is not 0.
            const bool enabled = mode == QLatin1String("manual") && !host.isEmpty() && port != 0;
            if (enabled)
                dict.insert(kind.enableKey, qint64(1));
            else if (!host.isEmpty())
                dict.insert(kind.enableKey, qint64(0));
        }
        return dict;
    }

    // Sets `key` to `value` (a floating or owned reference that this call consumes), or
    // resets it when `value` is null. Values are checked against the schema first: GLib
    // treats a value of the wrong type or out of range as a programming error.
    void write(Node& node, const char* key, GVariant* value) {
        if (!g_settings_is_writable(node.settings, key)) {
            if (value) g_variant_unref(g_variant_ref_sink(value));
            writeFailed = true;
            return;
        }
        if (!value) {
            g_settings_reset(node.settings, key);
            pending.push_back({&node, key, nullptr});
            return;
        }
        VariantPtr owned(g_variant_ref_sink(value));
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(node.schema, key);
        const bool fits = g_variant_is_of_type(owned.get(), g_settings_schema_key_get_value_type(schemaKey)) &&
                          g_settings_schema_key_range_check(schemaKey, owned.get());
        g_settings_schema_key_unref(schemaKey);
        if (!fits) {
            writeFailed = true;
            return;
        }
        g_settings_set_value(node.settings, key, owned.get());
        pending.push_back({&node, key, std::move(owned)});
    }

    void writeProxies(const QVariantMap& dict) {
        const bool autoConfig = proxyFlagIsOn(dict.value(ProxyKey::kProxyAutoConfigEnable));
        bool anyManual = false;
        for (const ProxyKind& kind : proxyKinds()) anyManual = anyManual || proxyFlagIsOn(dict.value(kind.enableKey));
        // GNOME keeps one mode where other systems keep a flag per kind; automatic
        // configuration wins, as it does there.
        const char* mode = autoConfig ? "auto" : anyManual ? "manual" : "none";

        const QVariant url = dict.value(ProxyKey::kProxyAutoConfigUrlString);
        write(root, "autoconfig-url",
              url.typeId() == QMetaType::QString ? g_variant_new_string(url.toString().toUtf8().constData()) : nullptr);
        const std::optional<QStringList> exceptions = textList(dict.value(ProxyKey::kExceptionsList));
        if (exceptions) {
            std::vector<QByteArray> bytes;
            for (const QString& h : *exceptions) bytes.push_back(h.toUtf8());
            std::vector<const gchar*> strv;
            for (const QByteArray& b : bytes) strv.push_back(b.constData());
            write(root, "ignore-hosts", g_variant_new_strv(strv.data(), static_cast<gssize>(strv.size())));
        } else {
            write(root, "ignore-hosts", nullptr);
        }
        for (size_t i = 0; i < kinds.size(); ++i) {
            const ProxyKind& kind = proxyKinds()[i];
            const QVariant host = dict.value(kind.proxyKey);
            write(kinds[i], "host",
                  host.typeId() == QMetaType::QString ? g_variant_new_string(host.toString().toUtf8().constData())
                                                      : nullptr);
            const std::optional<qint64> port = wholeNumber(dict.value(kind.portKey));
            write(kinds[i], "port",
                  port && *port >= 0 && *port <= 65535 ? g_variant_new_int32(static_cast<gint32>(*port)) : nullptr);
        }
        write(root, "mode", g_variant_new_string(mode));
    }

    // True when the backend holds every value of the last writes.
    bool pendingInPlace() const {
        for (const PendingWrite& w : pending) {
            if (!w.expected) {
                if (w.node->hasUserValue(w.key.c_str())) return false;
                continue;
            }
            VariantPtr now(g_settings_get_value(w.node->settings, w.key.c_str()));
            if (!g_variant_equal(now.get(), w.expected.get())) return false;
        }
        return true;
    }
};

GSettingsProxyStore::GSettingsProxyStore() : d_(std::make_unique<Impl>()) {}

GSettingsProxyStore::~GSettingsProxyStore() = default;

bool GSettingsProxyStore::open(QString* error) {
    auto fail = [&](const QString& why) {
        d_->release();
        if (error) *error = why;
        return false;
    };
    d_->release();

    // Without a persistent backend GLib keeps settings in this process's memory: every
    // write would "succeed" and change nothing on the desktop.
    d_->backend = g_settings_backend_get_default();
    const QString backendType = d_->backend ? QString::fromUtf8(G_OBJECT_TYPE_NAME(d_->backend)) : QString();
    if (backendType.isEmpty() || backendType.contains(QLatin1String("Memory")) ||
        backendType.contains(QLatin1String("Null")))
        return fail(QStringLiteral("GSettings has no persistent backend (") + backendType + u')');

    // Looked up before any GSettings object is made: GLib aborts on a missing schema.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return fail(QStringLiteral("no GSettings schemas are installed"));
    auto load = [&](Node& node, const char* id, std::initializer_list<const char*> keys) {
        node.schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!node.schema) return false;
        for (const char* key : keys)
            if (!g_settings_schema_has_key(node.schema, key)) return false;
        node.settings = g_settings_new_full(node.schema, d_->backend, nullptr);
        g_settings_delay(node.settings);
        return true;
    };
    if (!load(d_->root, kRootSchema, {"mode", "autoconfig-url", "ignore-hosts"}))
        return fail(QStringLiteral("the GSettings schema org.gnome.system.proxy is missing"));
    for (size_t i = 0; i < d_->kinds.size(); ++i)
        if (!load(d_->kinds[i], proxyKinds()[i].schema, {"host", "port"}))
            return fail(QStringLiteral("the GSettings schema ") + QString::fromUtf8(proxyKinds()[i].schema) +
                        QStringLiteral(" is missing"));

    d_->proxies = d_->readProxies();
    return true;
}

QVariantMap GSettingsProxyStore::networkServices() const {
    if (!d_->root.settings) return {};
    const QVariantMap service = {
        {NetworkServiceKey::kInterface, QVariantMap{{NetworkServiceKey::kHardware, QStringLiteral("Ethernet")}}},
        {NetworkServiceKey::kUserDefinedName, QStringLiteral("Desktop")},
        {NetworkServiceKey::kProxies, d_->proxies},
    };
    return {{kServiceId, service}};
}

bool GSettingsProxyStore::setProxies(const QString& serviceId, const QVariantMap& proxies) {
    if (!d_->root.settings || serviceId != kServiceId) return false;
    d_->writeProxies(proxies);
    d_->proxies = proxies;
    return !d_->writeFailed;
}

bool GSettingsProxyStore::commitChanges() {
    if (!d_->root.settings) return false;
    for (Node* node : d_->applyOrder()) g_settings_apply(node->settings);
    return !d_->writeFailed && d_->pendingInPlace();
}

bool GSettingsProxyStore::applyChanges() {
    if (!d_->root.settings) return false;
    // Waits until the backend has written everything out (for dconf: the daemon has it).
    g_settings_sync();
    return !d_->writeFailed && d_->pendingInPlace();
}

void GSettingsProxyStore::synchronize() {
    if (!d_->root.settings) return;
    for (Node* node : d_->applyOrder()) g_settings_revert(node->settings);
    d_->pending.clear();
    d_->writeFailed = false;
    d_->proxies = d_->readProxies();
}
