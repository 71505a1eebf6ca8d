/*
 * Ties each settings key to the text it is stored under and to an optional default, in a table
 * fixed at compile time. An enumerator's number is also its row index, so keyText and defaultText
 * index straight into the table, while settingsKeyFromText goes the other way by scanning the
 * texts. This works only while enumeration and table agree, so two static_asserts stop the build
 * when the count or the order differs. A new key needs an enumerator, a row at the same position
 * and a larger array size.
 */
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

// The names under which settings and stored backend records live in the user defaults.
enum class SettingsKey {
    v2rayCoreVersion,
    v2rayServerList,
    v2raySubList,
    v2rayCurrentServerName,
    v2rayTurnOn,
    v2rayLogLevel,
    v2rayDnsJson,
    autoCheckVersion,
    autoLaunch,
    autoClearLog,
    autoUpdateServers,
    autoSelectFastestServer,
    runMode,
    userRules,
    gfwPacFileContent,
    gfwPacListUrl,
    localHttpHost,
    localHttpPort,
    localSockHost,
    localSockPort,
    dnsServers,
    enableUdp,
    enableMux,
    enableSniffing,
    muxConcurrent,
    localPacPort,
    routingDomainStrategy,
    routingRule,
    routingProxyDomains,
    routingProxyIps,
    routingDirectDomains,
    routingDirectIps,
    routingBlockDomains,
    routingBlockIps,
    userInfo,
    serverInfo,
    shopInfo,
    payInfo,
    conInfo,
    payOrder,
    versionInfo,
    deviceid,
    giftInfo,
    newsInfo,
};

// One row per key, in the order of the enumeration: the key's text and the text a reader
// takes when nothing is stored (nullptr: no default; reads give an empty text). This table
// is the only place either is written. The key texts are stored data: never change them.
struct SettingsKeyRow {
    // Lookups by key go by position and do not read this; rowsInOrder() checks it, and
    // settingsKeyFromText returns it.
    SettingsKey key;
    const char* text;
    // Used by settingText, settingPort and settingInteger. settingBool and settingStringList do
    // not look at it, so a default of "true" would not change what settingBool gives.
    const char* defaultText;
};

// With fewer than 44 rows the remaining ones would be zero-filled: key 0 and null texts. The last
// place would then hold key 0 instead of 43, which rowsInOrder() rejects.
inline constexpr std::array<SettingsKeyRow, 44> kSettingsKeys = {{
    {SettingsKey::v2rayCoreVersion, "v2rayCoreVersion", nullptr},
    {SettingsKey::v2rayServerList, "v2rayServerList", nullptr},
    {SettingsKey::v2raySubList, "v2raySubList", nullptr},
    {SettingsKey::v2rayCurrentServerName, "v2rayCurrentServerName", nullptr},
    {SettingsKey::v2rayTurnOn, "v2rayTurnOn", nullptr},
    {SettingsKey::v2rayLogLevel, "v2rayLogLevel", "info"},
    {SettingsKey::v2rayDnsJson, "v2rayDnsJson", nullptr},
    {SettingsKey::autoCheckVersion, "autoCheckVersion", nullptr},
    {SettingsKey::autoLaunch, "autoLaunch", nullptr},
    {SettingsKey::autoClearLog, "autoClearLog", nullptr},
    {SettingsKey::autoUpdateServers, "autoUpdateServers", nullptr},
    {SettingsKey::autoSelectFastestServer, "autoSelectFastestServer", nullptr},
    {SettingsKey::runMode, "runMode", nullptr},
    {SettingsKey::userRules, "userRules", nullptr},
    {SettingsKey::gfwPacFileContent, "gfwPacFileContent", nullptr},
    {SettingsKey::gfwPacListUrl, "gfwPacListUrl", nullptr},
    {SettingsKey::localHttpHost, "localHttpHost", "127.0.0.1"},
    {SettingsKey::localHttpPort, "localHttpPort", "10807"},
    {SettingsKey::localSockHost, "localSockHost", "127.0.0.1"},
    {SettingsKey::localSockPort, "localSockPort", "10809"},
    {SettingsKey::dnsServers, "dnsServers", nullptr},
    {SettingsKey::enableUdp, "enableUdp", nullptr},
    {SettingsKey::enableMux, "enableMux", nullptr},
    {SettingsKey::enableSniffing, "enableSniffing", nullptr},
    {SettingsKey::muxConcurrent, "muxConcurrent", "8"},
    {SettingsKey::localPacPort, "localPacPort", "10805"},
    {SettingsKey::routingDomainStrategy, "routingDomainStrategy", "AsIs"},
    {SettingsKey::routingRule, "routingRule", "0"},
    {SettingsKey::routingProxyDomains, "routingProxyDomains", nullptr},
    {SettingsKey::routingProxyIps, "routingProxyIps", nullptr},
    {SettingsKey::routingDirectDomains, "routingDirectDomains", nullptr},
    {SettingsKey::routingDirectIps, "routingDirectIps", nullptr},
    {SettingsKey::routingBlockDomains, "routingBlockDomains", nullptr},
    {SettingsKey::routingBlockIps, "routingBlockIps", nullptr},
    {SettingsKey::userInfo, "userInfo", nullptr},
    {SettingsKey::serverInfo, "serverInfo", nullptr},
    {SettingsKey::shopInfo, "shopInfo", nullptr},
    {SettingsKey::payInfo, "payInfo", nullptr},
    {SettingsKey::conInfo, "conInfo", nullptr},
    {SettingsKey::payOrder, "payOrder", nullptr},
    {SettingsKey::versionInfo, "versionInfo", nullptr},
    {SettingsKey::deviceid, "deviceid", nullptr},
    {SettingsKey::giftInfo, "giftInfo", nullptr},
    {SettingsKey::newsInfo, "newsInfo", nullptr},
}};

namespace settingskey_detail {
constexpr bool rowsInOrder() {
    // If the rows of localHttpPort (17) and localSockHost (18) were swapped, the check would fail
    // at i = 17, where the key reads 18.
    for (std::size_t i = 0; i < kSettingsKeys.size(); ++i)
        if (static_cast<std::size_t>(kSettingsKeys[i].key) != i) return false;
    return true;
}
constexpr std::array<const char*, kSettingsKeys.size()> keyTexts() {
    std::array<const char*, kSettingsKeys.size()> texts{};
    for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) texts[i] = kSettingsKeys[i].text;
    return texts;
}
}  // namespace settingskey_detail

// newsInfo is 43, so the table must have 44 rows. The check relies on newsInfo being the last
// enumerator; a key appended after it has to take its place here.
static_assert(static_cast<std::size_t>(SettingsKey::newsInfo) + 1 == kSettingsKeys.size());
static_assert(settingskey_detail::rowsInOrder(), "a row of kSettingsKeys is out of the enumeration's order");

// The key texts alone, in order.
inline constexpr std::array<const char*, kSettingsKeys.size()> kSettingsKeyTexts = settingskey_detail::keyTexts();

// There is no bounds check, so the key must be a declared enumerator, 0 to 43. localHttpPort is 17
// and reads row 17.
inline QString keyText(SettingsKey key) {
    return QString::fromLatin1(kSettingsKeys[static_cast<std::size_t>(key)].text);
}

// The table's default for `key`; none for a key without one.
inline std::optional<QString> defaultText(SettingsKey key) {
    const char* text = kSettingsKeys[static_cast<std::size_t>(key)].defaultText;
    // None, rather than an empty text, lets settingPort and settingInteger stop before parsing a
    // default that does not exist.
    if (!text) return std::nullopt;
    return QString::fromLatin1(text);
}

// The key whose text is `text`; none for a text outside the table.
inline std::optional<SettingsKey> settingsKeyFromText(QStringView text) {
    // The comparison is exact and case-sensitive: "localhttpport" finds no row. Settings runs this
    // scan for each change the store announces.
    for (const SettingsKeyRow& row : kSettingsKeys)
        if (text == QLatin1String(row.text)) return row.key;
    return std::nullopt;
}
