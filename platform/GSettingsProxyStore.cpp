#include "platform/GSettingsProxyStore.h"
#include "platform/ProxySettingsStore.h"

#include <QStringList>

// Qt's "signals" keyword clashes with a field name in the GIO headers.
#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <arpa/inet.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

const QString GSettingsProxyStore::kServiceId = QStringLiteral("org.gnome.system.proxy");
const QString GSettingsProxyStore::kEntriesKey = QStringLiteral("GnomeSettings");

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

// The keys kept as they are in `kEntriesKey`, by the node they belong to (-1 the root, else
// the index in proxyKinds()) and the name they have there. Not the user name and password:
// they are never changed, so never saved.
struct StoredKey {
    int node;
    const char* key;
    const char* name;
};

const std::array<StoredKey, 10>& storedKeys() {
    static const std::array<StoredKey, 10> keys = {{
        {-1, "mode", "mode"},
        {-1, "autoconfig-url", "autoconfig-url"},
        {-1, "ignore-hosts", "ignore-hosts"},
        {0, "host", "http.host"},
        {0, "port", "http.port"},
        {0, "use-authentication", "http.use-authentication"},
        {1, "host", "https.host"},
        {1, "port", "https.port"},
        {2, "host", "socks.host"},
        {2, "port", "socks.port"},
    }};
    return keys;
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

// A stored value as the property list keeps it: texts, whole numbers, flags, text lists.
QVariant fromGVariant(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return toQString(g_variant_get_string(v, nullptr));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return qint64(g_variant_get_int32(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return bool(g_variant_get_boolean(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        QVariantList list;
        gsize n = 0;
        const gchar** items = g_variant_get_strv(v, &n);
        for (gsize i = 0; i < n; ++i) list << toQString(items[i]);
        g_free(items);
        return list;
    }
    return {};
}

// The value of `type` that `value` stands for; null when it stands for none.
GVariant* toGVariant(const QVariant& value, const GVariantType* type) {
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
        if (value.typeId() != QMetaType::QString) return nullptr;
        return g_variant_new_string(value.toString().toUtf8().constData());
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) {
        const std::optional<qint64> n = wholeNumber(value);
        if (!n || *n < G_MININT32 || *n > G_MAXINT32) return nullptr;
        return g_variant_new_int32(static_cast<gint32>(*n));
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) {
        if (value.typeId() != QMetaType::Bool) return nullptr;
        return g_variant_new_boolean(value.toBool());
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) {
        const std::optional<QStringList> list = textList(value);
        if (!list) return nullptr;
        std::vector<QByteArray> bytes;
        for (const QString& h : *list) bytes.push_back(h.toUtf8());
        std::vector<const gchar*> strv;
        for (const QByteArray& b : bytes) strv.push_back(b.constData());
        return g_variant_new_strv(strv.data(), static_cast<gssize>(strv.size()));
    }
    return nullptr;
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

    // The values the user set, by the names of storedKeys().
    QVariantMap userValues() const {
        QVariantMap stored;
        for (const StoredKey& k : storedKeys()) {
            VariantPtr v(g_settings_get_user_value(node(k.node).settings, k.key));
            if (!v) continue;
            const QVariant value = fromGVariant(v.get());
            if (value.isValid()) stored.insert(QString::fromLatin1(k.name), value);
        }
        return stored;
    }

    // The stored value of `name`, or its schema's default.
    QVariant valueOf(const QVariantMap& stored, const QByteArray& name) const {
        const QString key = QString::fromLatin1(name);
        if (stored.contains(key)) return stored.value(key);
        for (const StoredKey& k : storedKeys()) {
            if (key != QLatin1String(k.name)) continue;
            GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(node(k.node).schema, k.key);
            VariantPtr value(g_settings_schema_key_get_default_value(schemaKey));
            g_settings_schema_key_unref(schemaKey);
            return fromGVariant(value.get());
        }
        return {};
    }

    // The dictionary of the settings whose user values are `stored`.
    QVariantMap proxiesFrom(const QVariantMap& stored) const {
        QVariantMap dict;
        const QString mode = valueOf(stored, "mode").toString();
        const QString url = valueOf(stored, "autoconfig-url").toString();
        if (!url.isEmpty()) dict.insert(ProxyKey::kProxyAutoConfigUrlString, url);
        if (mode == QLatin1String("auto"))
            dict.insert(ProxyKey::kProxyAutoConfigEnable, qint64(1));
        else if (!url.isEmpty())
            dict.insert(ProxyKey::kProxyAutoConfigEnable, qint64(0));
        // Only a list the user chose is carried; without it a restore resets the key, which
        // brings back whatever default the desktop has.
        if (stored.contains(QStringLiteral("ignore-hosts")))
            dict.insert(ProxyKey::kExceptionsList, stored.value(QStringLiteral("ignore-hosts")));
        static const std::array<const char*, 3> prefixes = {"http.", "https.", "socks."};
        for (size_t i = 0; i < proxyKinds().size(); ++i) {
            const ProxyKind& kind = proxyKinds()[i];
            const QByteArray prefix(prefixes[i]);
            const QString host = valueOf(stored, prefix + "host").toString();
            const qint64 port = valueOf(stored, prefix + "port").toLongLong();
            if (!host.isEmpty()) dict.insert(kind.proxyKey, host);
            if (!host.isEmpty() || stored.contains(QString::fromLatin1(prefix + "port")))
                dict.insert(kind.portKey, port);
            // GNOME uses a proxy kind in manual mode when its host is set and its port is not 0.
            const bool enabled = mode == QLatin1String("manual") && !host.isEmpty() && port != 0;
            if (enabled)
                dict.insert(kind.enableKey, qint64(1));
            else if (!host.isEmpty())
                dict.insert(kind.enableKey, qint64(0));
        }
        dict.insert(GSettingsProxyStore::kEntriesKey, stored);
        return dict;
    }

    QVariantMap readProxies() const { return proxiesFrom(userValues()); }

    // True when `entries` is a dictionary of stored keys whose values have their keys' kinds.
    bool storedUsable(const QVariant& entries) const {
        if (entries.typeId() != QMetaType::QVariantMap) return false;
        const QVariantMap map = entries.toMap();
        for (const StoredKey& k : storedKeys()) {
            if (!map.contains(QString::fromLatin1(k.name))) continue;
            GVariant* value = valueFor(map, k);
            if (!value) return false;
            g_variant_unref(g_variant_ref_sink(value));
        }
        return true;
    }

    // The value of `k` that `map` holds, floating, or null when it holds none of its kind.
    GVariant* valueFor(const QVariantMap& map, const StoredKey& k) const {
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(node(k.node).schema, k.key);
        GVariant* value =
            toGVariant(map.value(QString::fromLatin1(k.name)), g_settings_schema_key_get_value_type(schemaKey));
        g_settings_schema_key_unref(schemaKey);
        return value;
    }

    Node& node(int index) { return index < 0 ? root : kinds[static_cast<size_t>(index)]; }
    const Node& node(int index) const { return index < 0 ? root : kinds[static_cast<size_t>(index)]; }

    // Writes the keys as `kEntriesKey` holds them, each absent one reset. False, with
    // nothing written, when it holds something else or a value of the wrong kind.
    bool writeStored(const QVariant& entries) {
        // Every value is checked before the first is written.
        if (!storedUsable(entries)) return false;
        const QVariantMap map = entries.toMap();
        for (const StoredKey& k : storedKeys())
            write(node(k.node), k.key, map.contains(QString::fromLatin1(k.name)) ? valueFor(map, k) : nullptr);
        return true;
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

    // What a dictionary made from the proxy keys writes, by the names of storedKeys(): the
    // value, or an invalid QVariant for a key that is reset. A key it does not name is left
    // as it is.
    QVariantMap plannedValues(const QVariantMap& dict) const {
        QVariantMap plan;
        const bool autoConfig = proxyFlagIsOn(dict.value(ProxyKey::kProxyAutoConfigEnable));
        bool anyManual = false;
        for (const ProxyKind& kind : proxyKinds()) anyManual = anyManual || proxyFlagIsOn(dict.value(kind.enableKey));
        // GNOME keeps one mode where other systems keep a flag per kind; automatic
        // configuration wins, as it does there.
        const char* mode = autoConfig ? "auto" : anyManual ? "manual" : "none";

        const QVariant url = dict.value(ProxyKey::kProxyAutoConfigUrlString);
        plan.insert(QStringLiteral("autoconfig-url"), url.typeId() == QMetaType::QString ? url : QVariant());
        const std::optional<QStringList> exceptions = textList(dict.value(ProxyKey::kExceptionsList));
        if (exceptions) {
            QVariantList hosts;
            for (const QString& h : *exceptions) hosts << h;
            plan.insert(QStringLiteral("ignore-hosts"), hosts);
        } else if (std::string_view(mode) == "manual") {
            // The desktop's default list names the IPv6 loopback as "::1", which libproxy
            // matches only against an unbracketed host, while its URLs carry "[::1]":
            // without the bracketed form too, its programs would send that address to the
            // proxy. GIO warns of the bracketed form, passes over it and goes by "::1".
            QVariantList hosts = valueOf({}, "ignore-hosts").toList();
            const QString bracketed = QStringLiteral("[::1]");
            if (!hosts.contains(bracketed)) hosts << bracketed;
            plan.insert(QStringLiteral("ignore-hosts"), hosts);
        } else {
            plan.insert(QStringLiteral("ignore-hosts"), QVariant());
        }
        static const std::array<const char*, 3> prefixes = {"http.", "https.", "socks."};
        for (size_t i = 0; i < proxyKinds().size(); ++i) {
            const ProxyKind& kind = proxyKinds()[i];
            const QString prefix = QString::fromLatin1(prefixes[i]);
            const QVariant host = dict.value(kind.proxyKey);
            plan.insert(prefix + QStringLiteral("host"), host.typeId() == QMetaType::QString ? host : QVariant());
            const std::optional<qint64> port = wholeNumber(dict.value(kind.portKey));
            plan.insert(prefix + QStringLiteral("port"),
                        port && *port >= 0 && *port <= 65535 ? QVariant(*port) : QVariant());
        }
        // The user's credentials are for the user's proxy: none go to a proxy on this machine.
        const QVariant httpHost = dict.value(ProxyKey::kHttpProxy);
        if (httpHost.typeId() == QMetaType::QString && isLoopbackHost(httpHost.toString()))
            plan.insert(QStringLiteral("http.use-authentication"), false);
        plan.insert(QStringLiteral("mode"), QString::fromLatin1(mode));
        return plan;
    }

    void writeProxies(const QVariantMap& dict) {
        // The keys as they were read come back as they were, whatever the flags say.
        if (writeStored(dict.value(GSettingsProxyStore::kEntriesKey))) return;
        const QVariantMap plan = plannedValues(dict);
        // The mode last, as a user would: the hosts and ports are in place before it.
        for (const StoredKey& k : storedKeys()) {
            const QString name = QString::fromLatin1(k.name);
            if (!plan.contains(name) || name == QLatin1String("mode")) continue;
            write(node(k.node), k.key, plan.value(name).isValid() ? valueFor(plan, k) : nullptr);
        }
        write(root, "mode", valueFor(plan, storedKeys()[0]));
    }

    // The user values that writing `dict` leaves.
    QVariantMap storedAfter(const QVariantMap& dict) const {
        const QVariant entries = dict.value(GSettingsProxyStore::kEntriesKey);
        if (storedUsable(entries)) return entries.toMap();
        QVariantMap stored = userValues();
        const QVariantMap plan = plannedValues(dict);
        for (auto it = plan.cbegin(); it != plan.cend(); ++it) {
            if (it->isValid())
                stored.insert(it.key(), *it);
            else
                stored.remove(it.key());
        }
        return stored;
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
        if (!load(d_->kinds[i], proxyKinds()[i].schema, {"host", "port"}) ||
            (i == 0 && !g_settings_schema_has_key(d_->kinds[i].schema, "use-authentication")))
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

QVariantMap GSettingsProxyStore::proxiesAsWritten(const QString& serviceId, const QVariantMap& proxies) const {
    if (serviceId != kServiceId || !d_->root.settings) return proxies;
    return d_->proxiesFrom(d_->storedAfter(proxies));
}

QStringList GSettingsProxyStore::exceptionsIn(const QString& serviceId, const QVariantMap& proxies) const {
    if (serviceId != kServiceId || !d_->root.settings) return ProxySettingsStore::exceptionsIn(serviceId, proxies);
    // Without a list of the user's, GNOME goes by the schema's default one.
    const QVariantMap stored = d_->storedAfter(proxies);
    const QString key = QStringLiteral("ignore-hosts");
    return textList(stored.contains(key) ? stored.value(key) : d_->valueOf({}, "ignore-hosts")).value_or(QStringList());
}

QVariantMap GSettingsProxyStore::withExceptionsOf(const QString& serviceId, const QVariantMap& proxies,
                                                  const QVariantMap& from) const {
    QVariantMap out = ProxySettingsStore::withExceptionsOf(serviceId, proxies, from);
    const QVariant entries = out.value(kEntriesKey);
    if (serviceId != kServiceId || entries.typeId() != QMetaType::QVariantMap) return out;
    // The keys as stored are what is written: the list goes there as well.
    const QString key = QStringLiteral("ignore-hosts");
    QVariantMap stored = entries.toMap();
    const QVariant fromEntries = from.value(kEntriesKey);
    const QVariantMap source =
        fromEntries.typeId() == QMetaType::QVariantMap
            ? fromEntries.toMap()
            : (from.contains(ProxyKey::kExceptionsList) ? QVariantMap{{key, from.value(ProxyKey::kExceptionsList)}}
                                                       : QVariantMap());
    if (source.contains(key))
        stored.insert(key, source.value(key));
    else
        stored.remove(key);
    out.insert(kEntriesKey, stored);
    return out;
}
