#include "Gandry/ApplicationPorts.h"

#include "Gandry/ProxyBackup.h"
#include "Quorrin/model/SettingsKey.h"

namespace {

// The largest user defaults file read; a larger one counts as damaged. The application does
// not stop writing at this size; 10,000 profiles of some 4 KB each take about 40 MiB.
constexpr qint64 kMaxUserDefaultsBytes = 256 * 1024 * 1024;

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
    const ProxyBackupRead file = readDictionaryFile(userDefaultsPath, kMaxUserDefaultsBytes);
    // The application starts afresh from a file it cannot read, with the defaults.
    const QVariantMap defaults = file.state == ProxyBackupRead::State::Usable ? file.services : QVariantMap();
    return {settingIn(defaults, SettingsKey::localHttpPort), settingIn(defaults, SettingsKey::localSockPort)};
}
