/*
 * Assembles the whole configuration document and turns it into text. V2rayStruct::toJson() calls
 * the sections in a fixed order, and encode() is the last step, which gives the text or nothing.
 */
#include "Quorrin/model/V2rayStruct.h"

#include "Quorrin/model/ModelJson.h"

using modeljson::Json;
using modeljson::putIfPresent;
using modeljson::value;

Json V2rayLog::toJson() const {
    Json j = Json::object();
    j["loglevel"] = value(loglevel);
    j["error"] = error;
    j["access"] = access;
    return j;
}

// The object is empty, so what counts is whether the optional in V2rayStruct is filled: filled
// writes "api":{}, unfilled writes no key.
Json V2rayApi::toJson() const { return Json::object(); }

Json V2rayStats::toJson() const { return Json::object(); }

Json V2rayPolicy::toJson() const { return Json::object(); }

Json V2rayDns::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "servers", servers);
    return j;
}

Json V2rayRoutingSettingRule::toJson() const {
    Json j = Json::object();
    j["type"] = type;
    putIfPresent(j, "domain", domain);
    putIfPresent(j, "ip", ip);
    putIfPresent(j, "port", port);
    putIfPresent(j, "network", network);
    putIfPresent(j, "source", source);
    putIfPresent(j, "user", user);
    putIfPresent(j, "inboundTag", inboundTag);
    putIfPresent(j, "protocol", protocol);
    putIfPresent(j, "outboundTag", outboundTag);
    return j;
}

Json V2rayRoutingSetting::toJson() const {
    Json j = Json::object();
    j["domainStrategy"] = value(domainStrategy);
    // Written even without rules, as an empty list.
    j["rules"] = value(rules);
    return j;
}

Json V2rayRouting::toJson() const {
    Json j = Json::object();
    j["settings"] = settings.toJson();
    return j;
}

// The default document has only log, dns and routing: log has loglevel "info" and two empty paths,
// dns is {}, and routing.settings holds "AsIs" and no rules.
Json V2rayStruct::toJson() const {
    Json j = Json::object();
    j["log"] = log.toJson();
    putIfPresent(j, "api", api);
    j["dns"] = dns.toJson();
    putIfPresent(j, "stats", stats);
    j["routing"] = routing.toJson();
    putIfPresent(j, "policy", policy);
    putIfPresent(j, "inbound", inbound);
    putIfPresent(j, "inboundDetour", inboundDetour);
    putIfPresent(j, "inbounds", inbounds);
    putIfPresent(j, "outbound", outbound);
    putIfPresent(j, "outboundDetour", outboundDetour);
    putIfPresent(j, "outbounds", outbounds);
    putIfPresent(j, "transport", transport);
    return j;
}

std::optional<std::string> V2rayStruct::encode() const {
    try {
        // Building the tree and dumping it both run inside the try. Only the JSON library's
        // exceptions become nullopt; others, such as std::bad_alloc, reach the caller.
        return toJson().dump();
    } catch (const nlohmann::json::exception&) {
        // dump() refuses texts that are not UTF-8; the document is then not written at all.
        return std::nullopt;
    }
}
