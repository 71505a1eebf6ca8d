#pragma once

#include "Quorrin/model/ModelEnum.h"
#include "Quorrin/model/V2rayInbound.h"
#include "Quorrin/model/V2rayOutbound.h"
#include "Quorrin/model/V2rayStreamSettings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The typed model of the core's "config.json". Every type is a plain value with its defaults
// in the member initialisers, so `V2rayStruct{}` is the default document and
// `V2rayRoutingSettingRule{}` the default rule. toJson() gives the object the core reads,
// with its keys in a fixed order.

struct V2rayLog {
    enum class CodingKeys { loglevel, error, access };
    enum class LogLevel { debug, info, warning, error, none };

    LogLevel loglevel = LogLevel::info;
    std::string error;   // error log file; empty: the core's default
    std::string access;  // access log file; empty: the core's default

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayLog&) const = default;
};

template <>
struct EnumTexts<V2rayLog::LogLevel> {
    static constexpr std::array<std::string_view, 5> texts{"debug", "info", "warning", "error", "none"};
};

template <>
struct EnumTexts<V2rayLog::CodingKeys> {
    static constexpr std::array<std::string_view, 3> texts{"loglevel", "error", "access"};
};

// Sections the application only switches on: written as {}.
struct V2rayApi {
    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayApi&) const = default;
};

struct V2rayStats {
    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayStats&) const = default;
};

struct V2rayPolicy {
    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayPolicy&) const = default;
};

struct V2rayDns {
    enum class CodingKeys { servers };

    std::optional<std::vector<std::string>> servers;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayDns&) const = default;
};

template <>
struct EnumTexts<V2rayDns::CodingKeys> {
    static constexpr std::array<std::string_view, 1> texts{"servers"};
};

struct V2rayRoutingSettingRule {
    enum class CodingKeys { type, domain, ip, port, network, source, user, inboundTag, protocol, outboundTag };

    std::string type = "field";
    std::optional<std::vector<std::string>> domain = std::vector<std::string>();
    std::optional<std::vector<std::string>> ip = std::vector<std::string>();
    std::optional<std::string> port;     // one text such as "53" or "1000-2000"
    std::optional<std::string> network;  // one text such as "udp" or "tcp,udp"
    std::optional<std::vector<std::string>> source;
    std::optional<std::vector<std::string>> user;
    std::optional<std::vector<std::string>> inboundTag;
    std::optional<std::vector<std::string>> protocol;
    std::optional<std::string> outboundTag = std::string("direct");

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayRoutingSettingRule&) const = default;
};

template <>
struct EnumTexts<V2rayRoutingSettingRule::CodingKeys> {
    static constexpr std::array<std::string_view, 10> texts{
        "type", "domain", "ip", "port", "network", "source", "user", "inboundTag", "protocol", "outboundTag"};
};

struct V2rayRoutingSetting {
    enum class CodingKeys { domainStrategy, rules };
    enum class DomainStrategy { AsIs, IPIfNonMatch, IPOnDemand };

    DomainStrategy domainStrategy = DomainStrategy::AsIs;
    std::vector<V2rayRoutingSettingRule> rules;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayRoutingSetting&) const = default;
};

template <>
struct EnumTexts<V2rayRoutingSetting::DomainStrategy> {
    static constexpr std::array<std::string_view, 3> texts{"AsIs", "IPIfNonMatch", "IPOnDemand"};
};

template <>
struct EnumTexts<V2rayRoutingSetting::CodingKeys> {
    static constexpr std::array<std::string_view, 2> texts{"domainStrategy", "rules"};
};

struct V2rayRouting {
    enum class CodingKeys { settings };

    V2rayRoutingSetting settings;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayRouting&) const = default;
};

template <>
struct EnumTexts<V2rayRouting::CodingKeys> {
    static constexpr std::array<std::string_view, 1> texts{"settings"};
};

// The whole document. It carries both layouts of the core's listener and connection lists
// (single `inbound` plus `inboundDetour`, and the plain `inbounds`); the model writes what is
// filled and leaves the choice to whoever fills it.
struct V2rayStruct {
    enum class CodingKeys {
        log,
        api,
        dns,
        stats,
        routing,
        policy,
        inbound,
        inboundDetour,
        inbounds,
        outbound,
        outboundDetour,
        outbounds,
        transport
    };

    V2rayLog log;
    std::optional<V2rayApi> api;
    V2rayDns dns;
    std::optional<V2rayStats> stats;
    V2rayRouting routing;
    std::optional<V2rayPolicy> policy;
    std::optional<V2rayInbound> inbound;
    std::optional<std::vector<V2rayInbound>> inboundDetour;
    std::optional<std::vector<V2rayInbound>> inbounds;
    std::optional<V2rayOutbound> outbound;
    std::optional<std::vector<V2rayOutbound>> outboundDetour;
    std::optional<std::vector<V2rayOutbound>> outbounds;
    std::optional<V2rayTransport> transport;

    nlohmann::ordered_json toJson() const;

    // The compact JSON text of the document. Nothing when the writer fails, which happens
    // only for a text that is not valid UTF-8; no partial text is ever given.
    std::optional<std::string> encode() const;

    bool operator==(const V2rayStruct&) const = default;
};

template <>
struct EnumTexts<V2rayStruct::CodingKeys> {
    static constexpr std::array<std::string_view, 13> texts{
        "log",           "api",      "dns",      "stats",          "routing",   "policy",   "inbound",
        "inboundDetour", "inbounds", "outbound", "outboundDetour", "outbounds", "transport"};
};
