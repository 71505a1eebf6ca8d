#pragma once

#include "Quorrin/model/V2rayOutbound.h"
#include "Quorrin/model/V2rayStreamSettings.h"
#include "Quorrin/model/V2rayStruct.h"
#include "Quorrin/model/V2rayTransportSettings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class JsonNode;  // the untyped JSON reader (JsonReader.h)

// One server's core configuration as form fields, with the built document and the
// problems found while checking or reading it. Making one reads the local settings once;
// later changes to the settings do not reach it. Used by one thread at a time.
//
// The operations live in separate files by concern:
//   V2rayConfig.cpp          creation, makeConfigText, formatConfigJson
//   V2rayConfigOutbound.cpp  validateServerFields, makeProxyOutbound, makeStreamSettings,
//                            applyServerToOutbound
//   V2rayConfigBuild.cpp     buildCoreConfig
//   V2rayConfigImport.cpp    importConfigJson, importInbound, importOutbound,
//                            importStreamSettings, importTransportSettings
class V2rayConfig {
public:
    // The routing preset, stored under "routingRule" as the text of its number.
    enum class RoutingRule : int { RoutingRuleGlobal = 0, RoutingRuleLAN = 1, RoutingRuleCn = 2, RoutingRuleLANAndCn = 3 };
    // No member for an integer outside 0 to 3.
    static std::optional<RoutingRule> routingRuleFromInt(std::int64_t value);

    V2rayConfig();

    V2rayStruct v2ray;
    bool isValid = false;
    bool isNewVersion = true;
    bool isEmptyInput = false;
    QString error;
    QStringList errors;
    QString logLevel;
    QString socksPort;
    QString socksHost;
    QString httpPort;
    QString httpHost;
    bool enableUdp = false;
    bool enableMux = false;
    bool enableSniffing = false;
    std::int64_t mux = 8;
    QString dnsJson;
    QString serverProtocol = QStringLiteral("vmess");
    V2rayOutboundVMessItem serverVmess;
    V2rayOutboundSocks serverSocks5;
    V2rayOutboundShadowsockServer serverShadowsocks;
    QString streamNetwork = QStringLiteral("tcp");
    TcpSettings streamTcp;
    KcpSettings streamKcp;
    DsSettings streamDs;
    WsSettings streamWs;
    HttpSettings streamH2;
    QuicSettings streamQuic;
    V2rayRouting routing;
    QString streamTlsSecurity = QStringLiteral("none");
    // A fresh form verifies the TLS peer; whoever fills the form says otherwise explicitly.
    bool streamTlsAllowInsecure = false;
    QString streamTlsServerName;
    V2rayRoutingSetting::DomainStrategy routingDomainStrategy = V2rayRoutingSetting::DomainStrategy::AsIs;
    RoutingRule routingRule = RoutingRule::RoutingRuleGlobal;
    // Fixed at creation.
    const QStringList routingProxyDomains;
    const QStringList routingProxyIps;
    const QStringList routingDirectDomains;
    const QStringList routingDirectIps;
    const QStringList routingBlockDomains;
    const QStringList routingBlockIps;
    bool foundHttpPort = false;
    bool foundSockPort = false;
    bool foundServerProtocol = false;

    // Build, encode and format: the text that profiles store and the core reads.
    QString makeConfigText();
    QString formatConfigJson(const QString& text);
    void buildCoreConfig();
    V2rayOutbound applyServerToOutbound(V2rayOutbound outbound) const;
    bool validateServerFields();
    V2rayOutbound makeProxyOutbound() const;
    V2rayStreamSettings makeStreamSettings() const;

    void importConfigJson(const QString& text);
    V2rayInbound importInbound(const JsonNode& node);
    V2rayOutbound importOutbound(const JsonNode& node);
    V2rayStreamSettings importStreamSettings(const JsonNode& node, const QString& prefix);
    V2rayTransport importTransportSettings(const JsonNode& node) const;
};
