/*
 * Reads settings in two steps: the text stored in the user defaults, then the key table's default
 * when nothing is stored. Port and integer reads parse that text and go back to the table's
 * default if parsing fails. Settings turns the store's change texts into keys and emits those.
 */
#include "Quorrin/model/Settings.h"

#include "Quorrin/model/DecimalText.h"
#include "platform/PortNumber.h"
#include "platform/UserDefaults.h"

QString settingText(SettingsKey key) {
    // Presence alone counts: a stored empty text is returned as it is, not replaced by the
    // default.
    if (std::optional<QString> stored = UserDefaults::standard().string(keyText(key))) return *stored;
    return defaultText(key).value_or(QString());
}

QStringList settingStringList(SettingsKey key) {
    return UserDefaults::standard().stringArray(keyText(key)).value_or(QStringList());
}

bool settingBool(SettingsKey key) { return UserDefaults::standard().boolean(keyText(key)); }

std::optional<std::uint16_t> portFromText(QStringView text) {
    return parsePort(std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size())));
}

std::optional<std::uint16_t> settingPort(SettingsKey key) {
    // A stored "abc" for localHttpPort fails here, and the table's "10807" then gives 10807.
    if (const auto port = portFromText(settingText(key))) return port;
    const std::optional<QString> fallback = defaultText(key);
    if (!fallback) return std::nullopt;
    return portFromText(*fallback);
}

std::optional<std::int64_t> settingInteger(SettingsKey key) {
    if (const auto value = parseDecimalInt64(settingText(key))) return value;
    const std::optional<QString> fallback = defaultText(key);
    if (!fallback) return std::nullopt;
    return parseDecimalInt64(*fallback);
}

Settings::Settings(QObject* parent) : Settings(UserDefaults::standard(), parent) {}

Settings::Settings(UserDefaults& store, QObject* parent) : QObject(parent) {
    connect(&store, &UserDefaults::changed, this, [this](const QString& text) {
        if (const std::optional<SettingsKey> key = settingsKeyFromText(text)) emit changed(*key);
    });
}
