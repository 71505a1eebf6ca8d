/*
 * Describes one upstream connection of the core as plain value types, with a settings type for
 * each protocol. V2rayOutbound ties them together: its protocol field selects which settings
 * toJson() writes, and the rest stay in memory. Defaults sit in the member initialisers, and the
 * server lists start with one default entry, so code can fill the first server without adding it.
 * ProxySettings comes from the inbound header and the stream settings are shared with it.
 */
#pragma once

#include "Quorrin/model/ModelEnum.h"
#include "Quorrin/model/V2rayInbound.h"
#include "Quorrin/model/V2rayStreamSettings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Adding a protocol also means a text in EnumTexts, a settings field in V2rayOutbound and a case
// in the switch of its toJson().
enum class V2rayProtocolOutbound { blackhole, freedom, shadowsocks, socks, vmess, dns, http };

template <>
struct EnumTexts<V2rayProtocolOutbound> {
    // The texts stand in enumerator order: dns has value 5 and texts[5] is "dns". Too few texts
    // for the array size would still compile and leave empty ones at the end.
    static constexpr std::array<std::string_view, 7> texts{"blackhole", "freedom", "shadowsocks", "socks",
                                                           "vmess",     "dns",     "http"};
};

struct V2rayOutboundMux {
    bool enabled = false;
    std::int64_t concurrency = 0;

    nlohmann::ordered_json toJson() const;
    // The defaulted comparison covers every member in turn, so a new field is included without
    // further work, provided its own type can be compared.
    bool operator==(const V2rayOutboundMux&) const = default;
};

struct V2rayOutboundBlackholeResponse {
    std::optional<std::string> type;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundBlackholeResponse&) const = default;
};

struct V2rayOutboundBlackhole {
    // Not optional, so a blackhole always carries a response object, even an empty one.
    V2rayOutboundBlackholeResponse response;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundBlackhole&) const = default;
};

struct V2rayOutboundFreedom {
    std::string domainStrategy;
    std::optional<std::string> redirect;
    std::int64_t userLevel = 0;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundFreedom&) const = default;
};

struct V2rayOutboundShadowsockServer {
    std::string email;
    std::string address;
    std::int64_t port = 0;
    // This default is one of the names in shadowsocksMethodChoices(), and should stay so if that
    // list changes.
    std::string method = "aes-256-cfb";
    std::string password;
    bool ota = false;
    std::int64_t level = 0;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundShadowsockServer&) const = default;
};

struct V2rayOutboundShadowsocks {
    // The braces hold one default server, so the list has size 1, not 0. Code that appends servers
    // instead of filling the first keeps that blank one in the output.
    std::vector<V2rayOutboundShadowsockServer> servers{V2rayOutboundShadowsockServer{}};

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundShadowsocks&) const = default;
};

struct V2rayOutboundSockUser {
    std::string user;
    std::string pass;
    std::int64_t level = 0;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundSockUser&) const = default;
};

struct V2rayOutboundSockServer {
    std::string address;
    std::int64_t port = 0;
    std::optional<std::vector<V2rayOutboundSockUser>> users;  // none: a server without authentication

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundSockServer&) const = default;
};

struct V2rayOutboundSocks {
    std::vector<V2rayOutboundSockServer> servers{V2rayOutboundSockServer{}};

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundSocks&) const = default;
};

struct V2rayOutboundVMessUser {
    std::string id;
    std::int64_t alterId = 64;
    std::int64_t level = 0;
    // One of the names vmessSecurityChoices() returns.
    std::string security = "auto";

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundVMessUser&) const = default;
};

struct V2rayOutboundVMessItem {
    std::string address;
    std::int64_t port = 443;
    // Each new server brings one default user, so a default V2rayOutboundVMess already has
    // vnext[0].users[0] to fill.
    std::vector<V2rayOutboundVMessUser> users{V2rayOutboundVMessUser{}};

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundVMessItem&) const = default;
};

struct V2rayOutboundVMess {
    std::vector<V2rayOutboundVMessItem> vnext{V2rayOutboundVMessItem{}};

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundVMess&) const = default;
};

struct V2rayOutboundDns {
    std::string network;
    std::string address;
    // Unlike network and address, which are written even when empty, an unset port leaves no key.
    std::optional<std::int64_t> port;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundDns&) const = default;
};

struct V2rayOutboundHttpUser {
    std::string user;
    std::string pass;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundHttpUser&) const = default;
};

struct V2rayOutboundHttpServer {
    std::string address;
    std::int64_t port = 0;
    // Starts with one user whose name and password are empty, and toJson() writes it as it stands.
    // A server without users needs the list cleared, which gives "users":[].
    std::vector<V2rayOutboundHttpUser> users{V2rayOutboundHttpUser{}};

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundHttpServer&) const = default;
};

struct V2rayOutboundHttp {
    std::vector<V2rayOutboundHttpServer> servers{V2rayOutboundHttpServer{}};

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayOutboundHttp&) const = default;
};

// One upstream connection of the core. Like the inbound it keeps a settings value per
// protocol, and only the one of `protocol` is written, under "settings" (null when it holds
// none). "tag" is always written, as null when it holds none.
struct V2rayOutbound {
    // The keys an outbound object has; the seven settings fields share "settings".
    enum class CodingKeys { sendThrough, protocol, tag, streamSettings, proxySettings, mux, settings };

    std::optional<std::string> sendThrough;  // written only when not empty
    V2rayProtocolOutbound protocol = V2rayProtocolOutbound::freedom;
    // Starts as an empty text, not as nothing, so a default outbound writes "tag":"". Null appears
    // only after the optional is reset.
    std::optional<std::string> tag = std::string();
    std::optional<V2rayStreamSettings> streamSettings;
    std::optional<ProxySettings> proxySettings;
    std::optional<V2rayOutboundMux> mux;
    // None of the seven settings fields is filled by default. As protocol starts as freedom and
    // settingFreedom is empty, an untouched outbound writes "settings":null.
    std::optional<V2rayOutboundBlackhole> settingBlackhole;
    std::optional<V2rayOutboundFreedom> settingFreedom;
    std::optional<V2rayOutboundShadowsocks> settingShadowsocks;
    std::optional<V2rayOutboundSocks> settingSocks;
    std::optional<V2rayOutboundVMess> settingVMess;
    std::optional<V2rayOutboundDns> settingDns;
    std::optional<V2rayOutboundHttp> settingHttp;

    nlohmann::ordered_json toJson() const;
    // Compares the settings of all protocols, including those not written, so two outbounds can
    // differ here and still give the same JSON.
    bool operator==(const V2rayOutbound&) const = default;
};

template <>
struct EnumTexts<V2rayOutbound::CodingKeys> {
    // Follows the order of CodingKeys, which is not the order of the output: toJson() writes
    // protocol first and sendThrough after streamSettings.
    static constexpr std::array<std::string_view, 7> texts{"sendThrough",   "protocol", "tag",     "streamSettings",
                                                           "proxySettings", "mux",      "settings"};
};

// The Shadowsocks ciphers a form offers and an import accepts, in menu order.
const std::vector<std::string>& shadowsocksMethodChoices();

// The VMess user securities an import accepts.
const std::vector<std::string>& vmessSecurityChoices();
