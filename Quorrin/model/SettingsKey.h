#pragma once

#include <QString>

#include <array>

// The names under which settings and stored backend records live in the user defaults.
// The texts are stored data: never change them.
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

inline constexpr std::array<const char*, 44> kSettingsKeyTexts = {
    "v2rayCoreVersion",    "v2rayServerList",      "v2raySubList",      "v2rayCurrentServerName",
    "v2rayTurnOn",         "v2rayLogLevel",        "v2rayDnsJson",      "autoCheckVersion",
    "autoLaunch",          "autoClearLog",         "autoUpdateServers", "autoSelectFastestServer",
    "runMode",             "userRules",            "gfwPacFileContent", "gfwPacListUrl",
    "localHttpHost",       "localHttpPort",        "localSockHost",     "localSockPort",
    "dnsServers",          "enableUdp",            "enableMux",         "enableSniffing",
    "muxConcurrent",       "localPacPort",         "routingDomainStrategy", "routingRule",
    "routingProxyDomains", "routingProxyIps",      "routingDirectDomains", "routingDirectIps",
    "routingBlockDomains", "routingBlockIps",      "userInfo",          "serverInfo",
    "shopInfo",            "payInfo",              "conInfo",           "payOrder",
    "versionInfo",         "deviceid",             "giftInfo",          "newsInfo",
};

static_assert(static_cast<std::size_t>(SettingsKey::newsInfo) + 1 == kSettingsKeyTexts.size());

inline QString keyText(SettingsKey key) {
    return QString::fromLatin1(kSettingsKeyTexts[static_cast<std::size_t>(key)]);
}
