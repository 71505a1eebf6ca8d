#include "platform/PlasmaProxyStore.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

// Qt's "signals" keyword clashes with a field name in the GIO headers.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

const QString PlasmaProxyStore::kServiceId = QStringLiteral("org.kde.kioslaverc");
const QString PlasmaProxyStore::kEntriesKey = QStringLiteral("PlasmaEntries");

namespace {

const QByteArray kGroup = QByteArrayLiteral("Proxy Settings");
const QByteArray kProxyType = QByteArrayLiteral("ProxyType");
const QByteArray kConfigScript = QByteArrayLiteral("Proxy Config Script");
const QByteArray kNoProxyFor = QByteArrayLiteral("NoProxyFor");
const QByteArray kReversedException = QByteArrayLiteral("ReversedException");

// One manual proxy kind: its kioslaverc entry, the scheme Plasma writes, and its keys.
struct PlasmaProxyKind {
    QByteArray entry;
    const char* scheme;
    QString enableKey, proxyKey, portKey;
};

const std::array<PlasmaProxyKind, 3>& plasmaProxyKinds() {
    static const std::array<PlasmaProxyKind, 3> kinds = {{
        {QByteArrayLiteral("httpProxy"), "http://", ProxyKey::kHttpEnable, ProxyKey::kHttpProxy, ProxyKey::kHttpPort},
        {QByteArrayLiteral("httpsProxy"), "http://", ProxyKey::kHttpsEnable, ProxyKey::kHttpsProxy,
         ProxyKey::kHttpsPort},
        {QByteArrayLiteral("socksProxy"), "socks://", ProxyKey::kSocksEnable, ProxyKey::kSocksProxy,
         ProxyKey::kSocksPort},
    }};
    return kinds;
}

// The entries this store writes; every other line of the file stays as it is.
const QList<QByteArray>& managedEntries() {
    static const QList<QByteArray> entries = {kProxyType,
                                              plasmaProxyKinds()[0].entry,
                                              plasmaProxyKinds()[1].entry,
                                              plasmaProxyKinds()[2].entry,
                                              kConfigScript,
                                              kNoProxyFor,
                                              kReversedException};
    return entries;
}

enum class ProxyType { None = 0, Manual = 1, AutoConfig = 2, EnvironmentVariables = 4 };

const QStringList& loopbackExceptions() {
    static const QStringList hosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    return hosts;
}

// One line of the file as KConfig reads it.
struct ParsedLine {
    enum class Kind { Other, Group, Entry } kind = Kind::Other;
    QByteArray group;  // Group: the group's name; a nested or odd header gives ""
    QByteArray key;    // Entry: the key without its "[$...]" options; "" for a localised one
    QByteArray value;  // Entry: the raw value, trimmed
};

ParsedLine parseLine(const QByteArray& line) {
    ParsedLine parsed;
    const QByteArray text = line.trimmed();
    if (text.isEmpty() || text.startsWith('#')) return parsed;
    if (text.startsWith('[')) {
        parsed.kind = ParsedLine::Kind::Group;
        const qsizetype close = text.indexOf(']');
        if (close < 0) return parsed;
        const QByteArray rest = text.mid(close + 1);
        if (rest.isEmpty() || rest.startsWith("[$")) parsed.group = text.mid(1, close - 1);
        return parsed;
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0) return parsed;
    parsed.kind = ParsedLine::Kind::Entry;
    QByteArray key = text.left(equals).trimmed();
    const qsizetype bracket = key.indexOf('[');
    if (bracket >= 0) {
        // "key[$e]" carries options; "key[de]" is a translation, never ours.
        key = key.mid(bracket).startsWith("[$") ? key.left(bracket).trimmed() : QByteArray();
    }
    parsed.key = key;
    parsed.value = text.mid(equals + 1).trimmed();
    return parsed;
}

// KConfig's escapes of a value.
QString unescape(const QByteArray& raw) {
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const char next = raw.at(++i);
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x':
                if (i + 2 < raw.size()) {
                    bool ok = false;
                    const int byte = raw.mid(i + 1, 2).toInt(&ok, 16);
                    if (ok) {
                        out += static_cast<char>(byte);
                        i += 2;
                        break;
                    }
                }
                out += "\\x";
                break;
            default:
                out += '\\';
                out += next;
        }
    }
    return QString::fromUtf8(out);
}

QByteArray escape(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == ' ' && (i == 0 || i + 1 == bytes.size()))
            out += "\\s";
        else
            out += c;
    }
    return out;
}

// The managed entries of the "Proxy Settings" group: key -> the whole line. A key that
// appears twice counts by its last line, as KConfig reads it.
std::map<QByteArray, QByteArray> managedLines(const QList<QByteArray>& lines) {
    std::map<QByteArray, QByteArray> found;
    bool inGroup = false;
    for (const QByteArray& line : lines) {
        const ParsedLine parsed = parseLine(line);
        if (parsed.kind == ParsedLine::Kind::Group)
            inGroup = parsed.group == kGroup;
        else if (parsed.kind == ParsedLine::Kind::Entry && inGroup && managedEntries().contains(parsed.key))
            found[parsed.key] = line;
    }
    return found;
}

QString entryValue(const std::map<QByteArray, QByteArray>& lines, const QByteArray& key) {
    const auto it = lines.find(key);
    return it == lines.end() ? QString() : unescape(parseLine(it->second).value);
}

struct HostPort {
    QString host;
    std::optional<int> port;
};

// "scheme://host port" as Plasma writes it, or "scheme://host:port"; the scheme is optional.
HostPort parseProxy(QString text) {
    HostPort out;
    text = text.trimmed();
    QString portText;
    const qsizetype blank = text.lastIndexOf(u' ');
    if (blank >= 0) {
        portText = text.mid(blank + 1);
        text = text.left(blank).trimmed();
    }
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) text = text.mid(schemeEnd + 3);
    while (text.endsWith(u'/')) text.chop(1);
    if (portText.isEmpty()) {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon >= 0 && text.indexOf(u']', colon) < 0 && text.count(u':') == 1) {
            portText = text.mid(colon + 1);
            text = text.left(colon);
        }
    }
    if (text.startsWith(u'[') && text.endsWith(u']')) text = text.mid(1, text.size() - 2);
    out.host = text;
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (ok && port >= 0 && port <= 65535) out.port = port;
    return out;
}

QVariantMap proxiesFromLines(const std::map<QByteArray, QByteArray>& lines) {
    QVariantMap dict;
    bool typeOk = false;
    const int type = entryValue(lines, kProxyType).toInt(&typeOk);
    const ProxyType mode = typeOk ? static_cast<ProxyType>(type) : ProxyType::None;

    // In the environment-variable form the entries name variables, not proxies.
    if (mode != ProxyType::EnvironmentVariables) {
        for (const PlasmaProxyKind& kind : plasmaProxyKinds()) {
            const HostPort proxy = parseProxy(entryValue(lines, kind.entry));
            if (proxy.host.isEmpty()) continue;
            dict.insert(kind.proxyKey, proxy.host);
            if (proxy.port) dict.insert(kind.portKey, qint64(*proxy.port));
            const bool enabled = mode == ProxyType::Manual && proxy.port && *proxy.port != 0;
            dict.insert(kind.enableKey, qint64(enabled ? 1 : 0));
        }
    }
    const QString script = entryValue(lines, kConfigScript);
    if (!script.isEmpty()) {
        dict.insert(ProxyKey::kProxyAutoConfigUrlString, script);
        dict.insert(ProxyKey::kProxyAutoConfigEnable, qint64(mode == ProxyType::AutoConfig ? 1 : 0));
    }
    const QString noProxy = entryValue(lines, kNoProxyFor);
    if (mode != ProxyType::EnvironmentVariables && !noProxy.isEmpty()) {
        QVariantList hosts;
        for (const QString& host : noProxy.split(u',', Qt::SkipEmptyParts))
            if (!host.trimmed().isEmpty()) hosts << host.trimmed();
        dict.insert(ProxyKey::kExceptionsList, hosts);
    }
    QVariantMap raw;
    for (const auto& [key, line] : lines) raw.insert(QString::fromUtf8(key), QString::fromUtf8(line));
    dict.insert(PlasmaProxyStore::kEntriesKey, raw);
    return dict;
}

// The lines a dictionary asks for: key -> line, or nothing for an entry to remove. The
// lines read from the file come back as they were; any other dictionary sets every entry.
std::map<QByteArray, std::optional<QByteArray>> wantedLines(const QVariantMap& dict) {
    std::map<QByteArray, std::optional<QByteArray>> wanted;
    const QVariant raw = dict.value(PlasmaProxyStore::kEntriesKey);
    if (raw.typeId() == QMetaType::QVariantMap) {
        const QVariantMap entries = raw.toMap();
        bool usable = true;
        for (auto it = entries.cbegin(); it != entries.cend() && usable; ++it) {
            const QByteArray line = it->toString().toUtf8();
            const ParsedLine parsed = parseLine(line);
            // One line each; a CR may only end it, as in a file with CR LF line ends.
            const qsizetype cr = line.indexOf('\r');
            usable = it->typeId() == QMetaType::QString && !line.contains('\n') && (cr < 0 || cr == line.size() - 1) &&
                     parsed.kind == ParsedLine::Kind::Entry && parsed.key == it.key().toUtf8() &&
                     managedEntries().contains(parsed.key);
        }
        if (usable) {
            for (const QByteArray& key : managedEntries()) {
                const QString line = entries.value(QString::fromUtf8(key)).toString();
                wanted[key] = entries.contains(QString::fromUtf8(key)) ? std::optional(line.toUtf8()) : std::nullopt;
            }
            return wanted;
        }
    }

    auto line = [](const QByteArray& key, const QString& value) { return key + '=' + escape(value); };
    const bool autoConfig = proxyFlagIsOn(dict.value(ProxyKey::kProxyAutoConfigEnable));
    bool anyManual = false;
    for (const PlasmaProxyKind& kind : plasmaProxyKinds())
        anyManual = anyManual || proxyFlagIsOn(dict.value(kind.enableKey));
    // Plasma keeps one type where other systems keep a flag per kind; automatic
    // configuration wins, as it does there.
    const ProxyType type = autoConfig ? ProxyType::AutoConfig : anyManual ? ProxyType::Manual : ProxyType::None;
    wanted[kProxyType] = line(kProxyType, QString::number(static_cast<int>(type)));
    for (const PlasmaProxyKind& kind : plasmaProxyKinds()) {
        const QVariant host = dict.value(kind.proxyKey);
        const QVariant port = dict.value(kind.portKey);
        QString value;
        if (host.typeId() == QMetaType::QString && !host.toString().isEmpty()) {
            const QString name = host.toString();
            value = QLatin1String(kind.scheme) + (name.contains(u':') ? u'[' + name + u']' : name);
            bool ok = false;
            const qint64 number = port.toLongLong(&ok);
            if (ok && port.typeId() != QMetaType::QString && number >= 0 && number <= 65535)
                value += u' ' + QString::number(number);
        }
        wanted[kind.entry] = line(kind.entry, value);
    }
    const QVariant url = dict.value(ProxyKey::kProxyAutoConfigUrlString);
    wanted[kConfigScript] = line(kConfigScript, url.typeId() == QMetaType::QString ? url.toString() : QString());
    // KIO sends even loopback through a manual proxy: those stay direct, as elsewhere.
    QStringList exceptions;
    if (type == ProxyType::Manual) exceptions = loopbackExceptions();
    // Lists of a hundred thousand hosts are met: each is looked up in a set, not the list.
    QSet<QString> listed(exceptions.cbegin(), exceptions.cend());
    const QVariantList hosts = dict.value(ProxyKey::kExceptionsList).toList();
    exceptions.reserve(exceptions.size() + hosts.size());
    for (const QVariant& host : hosts) {
        if (host.typeId() != QMetaType::QString) continue;
        const QString name = host.toString();
        if (listed.contains(name)) continue;
        listed.insert(name);
        exceptions << name;
    }
    wanted[kNoProxyFor] = line(kNoProxyFor, exceptions.join(u','));
    wanted[kReversedException] = line(kReversedException, QStringLiteral("false"));
    return wanted;
}

// Removes a proxy group left without entries (as KConfig does), with the blank line that
// set it apart at the end of the file, so that a group this store added goes again.
void dropEmptyGroups(QList<QByteArray>& lines) {
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const ParsedLine header = parseLine(lines.at(i));
        if (header.kind != ParsedLine::Kind::Group || header.group != kGroup) continue;
        qsizetype end = i + 1;
        bool hasLines = false;
        for (; end < lines.size(); ++end) {
            const ParsedLine parsed = parseLine(lines.at(end));
            if (parsed.kind == ParsedLine::Kind::Group) break;
            hasLines = hasLines || !lines.at(end).trimmed().isEmpty();
        }
        if (hasLines) continue;
        lines.remove(i, end - i);
        if (i == lines.size())
            while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
        i = std::min(i, lines.size());
    }
}

// The file's lines with the managed entries of the group replaced where they stand,
// removed, or added after the group's last entry (a group made at the end when missing).
QByteArray rewrite(const QByteArray& content, const std::map<QByteArray, std::optional<QByteArray>>& wanted) {
    QList<QByteArray> lines = content.split('\n');
    const bool endsWithNewline = content.endsWith('\n');
    if (endsWithNewline || content.isEmpty()) lines.removeLast();

    QList<QByteArray> out;
    std::map<QByteArray, bool> placed;
    bool inGroup = false;
    qsizetype insertAt = -1;  // in `out`: after the first group's last entry
    bool firstGroupDone = false;
    for (const QByteArray& line : lines) {
        const ParsedLine parsed = parseLine(line);
        if (parsed.kind == ParsedLine::Kind::Group) {
            if (inGroup) firstGroupDone = true;
            inGroup = parsed.group == kGroup;
            out << line;
            if (inGroup && !firstGroupDone && insertAt < 0) insertAt = out.size();
            continue;
        }
        if (inGroup && parsed.kind == ParsedLine::Kind::Entry && managedEntries().contains(parsed.key)) {
            const auto it = wanted.find(parsed.key);
            if (it != wanted.end() && it->second && !placed[parsed.key]) {
                out << *it->second;
                placed[parsed.key] = true;
            }
        } else {
            out << line;
        }
        if (inGroup && !firstGroupDone && parsed.kind == ParsedLine::Kind::Entry) insertAt = out.size();
    }
    QList<QByteArray> missing;
    for (const QByteArray& key : managedEntries()) {
        const auto it = wanted.find(key);
        if (it != wanted.end() && it->second && !placed[key]) missing << *it->second;
    }
    if (!missing.isEmpty()) {
        if (insertAt < 0) {
            if (!out.isEmpty() && !out.last().trimmed().isEmpty()) out << QByteArray();
            out << '[' + kGroup + ']';
            insertAt = out.size();
        }
        for (const QByteArray& line : missing) out.insert(insertAt++, line);
    }
    dropEmptyGroups(out);
    QByteArray result = out.join('\n');
    if (endsWithNewline || (content.isEmpty() && !out.isEmpty())) result += '\n';
    return result;
}

std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // One byte past the bound tells a file that grew past it.
    return file.read(PlasmaProxyStore::kMaxFileBytes + 1);
}

// The session bus's address without starting one: the variable, else the bus socket of
// the user's runtime folder.
QByteArray sessionBusAddress() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    const QByteArray socket = runtime + "/bus";
    struct stat st {};
    if (::stat(socket.constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    gchar* escaped = g_dbus_address_escape_value(socket.constData());
    const QByteArray result = QByteArrayLiteral("unix:path=") + escaped;
    g_free(escaped);
    return result;
}

// Plasma's PAC client (kded's proxyscout) keeps the script it loaded until it is reset, as
// Plasma's settings module does after saving; kded5's, and kded6's where Plasma 6 runs.
// A bus without them is left alone; nothing is started for the call.
void resetPacClients(GDBusConnection* connection, GCancellable* cancellable) {
    for (const char* name : {"org.kde.kded5", "org.kde.kded6"}) {
        GError* error = nullptr;
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable, &error);
        gboolean hasOwner = FALSE;
        if (owned) {
            g_variant_get(owned, "(b)", &hasOwner);
            g_variant_unref(owned);
        }
        GVariant* reply = nullptr;
        if (hasOwner)
            reply = g_dbus_connection_call_sync(connection, name, "/modules/proxyscout", "org.kde.KPAC.ProxyScout",
                                                "reset", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                                cancellable, &error);
        if (reply) g_variant_unref(reply);
        if (error)
            nslog(QStringLiteral("Plasma's PAC client was not reset (") + QString::fromLatin1(name) +
                  QStringLiteral("): ") + QString::fromUtf8(error->message));
        g_clear_error(&error);
    }
}

// Sends the signal with which Plasma's settings module asks KIO's programs to read their
// settings again. A bus that does not answer within the bound is given up on.
void tellProgramsToReload() {
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty()) return;

    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) g_cancellable_cancel(cancellable);
    });

    GError* error = nullptr;
    bool sent = false;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error);
    if (connection) {
        sent = g_dbus_connection_emit_signal(connection, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                             "reparseSlaveConfiguration", g_variant_new("(s)", ""), &error) &&
               g_dbus_connection_flush_sync(connection, cancellable, &error);
        if (sent) resetPacClients(connection, cancellable);
        g_object_unref(connection);
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    g_object_unref(cancellable);
    if (!sent)
        nslog(QStringLiteral("Plasma's programs were not told to reload their proxy settings: ") +
              QString::fromUtf8(error ? error->message : "unknown error"));
    g_clear_error(&error);
}

}  // namespace

PlasmaProxyStore::PlasmaProxyStore(QString path) : path_(std::move(path)) {}

QString PlasmaProxyStore::defaultPath() { return Paths::configHome() + QStringLiteral("/kioslaverc"); }

bool PlasmaProxyStore::sessionIsPlasma() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool PlasmaProxyStore::open(QString* error) {
    opened_ = false;
    refused_ = false;
    refusal_.clear();
    pending_.reset();
    const FileContents content = readRegularFile(path_, kMaxFileBytes);
    if (content.state == FileReadState::missing) {
        // Plasma has never been set up here: its programs have no settings to follow.
        if (error) *error = QStringLiteral("no ") + path_;
        return false;
    }
    if (content.state != FileReadState::read) {
        // There but not read (too large, out of reach, not a file), so never saved, so never
        // switched: a restore could not give it back. Plasma's programs would go direct while
        // GNOME's follow the switch.
        refused_ = true;
        refusal_ = content.failure;
        if (error) *error = content.failure + QStringLiteral("; the proxy settings are left as they are");
        return false;
    }
    proxies_ = proxiesFromLines(managedLines(content.bytes.split('\n')));
    opened_ = true;
    return true;
}

QMap<QString, QString> PlasmaProxyStore::unreadServices() const {
    if (!refused_) return {};
    return {{kServiceId, refusal_}};
}

QVariantMap PlasmaProxyStore::networkServices() const {
    if (!opened_) return {};
    const QVariantMap service = {
        {NetworkServiceKey::kInterface, QVariantMap{{NetworkServiceKey::kHardware, QStringLiteral("Ethernet")}}},
        {NetworkServiceKey::kUserDefinedName, QStringLiteral("Plasma")},
        {NetworkServiceKey::kProxies, proxies_},
    };
    return {{kServiceId, service}};
}

QVariantMap PlasmaProxyStore::withCarriedExceptions(const QVariantMap& proxies) const {
    QVariantMap dict = proxies;
    if (!dict.contains(kEntriesKey) && !dict.contains(ProxyKey::kExceptionsList)) {
        // Settings made from the keys alone (ours): the user's own exceptions stay direct
        // while they are set, unless the list named the only hosts to send through a proxy.
        const QByteArray reversed =
            proxies_.value(kEntriesKey).toMap().value(QString::fromUtf8(kReversedException)).toString().toUtf8();
        QVariantList carried;
        if (parseLine(reversed).value != "true")
            for (const QVariant& host : proxies_.value(ProxyKey::kExceptionsList).toList())
                if (!loopbackExceptions().contains(host.toString())) carried << host;
        if (!carried.isEmpty()) dict.insert(ProxyKey::kExceptionsList, carried);
    }
    return dict;
}

bool PlasmaProxyStore::setProxies(const QString& serviceId, const QVariantMap& proxies) {
    if (!opened_ || serviceId != kServiceId) return false;
    const QVariantMap dict = withCarriedExceptions(proxies);
    pending_ = dict;
    proxies_ = dict;
    return true;
}

bool PlasmaProxyStore::commitChanges() {
    if (!opened_) return false;
    if (!pending_) return true;
    // A kioslaverc kept elsewhere and linked here is written where it lives.
    const QFileInfo info(path_);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path_;
    const std::optional<QByteArray> content = readAll(target);
    if (!content) return false;
    struct stat st {};
    int mode = 0600;
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) mode = static_cast<int>(st.st_mode & 0777);
    const QByteArray updated = rewrite(*content, wantedLines(*pending_));
    if (updated.size() > kMaxFileBytes) {
        nslog(target + QStringLiteral(" would be larger than ") + QString::number(kMaxFileBytes) +
              QStringLiteral(" bytes; not written"));
        return false;
    }
    if (updated != *content && !writeFileAtomically(target, updated, mode)) return false;
    pending_.reset();
    return true;
}

bool PlasmaProxyStore::applyChanges() {
    if (!opened_) return false;
    tellProgramsToReload();
    return true;
}

void PlasmaProxyStore::synchronize() {
    QString ignored;
    open(&ignored);
}

QVariantMap PlasmaProxyStore::proxiesAsWritten(const QString& serviceId, const QVariantMap& proxies) const {
    if (serviceId != kServiceId) return proxies;
    std::map<QByteArray, QByteArray> lines;
    for (const auto& [key, line] : wantedLines(withCarriedExceptions(proxies)))
        if (line) lines[key] = *line;
    return proxiesFromLines(lines);
}

QStringList PlasmaProxyStore::exceptionsIn(const QString& serviceId, const QVariantMap& proxies) const {
    if (serviceId != kServiceId) return ProxySettingsStore::exceptionsIn(serviceId, proxies);
    // The list as the line that is written has it, whatever ProxyType says.
    const QVariantMap lines = proxiesAsWritten(serviceId, proxies).value(kEntriesKey).toMap();
    QStringList hosts;
    const QString noProxy = unescape(parseLine(lines.value(QString::fromUtf8(kNoProxyFor)).toString().toUtf8()).value);
    for (const QString& host : noProxy.split(u',', Qt::SkipEmptyParts))
        if (!host.trimmed().isEmpty()) hosts << host.trimmed();
    return hosts;
}

QVariantMap PlasmaProxyStore::withExceptionsOf(const QString& serviceId, const QVariantMap& proxies,
                                               const QVariantMap& from) const {
    QVariantMap out = ProxySettingsStore::withExceptionsOf(serviceId, proxies, from);
    const QVariant entries = out.value(kEntriesKey);
    if (serviceId != kServiceId || entries.typeId() != QMetaType::QVariantMap) return out;
    // The lines are what is written: the list goes there as well, as `from` has it.
    const QString key = QString::fromUtf8(kNoProxyFor);
    QVariantMap lines = entries.toMap();
    const QVariant fromEntries = from.value(kEntriesKey);
    if (fromEntries.typeId() == QMetaType::QVariantMap) {
        const QVariantMap fromLines = fromEntries.toMap();
        if (fromLines.contains(key))
            lines.insert(key, fromLines.value(key));
        else
            lines.remove(key);
    } else {
        QStringList hosts;
        for (const QVariant& host : from.value(ProxyKey::kExceptionsList).toList())
            if (host.typeId() == QMetaType::QString) hosts << host.toString();
        QByteArray line = kNoProxyFor + '=' + escape(hosts.join(u','));
        // In a file with CR LF line ends the new line ends as the one it replaces.
        if (lines.value(key).toString().endsWith(u'\r')) line += '\r';
        lines.insert(key, QString::fromUtf8(line));
    }
    out.insert(kEntriesKey, lines);
    return out;
}
