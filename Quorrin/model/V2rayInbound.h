#pragma once

#include "Quorrin/model/ModelEnum.h"
#include "Quorrin/model/V2rayStreamSettings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class V2rayProtocolInbound { http, shadowsocks, socks, vmess };

template <>
struct EnumTexts<V2rayProtocolInbound> {
    static constexpr std::array<std::string_view, 4> texts{"http", "shadowsocks", "socks", "vmess"};
};

struct V2rayInboundHttpAccount {
    std::optional<std::string> user;
    std::optional<std::string> pass;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundHttpAccount&) const = default;
};

struct V2rayInboundHttp {
    std::int64_t timeout = 360;
    std::optional<bool> allowTransparent;
    std::optional<std::int64_t> userLevel;
    std::optional<std::vector<V2rayInboundHttpAccount>> accounts;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundHttp&) const = default;
};

struct V2rayInboundSockAccount {
    std::optional<std::string> user;
    std::optional<std::string> pass;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundSockAccount&) const = default;
};

struct V2rayInboundSocks {
    std::string auth = "noauth";
    std::optional<std::vector<V2rayInboundSockAccount>> accounts;
    bool udp = true;
    std::optional<std::string> ip;
    std::optional<std::int64_t> userLevel;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundSocks&) const = default;
};

struct V2rayInboundShadowsocks {
    std::optional<std::string> email;
    std::optional<std::string> method;
    std::optional<std::string> password;
    bool udp = false;
    std::int64_t level = 0;
    bool ota = false;
    std::string network = "tcp";

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundShadowsocks&) const = default;
};

struct V2RayInboundVMessClient {
    std::optional<std::string> id;
    std::int64_t level = 0;
    std::int64_t alterId = 0;
    std::optional<std::string> email;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2RayInboundVMessClient&) const = default;
};

struct V2RayInboundVMessDefault {
    std::int64_t level = 0;
    std::int64_t alterId = 0;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2RayInboundVMessDefault&) const = default;
};

struct V2RayInboundVMessDetour {
    std::optional<std::string> to;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2RayInboundVMessDetour&) const = default;
};

struct V2rayInboundVMess {
    std::optional<std::vector<V2RayInboundVMessClient>> clients;
    std::optional<V2RayInboundVMessDefault> default_;  // JSON key "default"
    std::optional<V2RayInboundVMessDetour> detour;
    bool disableInsecureEncryption = false;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundVMess&) const = default;
};

struct V2rayInboundSniffing {
    enum class Dest { tls, http };

    bool enabled = false;
    std::vector<Dest> destOverride{Dest::tls, Dest::http};

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundSniffing&) const = default;
};

template <>
struct EnumTexts<V2rayInboundSniffing::Dest> {
    static constexpr std::array<std::string_view, 2> texts{"tls", "http"};
};

// Port allocation of an inbound. Kept in the model but never written: the core's defaults
// serve every listener this application makes.
struct V2rayInboundAllocate {
    enum class Strategy { always, random };

    Strategy strategy = Strategy::always;
    std::int64_t refresh = 0;
    std::int64_t concurrency = 0;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInboundAllocate&) const = default;
};

template <>
struct EnumTexts<V2rayInboundAllocate::Strategy> {
    static constexpr std::array<std::string_view, 2> texts{"always", "random"};
};

// What an outbound carries under "proxySettings": the tag of the outbound it is sent through.
struct ProxySettings {
    std::optional<std::string> Tag;  // JSON key "Tag", capital T

    nlohmann::ordered_json toJson() const;
    bool operator==(const ProxySettings&) const = default;
};

// One local listener of the core. It holds settings for every protocol so a form can switch
// protocols without losing what was typed, but only the settings of `protocol` are written,
// under the single key "settings".
struct V2rayInbound {
    // The keys an inbound object has; the four settings fields share "settings".
    enum class CodingKeys { port, listen, protocol, tag, streamSettings, sniffing, settings };

    std::string port = "1080";  // text: the core also takes ranges such as "1000-2000"
    std::string listen = "127.0.0.1";
    V2rayProtocolInbound protocol = V2rayProtocolInbound::socks;
    std::optional<std::string> tag;
    std::optional<V2rayStreamSettings> streamSettings;
    std::optional<V2rayInboundSniffing> sniffing;
    std::optional<V2rayInboundAllocate> allocate;  // never written
    V2rayInboundHttp settingHttp;
    V2rayInboundSocks settingSocks;
    std::optional<V2rayInboundShadowsocks> settingShadowsocks;
    std::optional<V2rayInboundVMess> settingVMess;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayInbound&) const = default;
};

template <>
struct EnumTexts<V2rayInbound::CodingKeys> {
    static constexpr std::array<std::string_view, 7> texts{"port",           "listen",   "protocol", "tag",
                                                           "streamSettings", "sniffing", "settings"};
};
