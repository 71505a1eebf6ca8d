#include "Quorrin/builder/V2rayConfig.h"

#include "Quorrin/model/DecimalText.h"
#include "Quorrin/model/Settings.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// geoip.dat holds the private blocks and the presets' countries only (the core reads the
// whole file for every reference, so it stays small); geoip-all.dat beside it holds every
// country. A country outside the small file is named in the core's external form.
std::string geoipEntry(const QString& entry) {
    static const QStringList inSmallFile =
        QString::fromLatin1(QUORRIN_GEOIP_CODES).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QLatin1String prefix("geoip:");
    if (inSmallFile.isEmpty() || !entry.startsWith(prefix)) return entry.toStdString();
    const QString code = entry.mid(prefix.size());
    if (inSmallFile.contains(code, Qt::CaseInsensitive)) return entry.toStdString();
    return "ext:geoip-all.dat:" + code.toStdString();
}

std::string plainEntry(const QString& entry) { return entry.toStdString(); }

// Each entry once, in the order of its first appearance: the core loads its routing data
// again for every "geoip:" or "geosite:" reference, which takes it seconds per reference.
std::vector<std::string> toStd(const QStringList& list, std::string (*convert)(const QString&) = plainEntry) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& entry : list) {
        std::string text = convert(entry);
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    return out;
}

void addOnce(std::vector<std::string>& list, const char* entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.emplace_back(entry);
}

// Each rule carries one list only: a domain rule writes no "ip" key and an address rule no
// "domain" key.
V2rayRoutingSettingRule domainRule(std::vector<std::string> domains, const char* tag) {
    V2rayRoutingSettingRule rule;
    rule.domain = std::move(domains);
    rule.ip = std::nullopt;
    rule.outboundTag = std::string(tag);
    return rule;
}

V2rayRoutingSettingRule ipRule(std::vector<std::string> ips, const char* tag) {
    V2rayRoutingSettingRule rule;
    rule.ip = std::move(ips);
    rule.domain = std::nullopt;
    rule.outboundTag = std::string(tag);
    return rule;
}

// The HTTP port used when both listeners were given the same port text: the SOCKS port plus
// one. A text that is no 64-bit number counts as 0; so does the largest 64-bit number, whose
// successor has no 64-bit value, so that the result is "1" rather than a wrapped negative.
QString portAfter(const QString& socksPort) {
    std::int64_t next = 0;
    if (__builtin_add_overflow(parseDecimalInt64(socksPort).value_or(0), 1, &next)) next = 1;
    return QString::number(next);
}

}  // namespace

void V2rayConfig::buildCoreConfig() {
    // The level comes from the store, not from `logLevel`: the preference pane writes the
    // store, and a profile built later must follow it.
    const QString levelText = settingText(SettingsKey::v2rayLogLevel);
    v2ray.log.loglevel = enumFromText<V2rayLog::LogLevel>(levelText.toStdString()).value_or(V2rayLog::LogLevel::info);

    // Two listeners cannot share a port; only the very same text counts as a clash.
    if (httpPort == socksPort) httpPort = portAfter(socksPort);

    std::optional<V2rayInboundSniffing> sniffing;
    if (enableSniffing) {
        sniffing = V2rayInboundSniffing{
            .enabled = true, .destOverride = {V2rayInboundSniffing::Dest::tls, V2rayInboundSniffing::Dest::http}};
    }
    V2rayInbound socksListener;
    socksListener.port = socksPort.toStdString();
    socksListener.listen = socksHost.toStdString();
    socksListener.protocol = V2rayProtocolInbound::socks;
    socksListener.settingSocks.udp = enableUdp;
    socksListener.sniffing = sniffing;
    V2rayInbound httpListener;
    httpListener.port = httpPort.toStdString();
    httpListener.listen = httpHost.toStdString();
    httpListener.protocol = V2rayProtocolInbound::http;
    httpListener.sniffing = sniffing;

    std::vector<V2rayInbound> inbounds{std::move(socksListener), std::move(httpListener)};
    // Listeners of an imported text (or of an earlier build) are kept unless they are local
    // proxies of the kinds made above, which are replaced.
    if (v2ray.inbounds) {
        for (V2rayInbound& kept : *v2ray.inbounds) {
            if (kept.protocol != V2rayProtocolInbound::http && kept.protocol != V2rayProtocolInbound::socks)
                inbounds.push_back(std::move(kept));
        }
    }
    v2ray.inbounds = std::move(inbounds);
    v2ray.inbound.reset();
    v2ray.inboundDetour.reset();

    if (v2ray.outbounds && !v2ray.outbounds->empty()) {
        // Imported outbounds keep their order and tags; those of the form's protocol take the
        // form's server, and nothing is added.
        const std::string protocol = serverProtocol.toStdString();
        for (V2rayOutbound& outbound : *v2ray.outbounds) {
            if (enumText(outbound.protocol) == protocol) outbound = applyServerToOutbound(std::move(outbound));
        }
    } else {
        V2rayOutbound direct;
        direct.tag = std::string("direct");
        direct.protocol = V2rayProtocolOutbound::freedom;
        direct.settingFreedom =
            V2rayOutboundFreedom{.domainStrategy = "UseIP", .redirect = std::nullopt, .userLevel = 0};
        V2rayOutbound block;
        block.tag = std::string("block");
        block.protocol = V2rayProtocolOutbound::blackhole;
        block.settingBlackhole = V2rayOutboundBlackhole{.response = {.type = std::string("none")}};
        v2ray.outbounds = std::vector<V2rayOutbound>{makeProxyOutbound(), std::move(direct), std::move(block)};
    }
    v2ray.outbound.reset();
    v2ray.outboundDetour.reset();

    std::vector<std::string> directDomains = toStd(routingDirectDomains);
    std::vector<std::string> directIps = toStd(routingDirectIps, geoipEntry);
    switch (routingRule) {
        case RoutingRule::RoutingRuleGlobal:
            break;
        case RoutingRule::RoutingRuleLAN:
            addOnce(directIps, "geoip:private");
            addOnce(directDomains, "localhost");
            break;
        case RoutingRule::RoutingRuleCn:
            addOnce(directIps, "geoip:cn");
            addOnce(directDomains, "geosite:cn");
            break;
        case RoutingRule::RoutingRuleLANAndCn:
            addOnce(directIps, "geoip:private");
            addOnce(directIps, "geoip:cn");
            addOnce(directDomains, "localhost");
            addOnce(directDomains, "geosite:cn");
            break;
    }
    // Under the global preset an empty direct list makes no rule; every other preset has
    // entries of its own there.
    const bool keepEmptyDirect = routingRule != RoutingRule::RoutingRuleGlobal;

    std::vector<V2rayRoutingSettingRule> rules;
    if (!routingProxyDomains.isEmpty()) rules.push_back(domainRule(toStd(routingProxyDomains), "proxy"));
    if (!routingProxyIps.isEmpty()) rules.push_back(ipRule(toStd(routingProxyIps, geoipEntry), "proxy"));
    if (keepEmptyDirect || !directDomains.empty()) rules.push_back(domainRule(std::move(directDomains), "direct"));
    if (keepEmptyDirect || !directIps.empty()) rules.push_back(ipRule(std::move(directIps), "direct"));
    if (!routingBlockDomains.isEmpty()) rules.push_back(domainRule(toStd(routingBlockDomains), "block"));
    if (!routingBlockIps.isEmpty()) rules.push_back(ipRule(toStd(routingBlockIps, geoipEntry), "block"));

    routing.settings.domainStrategy = routingDomainStrategy;
    routing.settings.rules = std::move(rules);
    v2ray.routing = routing;
}
