#include "Gandry/ApplicationPorts.h"

#include "Gandry/ProxyBackup.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/UserDefaults.h"

namespace {

// The setting as the application reads it: a stored text, or a number read as its text;
// the default of its settings table otherwise.
QString settingIn(const QVariantMap& defaults, SettingsKey key) {
    const QVariant value = defaults.value(keyText(key));
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return QString::number(value.toLongLong());
        default:
            return defaultText(key).value_or(QString());
    }
}

}  // namespace

ApplicationPorts readApplicationPorts(const QString& userDefaultsPath) {
    // The application's own bound: whatever store it writes is read here.
    const ProxyBackupRead file = readDictionaryFile(userDefaultsPath, UserDefaults::kMaxFileBytes);
    const QVariantMap defaults = file.state == ProxyBackupRead::State::Usable ? file.services : QVariantMap();
    ApplicationPorts ports{settingIn(defaults, SettingsKey::localHttpPort),
                           settingIn(defaults, SettingsKey::localSockPort), QString()};
    if (file.state == ProxyBackupRead::State::Damaged) ports.unreadable = file.problem;
    return ports;
}
