#include "platform/Keychain.h"

// Qt's "signals" keyword is a member name in GLib's headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "platform/Log.h"

#include <QFileInfo>
#include <QHash>

namespace {

const char* const kServiceName = "com.zantor.mac.Quorrin";

const SecretSchema* schema() {
    static const SecretSchema s = {"com.zantor.mac.Quorrin.Password",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Secrets that no Secret Service would take, for the rest of this process only.
QHash<QString, QString>& memory() {
    static QHash<QString, QString> secrets;
    return secrets;
}

bool& fallbackAnnounced() {
    static bool announced = false;
    return announced;
}

void announceFallback() {
    if (fallbackAnnounced()) return;
    fallbackAnnounced() = true;
    nslog(QStringLiteral("keychain: no Secret Service available; the account password is kept in memory only"));
}

}  // namespace

bool Keychain::sessionBusConfigured() {
    // Without an address GLib would try to start a bus of its own through X11, which would
    // outlive us; a desktop session always names its bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

bool Keychain::setPassword(const QString& item, const QString& secret) {
    if (sessionBusConfigured()) {
        GError* error = nullptr;
        const QByteArray account = item.toUtf8();
        const QByteArray value = secret.toUtf8();
        const QByteArray label = QByteArrayLiteral("Quorrin account password");
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                           value.constData(), nullptr, &error, "service", kServiceName,
                                                           "account", account.constData(), nullptr);
        if (error) g_error_free(error);
        if (stored) {
            memory().remove(item);
            return true;
        }
    }
    announceFallback();
    memory().insert(item, secret);
    return false;
}

std::optional<QString> Keychain::password(const QString& item) {
    if (sessionBusConfigured()) {
        GError* error = nullptr;
        const QByteArray account = item.toUtf8();
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", kServiceName, "account",
                                                   account.constData(), nullptr);
        if (error) g_error_free(error);
        if (found) {
            const QString text = QString::fromUtf8(found);
            secret_password_free(found);
            return text;
        }
    }
    const auto it = memory().constFind(item);
    if (it != memory().constEnd()) return *it;
    return std::nullopt;
}

void Keychain::removePassword(const QString& item) {
    memory().remove(item);
    if (!sessionBusConfigured()) return;
    GError* error = nullptr;
    const QByteArray account = item.toUtf8();
    secret_password_clear_sync(schema(), nullptr, &error, "service", kServiceName, "account", account.constData(),
                               nullptr);
    if (error) g_error_free(error);
}

void Keychain::resetForTesting() {
    memory().clear();
    fallbackAnnounced() = false;
}
