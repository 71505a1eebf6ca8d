#include "Quorrin/builder/V2rayConfig.h"

#include "Quorrin/builder/DecimalText.h"
#include "Quorrin/builder/FormatScript.h"
#include "Quorrin/model/SettingsKey.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

QString storedText(SettingsKey key, const QString& fallback) {
    return UserDefaults::standard().string(keyText(key)).value_or(fallback);
}

// A routing list is used only when it holds texts alone; anything else counts as no list.
QStringList storedList(SettingsKey key) {
    return UserDefaults::standard().stringArray(keyText(key)).value_or(QStringList());
}

}  // namespace

std::optional<V2rayConfig::RoutingRule> V2rayConfig::routingRuleFromInt(std::int64_t value) {
    if (value < 0 || value > 3) return std::nullopt;
    return static_cast<RoutingRule>(value);
}

V2rayConfig::V2rayConfig()
    : routingProxyDomains(storedList(SettingsKey::routingProxyDomains)),
      routingProxyIps(storedList(SettingsKey::routingProxyIps)),
      routingDirectDomains(storedList(SettingsKey::routingDirectDomains)),
      routingDirectIps(storedList(SettingsKey::routingDirectIps)),
      routingBlockDomains(storedList(SettingsKey::routingBlockDomains)),
      routingBlockIps(storedList(SettingsKey::routingBlockIps)) {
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
    const UserDefaults& store = UserDefaults::standard();
    enableMux = store.boolean(keyText(SettingsKey::enableMux));
    enableUdp = store.boolean(keyText(SettingsKey::enableUdp));
    enableSniffing = store.boolean(keyText(SettingsKey::enableSniffing));
    httpPort = storedText(SettingsKey::localHttpPort, QStringLiteral("10807"));
    httpHost = storedText(SettingsKey::localHttpHost, QStringLiteral("127.0.0.1"));
    socksPort = storedText(SettingsKey::localSockPort, QStringLiteral("10809"));
    socksHost = storedText(SettingsKey::localSockHost, QStringLiteral("127.0.0.1"));
    mux = parseDecimalInt64(storedText(SettingsKey::muxConcurrent, QStringLiteral("8"))).value_or(8);
    logLevel = storedText(SettingsKey::v2rayLogLevel, QStringLiteral("info"));
    dnsJson = storedText(SettingsKey::v2rayDnsJson, QString());

    const QString strategy = storedText(SettingsKey::routingDomainStrategy, QStringLiteral("AsIs"));
    routingDomainStrategy = enumFromText<V2rayRoutingSetting::DomainStrategy>(strategy.toStdString())
                                .value_or(V2rayRoutingSetting::DomainStrategy::AsIs);

    const std::optional<std::int64_t> preset =
        parseDecimalInt64(storedText(SettingsKey::routingRule, QStringLiteral("0")));
    routingRule = (preset ? routingRuleFromInt(*preset) : std::nullopt).value_or(RoutingRule::RoutingRuleGlobal);
}

QString V2rayConfig::makeConfigText() {
    buildCoreConfig();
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
