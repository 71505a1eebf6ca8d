/*
 * Turns the inbound model into the JSON the core reads. Each toJson() builds one ordered object
 * and V2rayInbound::toJson() nests the others under it, so the order of the statements is the
 * order of the keys in the output. Plain fields are assigned directly and so appear even at their
 * defaults, while optional fields go through putIfPresent and leave no key when they hold nothing.
 */
#include "Quorrin/model/V2rayInbound.h"

#include "Quorrin/model/ModelJson.h"

using modeljson::Json;
using modeljson::putIfPresent;
using modeljson::value;
using modeljson::valueOrNull;

Json V2rayInboundHttpAccount::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "user", user);
    putIfPresent(j, "pass", pass);
    return j;
}

Json V2rayInboundHttp::toJson() const {
    Json j = Json::object();
    j["timeout"] = timeout;
    putIfPresent(j, "allowTransparent", allowTransparent);
    putIfPresent(j, "userLevel", userLevel);
    putIfPresent(j, "accounts", accounts);
    return j;
}

Json V2rayInboundSockAccount::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "user", user);
    putIfPresent(j, "pass", pass);
    return j;
}

Json V2rayInboundSocks::toJson() const {
    Json j = Json::object();
    j["auth"] = auth;
    putIfPresent(j, "accounts", accounts);
    j["udp"] = udp;
    putIfPresent(j, "ip", ip);
    putIfPresent(j, "userLevel", userLevel);
    return j;
}

Json V2rayInboundShadowsocks::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "email", email);
    putIfPresent(j, "method", method);
    putIfPresent(j, "password", password);
    j["udp"] = udp;
    j["level"] = level;
    j["ota"] = ota;
    j["network"] = network;
    return j;
}

Json V2RayInboundVMessClient::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "id", id);
    j["level"] = level;
    j["alterId"] = alterId;
    putIfPresent(j, "email", email);
    return j;
}

Json V2RayInboundVMessDefault::toJson() const {
    Json j = Json::object();
    j["level"] = level;
    j["alterId"] = alterId;
    return j;
}

Json V2RayInboundVMessDetour::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "to", to);
    return j;
}

Json V2rayInboundVMess::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "clients", clients);
    // The member has a trailing underscore because default is a C++ keyword; the key has none.
    putIfPresent(j, "default", default_);
    putIfPresent(j, "detour", detour);
    j["disableInsecureEncryption"] = disableInsecureEncryption;
    return j;
}

Json V2rayInboundSniffing::toJson() const {
    Json j = Json::object();
    j["enabled"] = enabled;
    // The list holds enum values, so value() turns them into texts; an untouched object gives
    // ["tls","http"].
    j["destOverride"] = value(destOverride);
    return j;
}

Json V2rayInboundAllocate::toJson() const {
    Json j = Json::object();
    j["strategy"] = value(strategy);
    j["refresh"] = refresh;
    j["concurrency"] = concurrency;
    return j;
}

Json ProxySettings::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "Tag", Tag);
    return j;
}

Json V2rayInbound::toJson() const {
    Json j = Json::object();
    j["port"] = port;
    j["listen"] = listen;
    j["protocol"] = value(protocol);
    putIfPresent(j, "tag", tag);
    putIfPresent(j, "streamSettings", streamSettings);
    putIfPresent(j, "sniffing", sniffing);
    // There is no default case: a protocol added to the enum without a case here would be written
    // with no "settings" key.
    switch (protocol) {
        case V2rayProtocolInbound::http:
            j["settings"] = settingHttp.toJson();
            break;
        case V2rayProtocolInbound::socks:
            j["settings"] = settingSocks.toJson();
            break;
        case V2rayProtocolInbound::shadowsocks:
            // Unlike the http and socks settings, which are plain members, this one is optional,
            // so choosing the protocol without filling it writes null.
            j["settings"] = valueOrNull(settingShadowsocks);
            break;
        case V2rayProtocolInbound::vmess:
            j["settings"] = valueOrNull(settingVMess);
            break;
    }
    return j;
}
