/*
 * Turns the transport settings structs into JSON trees and lists the texts offered for some of
 * their fields. Conversion runs from the outside in: an outer toJson() calls the toJson() of the
 * parts it holds and stores each result under its key. The return type keeps keys in insertion
 * order, so the order of the assignments is the order in the output. Nothing is changed or
 * remembered between calls.
 */
#include "Quorrin/model/V2rayTransportSettings.h"

#include "Quorrin/model/ModelJson.h"

using modeljson::Json;
using modeljson::putIfPresent;
using modeljson::value;

Json TcpSettingHeaderRequestHeaders::toJson() const {
    Json j = Json::object();
    j["Host"] = value(host);
    j["User-Agent"] = value(userAgent);
    j["Accept-Encoding"] = value(acceptEncoding);
    j["Connection"] = value(connection);
    j["Pragma"] = pragma;
    return j;
}

Json TcpSettingHeaderRequest::toJson() const {
    Json j = Json::object();
    j["version"] = version;
    j["method"] = method;
    j["path"] = value(path);
    j["headers"] = headers.toJson();
    return j;
}

// With no field set this returns an empty object {}, not null, because j starts as Json::object().
Json TcpSettingHeaderResponseHeaders::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "Content-Type", contentType);
    putIfPresent(j, "Transfer-Encoding", transferEncoding);
    putIfPresent(j, "Connection", connection);
    putIfPresent(j, "Pragma", pragma);
    return j;
}

Json TcpSettingHeaderResponse::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "version", version);
    putIfPresent(j, "status", status);
    putIfPresent(j, "reason", reason);
    // An optional that holds a headers struct with no fields set still writes "headers": {}; only
    // an empty optional drops the key.
    putIfPresent(j, "headers", headers);
    return j;
}

// A default header gives {"type":"none"}, since request and response are both empty.
Json TcpSettingHeader::toJson() const {
    Json j = Json::object();
    j["type"] = type;
    putIfPresent(j, "request", request);
    putIfPresent(j, "response", response);
    return j;
}

Json TcpSettings::toJson() const {
    Json j = Json::object();
    j["header"] = header.toJson();
    return j;
}

Json KcpSettingsHeader::toJson() const {
    Json j = Json::object();
    j["type"] = type;
    return j;
}

// The numbers are plain integers, so one that was never set is written as 0 and is not left out.
Json KcpSettings::toJson() const {
    Json j = Json::object();
    j["mtu"] = mtu;
    j["tti"] = tti;
    j["uplinkCapacity"] = uplinkCapacity;
    j["downlinkCapacity"] = downlinkCapacity;
    j["congestion"] = congestion;
    j["readBufferSize"] = readBufferSize;
    j["writeBufferSize"] = writeBufferSize;
    j["header"] = header.toJson();
    return j;
}

Json WsSettingsHeader::toJson() const {
    Json j = Json::object();
    j["host"] = host;
    return j;
}

Json WsSettings::toJson() const {
    Json j = Json::object();
    j["path"] = path;
    j["headers"] = headers.toJson();
    return j;
}

Json HttpSettings::toJson() const {
    Json j = Json::object();
    j["host"] = value(host);
    j["path"] = path;
    return j;
}

Json DsSettings::toJson() const {
    Json j = Json::object();
    j["path"] = path;
    return j;
}

Json QuicSettingHeader::toJson() const {
    Json j = Json::object();
    j["type"] = type;
    return j;
}

Json QuicSettings::toJson() const {
    Json j = Json::object();
    j["security"] = security;
    j["key"] = key;
    j["header"] = header.toJson();
    return j;
}

// Function-local statics: initialised exactly once even when several threads arrive first.
const std::vector<std::string>& kcpHeaderTypeChoices() {
    static const std::vector<std::string> choices = {"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"};
    return choices;
}

// The reference stays valid until the program ends, so callers may keep it without copying.
const std::vector<std::string>& quicSecurityChoices() {
    static const std::vector<std::string> choices = {"none", "aes-128-gcm", "chacha20-poly1305"};
    return choices;
}

const std::vector<std::string>& quicHeaderTypeChoices() {
    static const std::vector<std::string> choices = {"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"};
    return choices;
}
