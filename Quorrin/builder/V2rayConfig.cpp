#include "Quorrin/builder/V2rayConfig.h"

#include "Quorrin/model/DecimalText.h"
#include "Quorrin/builder/FormatScript.h"
#include "Quorrin/model/Settings.h"
#include "platform/Log.h"

std::optional<V2rayConfig::RoutingRule> V2rayConfig::routingRuleFromInt(std::int64_t value) {
    if (value < 0 || value > 3) return std::nullopt;
    return static_cast<RoutingRule>(value);
}

V2rayConfig::V2rayConfig()
    // A routing list is used only when it holds texts alone; anything else counts as no list.
    : routingProxyDomains(settingStringList(SettingsKey::routingProxyDomains)),
      routingProxyIps(settingStringList(SettingsKey::routingProxyIps)),
      routingDirectDomains(settingStringList(SettingsKey::routingDirectDomains)),
      routingDirectIps(settingStringList(SettingsKey::routingDirectIps)),
      routingBlockDomains(settingStringList(SettingsKey::routingBlockDomains)),
      routingBlockIps(settingStringList(SettingsKey::routingBlockIps)) {
    // The form's own starting values where they differ from the model types' defaults.
    streamKcp = KcpSettings{.mtu = 1350,
                            .tti = 20,
                            .uplinkCapacity = 50,
                            .downlinkCapacity = 20,
                            .congestion = false,
                            .readBufferSize = 1,
                            .writeBufferSize = 1,
                            .header = {.type = "none"}};
    streamH2.host = {std::string()};

    // The local settings are read once; later changes reach the instance only through its
    // holder, who sets the fields directly.
    enableMux = settingBool(SettingsKey::enableMux);
    enableUdp = settingBool(SettingsKey::enableUdp);
    enableSniffing = settingBool(SettingsKey::enableSniffing);
    httpPort = settingText(SettingsKey::localHttpPort);
    httpHost = settingText(SettingsKey::localHttpHost);
    socksPort = settingText(SettingsKey::localSockPort);
    socksHost = settingText(SettingsKey::localSockHost);
    mux = settingInteger(SettingsKey::muxConcurrent).value_or(0);
    logLevel = settingText(SettingsKey::v2rayLogLevel);
    dnsJson = settingText(SettingsKey::v2rayDnsJson);

    const QString strategy = settingText(SettingsKey::routingDomainStrategy);
    routingDomainStrategy = enumFromText<V2rayRoutingSetting::DomainStrategy>(strategy.toStdString())
                                .value_or(V2rayRoutingSetting::DomainStrategy::AsIs);

    const std::optional<std::int64_t> preset =
        parseDecimalInt64(settingText(SettingsKey::routingRule));
    routingRule = (preset ? routingRuleFromInt(*preset) : std::nullopt).value_or(RoutingRule::RoutingRuleGlobal);
}

QString V2rayConfig::makeConfigText() {
    buildCoreConfig();
    // The formatting script's result made directly from the document, when it can be: the
    // script's engine, the encoding for it and its parse take most of an import's time.
    std::optional<QString> formatted;
    try {
        formatted = FormatScript::formatBuiltConfig(v2ray.toJson(), dnsJson);
    } catch (const nlohmann::json::exception&) {
        // The script's way below says what is wrong.
    }
    if (formatted) return *formatted;
    const std::optional<std::string> encoded = v2ray.encode();
    if (!encoded) {
        // Only a text field holding bytes that are not UTF-8 gets here. No text is better
        // than a broken one: the caller stores nothing.
        nslog(QStringLiteral("V2rayConfig: the configuration cannot be encoded as JSON"));
        return QString();
    }
    return formatConfigJson(QString::fromStdString(*encoded));
}

QString V2rayConfig::formatConfigJson(const QString& text) {
    return FormatScript::formatConfigJson(text, dnsJson, error);
}
