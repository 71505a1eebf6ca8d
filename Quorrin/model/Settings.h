#pragma once

#include "Quorrin/model/SettingsKey.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class UserDefaults;

// parsePort (platform/PortNumber.h) for a Qt text.
std::optional<std::uint16_t> portFromText(QStringView text);

// Reads of the settings in the standard user defaults, with the defaults of kSettingsKeys.

// The stored value as text; the table's default when nothing (or no text) is stored; an empty
// text when the key has no default.
QString settingText(SettingsKey key);
// The stored array when it holds texts only; an empty list otherwise.
QStringList settingStringList(SettingsKey key);
// The stored value as a boolean (false when absent).
bool settingBool(SettingsKey key);
// settingText read as a port (1-65535); the table's default when the text is not one. None
// only for a key without a usable default.
std::optional<std::uint16_t> settingPort(SettingsKey key);
// settingText read as a decimal integer; the table's default when the text is not one.
std::optional<std::int64_t> settingInteger(SettingsKey key);

// Announces changes of the settings of the table, as stored in `store`: the preference panes
// and the menu follow the values they show through changed(). Keys outside the table (the
// stored profiles, for instance) are not announced.
class Settings : public QObject {
    Q_OBJECT

public:
    explicit Settings(QObject* parent = nullptr);
    explicit Settings(UserDefaults& store, QObject* parent = nullptr);

signals:
    void changed(SettingsKey key);
};
