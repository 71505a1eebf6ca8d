#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>

// The desktop's proxy settings, seen as a set of network services the way the proxy tool
// has always worked with them: a "NetworkServices" dictionary from service identifier to
// the service's dictionary, where "Interface" holds the hardware kind under "Hardware" and
// "Proxies" holds the proxy keys below.
//
// Changes are made in memory with setProxies() and take effect through the three steps
// of a preferences session: commitChanges() stores them, applyChanges() makes them active
// for other programs, synchronize() drops what this object keeps so the next read comes
// from the store again.
class ProxySettingsStore {
public:
    virtual ~ProxySettingsStore() = default;

    // Reads the services. False, with a reason in `error`, when the store cannot be used;
    // nothing else may be called then.
    virtual bool open(QString* error) = 0;
    virtual QVariantMap networkServices() const = 0;
    // Replaces the service's "Proxies" dictionary whole. False for an unknown service.
    virtual bool setProxies(const QString& serviceId, const QVariantMap& proxies) = 0;
    virtual bool commitChanges() = 0;
    virtual bool applyChanges() = 0;
    virtual void synchronize() = 0;
    // True after open() failed on settings that are there but are refused (too large, or
    // cannot be read): the desktop's settings must then not be switched in part.
    virtual bool refused() const { return false; }
    // As open(), for a run that only gives settings back: settings that are refused are left
    // out rather than failing the whole, and named by unreadServices(). Whatever can be read
    // is given back, whatever else cannot. False when nothing at all can be read.
    virtual bool openReadable(QString* error) { return open(error); }
    // The services that the last open left out as refused, each with why (the path in it).
    virtual QMap<QString, QString> unreadServices() const { return {}; }
    // The dictionary that reading the service back would give after setProxies(serviceId,
    // proxies), for a store whose own form of the settings may say more than the keys.
    virtual QVariantMap proxiesAsWritten(const QString& serviceId, const QVariantMap& proxies) const {
        (void)serviceId;
        return proxies;
    }
    // The hosts that go direct by `proxies` of the service, in their order, as the desktop
    // reads them: its own default list where the settings set none.
    virtual QStringList exceptionsIn(const QString& serviceId, const QVariantMap& proxies) const;
    // `proxies` with the exceptions of `from` in place of its own, in the form `from` has
    // them: the store's own form (its lines or keys) where `from` holds it, else as its
    // "ExceptionsList" (none when it has none).
    virtual QVariantMap withExceptionsOf(const QString& serviceId, const QVariantMap& proxies,
                                         const QVariantMap& from) const;
};

// The proxy keys, as the system's proxy dictionaries name them.
namespace ProxyKey {
inline const QString kHttpEnable = QStringLiteral("HTTPEnable");
inline const QString kHttpProxy = QStringLiteral("HTTPProxy");
inline const QString kHttpPort = QStringLiteral("HTTPPort");
inline const QString kHttpsEnable = QStringLiteral("HTTPSEnable");
inline const QString kHttpsProxy = QStringLiteral("HTTPSProxy");
inline const QString kHttpsPort = QStringLiteral("HTTPSPort");
inline const QString kSocksEnable = QStringLiteral("SOCKSEnable");
inline const QString kSocksProxy = QStringLiteral("SOCKSProxy");
inline const QString kSocksPort = QStringLiteral("SOCKSPort");
inline const QString kExcludeSimpleHostnames = QStringLiteral("ExcludeSimpleHostnames");
inline const QString kExceptionsList = QStringLiteral("ExceptionsList");
inline const QString kProxyAutoConfigEnable = QStringLiteral("ProxyAutoConfigEnable");
inline const QString kProxyAutoConfigUrlString = QStringLiteral("ProxyAutoConfigURLString");
}  // namespace ProxyKey

// Whether a host text names this machine: "localhost", 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);

// A flag of a proxy dictionary: a number other than 0, or a true boolean.
bool proxyFlagIsOn(const QVariant& value);

// Keys of the services dictionary.
namespace NetworkServiceKey {
inline const QString kInterface = QStringLiteral("Interface");
inline const QString kHardware = QStringLiteral("Hardware");
inline const QString kProxies = QStringLiteral("Proxies");
inline const QString kUserDefinedName = QStringLiteral("UserDefinedName");
}  // namespace NetworkServiceKey

// Which store the proxy tool works on, from QUORRIN_PROXY_STORE: unset, empty or
// "gsettings" is the desktop's GSettings, together with Plasma's kioslaverc when
// XDG_CURRENT_DESKTOP names KDE (each skipped when it is not there, see PlasmaProxyStore); "file:<absolute path>" is a
// property-list file shaped like the services dictionary (used by the tests). Any other value gives a store whose
// open() fails, so a mistyped setting never lands on the real desktop by surprise.
std::unique_ptr<ProxySettingsStore> makeProxySettingsStore();
