#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The settings objects of the individual networks, as the core reads them under
// "streamSettings" and "transport". Plain values; an optional field that holds nothing is
// left out of its object, every other field is always written (empty texts and lists too).
// Nothing here checks ranges or texts: the core is the judge of those.

// The request template of tcp's "http" header obfuscation. The header names are the JSON
// keys, written with the exact capitals and hyphens the core expects.
struct TcpSettingHeaderRequestHeaders {
    std::vector<std::string> host;            // "Host"
    std::vector<std::string> userAgent;       // "User-Agent"
    std::vector<std::string> acceptEncoding;  // "Accept-Encoding"
    std::vector<std::string> connection;      // "Connection"
    std::string pragma;                       // "Pragma": one text, not a list

    nlohmann::ordered_json toJson() const;
    bool operator==(const TcpSettingHeaderRequestHeaders&) const = default;
};

struct TcpSettingHeaderRequest {
    std::string version;
    std::string method;
    std::vector<std::string> path;
    TcpSettingHeaderRequestHeaders headers;

    nlohmann::ordered_json toJson() const;
    bool operator==(const TcpSettingHeaderRequest&) const = default;
};

struct TcpSettingHeaderResponseHeaders {
    std::optional<std::vector<std::string>> contentType;       // "Content-Type"
    std::optional<std::vector<std::string>> transferEncoding;  // "Transfer-Encoding"
    std::optional<std::vector<std::string>> connection;        // "Connection"
    std::optional<std::string> pragma;                         // "Pragma"

    nlohmann::ordered_json toJson() const;
    bool operator==(const TcpSettingHeaderResponseHeaders&) const = default;
};

struct TcpSettingHeaderResponse {
    std::optional<std::string> version;
    std::optional<std::string> status;  // a text such as "200", not a number
    std::optional<std::string> reason;
    std::optional<TcpSettingHeaderResponseHeaders> headers;

    nlohmann::ordered_json toJson() const;
    bool operator==(const TcpSettingHeaderResponse&) const = default;
};

struct TcpSettingHeader {
    std::string type = "none";
    std::optional<TcpSettingHeaderRequest> request;
    std::optional<TcpSettingHeaderResponse> response;

    nlohmann::ordered_json toJson() const;
    bool operator==(const TcpSettingHeader&) const = default;
};

struct TcpSettings {
    TcpSettingHeader header;

    nlohmann::ordered_json toJson() const;
    bool operator==(const TcpSettings&) const = default;
};

struct KcpSettingsHeader {
    std::string type = "none";

    nlohmann::ordered_json toJson() const;
    bool operator==(const KcpSettingsHeader&) const = default;
};

struct KcpSettings {
    std::int64_t mtu = 0;
    std::int64_t tti = 0;
    std::int64_t uplinkCapacity = 0;
    std::int64_t downlinkCapacity = 0;
    bool congestion = false;
    std::int64_t readBufferSize = 0;
    std::int64_t writeBufferSize = 0;
    KcpSettingsHeader header;

    nlohmann::ordered_json toJson() const;
    bool operator==(const KcpSettings&) const = default;
};

struct WsSettingsHeader {
    std::string host;  // "host", lower case and one text, unlike tcp's "Host" list

    nlohmann::ordered_json toJson() const;
    bool operator==(const WsSettingsHeader&) const = default;
};

struct WsSettings {
    std::string path;
    WsSettingsHeader headers;

    nlohmann::ordered_json toJson() const;
    bool operator==(const WsSettings&) const = default;
};

struct HttpSettings {
    std::vector<std::string> host;
    std::string path;

    nlohmann::ordered_json toJson() const;
    bool operator==(const HttpSettings&) const = default;
};

struct DsSettings {
    std::string path;

    nlohmann::ordered_json toJson() const;
    bool operator==(const DsSettings&) const = default;
};

struct QuicSettingHeader {
    std::string type = "none";

    nlohmann::ordered_json toJson() const;
    bool operator==(const QuicSettingHeader&) const = default;
};

struct QuicSettings {
    std::string security = "none";  // free text; the accepted ones are quicSecurityChoices()
    std::string key;
    QuicSettingHeader header;

    nlohmann::ordered_json toJson() const;
    bool operator==(const QuicSettings&) const = default;
};

// The header types and securities that an imported text may name. Made once on first use
// (thread-safe) and never changed; kcp and quic hold the same texts as two separate lists.
const std::vector<std::string>& kcpHeaderTypeChoices();
const std::vector<std::string>& quicSecurityChoices();
const std::vector<std::string>& quicHeaderTypeChoices();
