/*
 * Turns the outbound model into JSON and supplies the two fixed lists of cipher names. The server
 * types nest from the inside out: users go into a server, servers into a protocol's settings, and
 * V2rayOutbound::toJson() puts the settings of the chosen protocol under "settings". Keys come out
 * in the order they are assigned, and only the optional fields can be missing from the output.
 */
#include "Quorrin/model/V2rayOutbound.h"

#include "Quorrin/model/ModelJson.h"

using modeljson::Json;
using modeljson::putIfPresent;
using modeljson::value;
using modeljson::valueOrNull;

Json V2rayOutboundMux::toJson() const {
    Json j = Json::object();
    j["enabled"] = enabled;
    j["concurrency"] = concurrency;
    return j;
}

Json V2rayOutboundBlackholeResponse::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "type", type);
    return j;
}

Json V2rayOutboundBlackhole::toJson() const {
    Json j = Json::object();
    // The inner object is written even when it has no type, so a default blackhole gives
    // {"response":{}}.
    j["response"] = response.toJson();
    return j;
}

Json V2rayOutboundFreedom::toJson() const {
    Json j = Json::object();
    // This is a plain string that starts empty, so the key is written as "" until it is filled,
    // whereas an unset redirect leaves no key.
    j["domainStrategy"] = domainStrategy;
    putIfPresent(j, "redirect", redirect);
    j["userLevel"] = userLevel;
    return j;
}

Json V2rayOutboundShadowsockServer::toJson() const {
    Json j = Json::object();
    j["email"] = email;
    j["address"] = address;
    j["port"] = port;
    j["method"] = method;
    j["password"] = password;
    j["ota"] = ota;
    j["level"] = level;
    return j;
}

Json V2rayOutboundShadowsocks::toJson() const {
    Json j = Json::object();
    j["servers"] = value(servers);
    return j;
}

Json V2rayOutboundSockUser::toJson() const {
    Json j = Json::object();
    j["user"] = user;
    j["pass"] = pass;
    j["level"] = level;
    return j;
}

Json V2rayOutboundSockServer::toJson() const {
    Json j = Json::object();
    j["address"] = address;
    j["port"] = port;
    // Absent users leave the key out altogether, which differs from the VMess and HTTP servers,
    // where the list is always written.
    putIfPresent(j, "users", users);
    return j;
}

Json V2rayOutboundSocks::toJson() const {
    Json j = Json::object();
    j["servers"] = value(servers);
    return j;
}

Json V2rayOutboundVMessUser::toJson() const {
    Json j = Json::object();
    j["id"] = id;
    j["alterId"] = alterId;
    j["level"] = level;
    j["security"] = security;
    return j;
}

Json V2rayOutboundVMessItem::toJson() const {
    Json j = Json::object();
    j["address"] = address;
    j["port"] = port;
    j["users"] = value(users);
    return j;
}

// A default value gives one server with port 443 and an empty address, holding one user with
// alterId 64, level 0 and security "auto".
Json V2rayOutboundVMess::toJson() const {
    Json j = Json::object();
    j["vnext"] = value(vnext);
    return j;
}

Json V2rayOutboundDns::toJson() const {
    Json j = Json::object();
    j["network"] = network;
    j["address"] = address;
    putIfPresent(j, "port", port);
    return j;
}

Json V2rayOutboundHttpUser::toJson() const {
    Json j = Json::object();
    j["user"] = user;
    j["pass"] = pass;
    return j;
}

Json V2rayOutboundHttpServer::toJson() const {
    Json j = Json::object();
    j["address"] = address;
    j["port"] = port;
    j["users"] = value(users);
    return j;
}

Json V2rayOutboundHttp::toJson() const {
    Json j = Json::object();
    j["servers"] = value(servers);
    return j;
}

Json V2rayOutbound::toJson() const {
    Json j = Json::object();
    j["protocol"] = value(protocol);
    // valueOrNull keeps the key in the output when there is no tag; putIfPresent would drop it.
    j["tag"] = valueOrNull(tag);
    putIfPresent(j, "streamSettings", streamSettings);
    // The test for a value must come first, since reading an empty optional is undefined. An empty
    // text counts as unset here and writes no key.
    if (sendThrough && !sendThrough->empty()) j["sendThrough"] = *sendThrough;
    putIfPresent(j, "proxySettings", proxySettings);
    putIfPresent(j, "mux", mux);
    // Settings held for the other protocols are passed over without a trace in the output. With no
    // default case, a new protocol needs its own case, or the object would lack "settings".
    switch (protocol) {
        case V2rayProtocolOutbound::blackhole:
            j["settings"] = valueOrNull(settingBlackhole);
            break;
        case V2rayProtocolOutbound::freedom:
            j["settings"] = valueOrNull(settingFreedom);
            break;
        case V2rayProtocolOutbound::shadowsocks:
            j["settings"] = valueOrNull(settingShadowsocks);
            break;
        case V2rayProtocolOutbound::socks:
            j["settings"] = valueOrNull(settingSocks);
            break;
        case V2rayProtocolOutbound::vmess:
            j["settings"] = valueOrNull(settingVMess);
            break;
        case V2rayProtocolOutbound::dns:
            j["settings"] = valueOrNull(settingDns);
            break;
        case V2rayProtocolOutbound::http:
            j["settings"] = valueOrNull(settingHttp);
            break;
    }
    return j;
}

// Function-local statics: initialised exactly once even when several threads arrive first.
const std::vector<std::string>& shadowsocksMethodChoices() {
    // The list is built on the first call and lives until the program ends, so callers may keep
    // the reference. The order of the entries is what a menu shows.
    static const std::vector<std::string> choices = {
        "rc4-md5",          "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "aes-128-ctr",      "aes-192-ctr",
        "aes-256-ctr",      "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "camellia-128-cfb", "camellia-192-cfb",
        "camellia-256-cfb", "bf-cfb",      "salsa20",     "chacha20",    "chacha20-ietf",    "chacha20-ietf-poly1305",
    };
    return choices;
}

const std::vector<std::string>& vmessSecurityChoices() {
    // These names are not interchangeable with the Shadowsocks ones: "chacha20-poly1305" here
    // stands against "chacha20-ietf-poly1305" there, so a check must use the list of its own
    // protocol.
    static const std::vector<std::string> choices = {"aes-128-gcm", "chacha20-poly1305", "auto", "none"};
    return choices;
}
