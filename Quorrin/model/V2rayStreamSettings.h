#pragma once

#include "Quorrin/model/ModelEnum.h"
#include "Quorrin/model/V2rayTransportSettings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// One certificate entry of the TLS settings. The core takes the PEM texts as lists of lines,
// so `certificate` and `key` hold the whole PEM text and are written line by line; an empty
// text writes no key.
struct TlsCertificates {
    enum class Usage { encipherment, verify, issue };

    std::optional<Usage> usage;
    std::optional<std::string> certificateFile;
    std::optional<std::string> keyFile;
    std::optional<std::string> certificate;
    std::optional<std::string> key;

    nlohmann::ordered_json toJson() const;
    bool operator==(const TlsCertificates&) const = default;
};

template <>
struct EnumTexts<TlsCertificates::Usage> {
    static constexpr std::array<std::string_view, 3> texts{"encipherment", "verify", "issue"};
};

struct TlsSettings {
    std::optional<std::string> serverName;
    std::optional<std::string> alpn;  // one text, "h2,http/1.1" style, written unchanged
    std::optional<bool> allowInsecure;
    std::optional<bool> allowInsecureCiphers;
    // One entry, written as a list of one object: the core reads "certificates" only as a list.
    std::optional<TlsCertificates> certificates;

    nlohmann::ordered_json toJson() const;
    bool operator==(const TlsSettings&) const = default;
};

struct V2rayStreamSettingSockopt {
    enum class Tproxy { redirect, tproxy, off };

    std::int64_t mark = 0;
    bool tcpFastOpen = false;
    Tproxy tproxy = Tproxy::off;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayStreamSettingSockopt&) const = default;
};

template <>
struct EnumTexts<V2rayStreamSettingSockopt::Tproxy> {
    static constexpr std::array<std::string_view, 3> texts{"redirect", "tproxy", "off"};
};

// The "transport" section of the document: settings shared by every connection of a network.
// All absent writes {}.
struct V2rayTransport {
    std::optional<TlsSettings> tlsSettings;
    std::optional<TcpSettings> tcpSettings;
    std::optional<KcpSettings> kcpSettings;
    std::optional<WsSettings> wsSettings;
    std::optional<HttpSettings> httpSettings;
    std::optional<DsSettings> dsSettings;
    std::optional<QuicSettings> quicSettings;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayTransport&) const = default;
};

// The "streamSettings" of one inbound or outbound. The default is plain tcp without TLS and
// writes only "network" and "security".
struct V2rayStreamSettings {
    // "http" and "h2" are two names of the same transport for the core, kept apart here.
    enum class Network { tcp, kcp, ws, http, h2, domainsocket, quic };
    enum class Security { none, tls };

    Network network = Network::tcp;
    Security security = Security::none;
    std::optional<V2rayStreamSettingSockopt> sockopt;
    std::optional<TlsSettings> tlsSettings;
    std::optional<TcpSettings> tcpSettings;
    std::optional<KcpSettings> kcpSettings;
    std::optional<WsSettings> wsSettings;
    std::optional<HttpSettings> httpSettings;
    std::optional<DsSettings> dsSettings;
    std::optional<QuicSettings> quicSettings;

    nlohmann::ordered_json toJson() const;
    bool operator==(const V2rayStreamSettings&) const = default;
};

template <>
struct EnumTexts<V2rayStreamSettings::Network> {
    static constexpr std::array<std::string_view, 7> texts{"tcp", "kcp", "ws", "http", "h2", "domainsocket", "quic"};
};

template <>
struct EnumTexts<V2rayStreamSettings::Security> {
    static constexpr std::array<std::string_view, 2> texts{"none", "tls"};
};
