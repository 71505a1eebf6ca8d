#include "Quorrin/builder/V2rayConfig.h"

#include "Quorrin/builder/CoreShadowsocks.h"
#include "platform/Log.h"

namespace {

// The socks settings as a diagnostic line may show them: user names and passwords are
// credentials and never reach a log.
QString redactedSocksText(const V2rayOutboundSocks& socks) {
    V2rayOutboundSocks shown = socks;
    for (V2rayOutboundSockServer& server : shown.servers) {
        if (!server.users) continue;
        for (V2rayOutboundSockUser& user : *server.users) {
            user.user = "***";
            user.pass = "***";
        }
    }
    return QString::fromStdString(shown.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Puts the form's server of the outbound's protocol (and, for vmess, the multiplexing) into
// the outbound; other protocols keep what they have.
void setServerSettings(const V2rayConfig& form, V2rayOutbound& outbound) {
    switch (outbound.protocol) {
        case V2rayProtocolOutbound::shadowsocks:
            outbound.settingShadowsocks = V2rayOutboundShadowsocks{.servers = {form.serverShadowsocks}};
            break;
        case V2rayProtocolOutbound::socks:
            outbound.settingSocks = form.serverSocks5;
            break;
        case V2rayProtocolOutbound::vmess:
            outbound.settingVMess = V2rayOutboundVMess{.vnext = {form.serverVmess}};
            outbound.mux = V2rayOutboundMux{.enabled = form.enableMux, .concurrency = form.mux};
            break;
        case V2rayProtocolOutbound::blackhole:
        case V2rayProtocolOutbound::freedom:
        case V2rayProtocolOutbound::dns:
        case V2rayProtocolOutbound::http:
            break;
    }
}

}  // namespace

bool V2rayConfig::validateServerFields() {
    error.clear();
    if (serverProtocol == QLatin1String("vmess")) {
        if (serverVmess.address.empty()) {
            error = QStringLiteral("missing vmess.address");
        } else if (serverVmess.port == 0) {
            error = QStringLiteral("missing vmess.port");
        } else if (serverVmess.users.empty()) {
            error = QStringLiteral("missing vmess.users");
        } else if (serverVmess.users.front().id.empty()) {
            error = QStringLiteral("missing vmess.users[0].id");
        }
    } else if (serverProtocol == QLatin1String("shadowsocks")) {
        if (serverShadowsocks.address.empty()) {
            error = QStringLiteral("missing shadowsocks.address");
        } else if (serverShadowsocks.port == 0) {
            error = QStringLiteral("missing shadowsocks.port");
        } else if (serverShadowsocks.password.empty()) {
            error = QStringLiteral("missing shadowsocks.password");
        } else if (serverShadowsocks.method.empty()) {
            error = QStringLiteral("missing shadowsocks.method");
        } else if (!coreRunsShadowsocksMethod(serverShadowsocks.method)) {
            // A profile the core refuses to start with must not pass as a valid one.
            error = QStringLiteral("unsupported method: ") + QString::fromStdString(serverShadowsocks.method);
        }
    } else if (serverProtocol == QLatin1String("socks")) {
        // An import can leave the server list empty: that is a form without a server address.
        if (serverSocks5.servers.empty() || serverSocks5.servers.front().address.empty()) {
            error = QStringLiteral("missing socks.address");
        } else if (serverSocks5.servers.front().port == 0) {
            error = QStringLiteral("missing socks.port");
        }
    } else {
        error = QStringLiteral("missing outbound.protocol");
    }
    isValid = error.isEmpty();
    return isValid;
}

V2rayStreamSettings V2rayConfig::makeStreamSettings() const {
    using Network = V2rayStreamSettings::Network;
    V2rayStreamSettings stream;
    const Network network = enumFromText<Network>(streamNetwork.toStdString()).value_or(Network::tcp);
    stream.network = network;
    switch (network) {
        case Network::kcp:
            stream.kcpSettings = streamKcp;
            break;
        case Network::ws:
            stream.wsSettings = streamWs;
            break;
        case Network::http:
        case Network::h2:
            stream.httpSettings = streamH2;
            break;
        case Network::domainsocket:
            stream.dsSettings = streamDs;
            break;
        case Network::quic:
            stream.quicSettings = streamQuic;
            break;
        case Network::tcp:
            stream.tcpSettings = streamTcp;
            break;
    }
    stream.security = streamTlsSecurity == QLatin1String("tls") ? V2rayStreamSettings::Security::tls
                                                                : V2rayStreamSettings::Security::none;
    // TLS settings go with every transport, so switching security on later needs nothing else.
    TlsSettings tls;
    if (!streamTlsServerName.isEmpty()) tls.serverName = streamTlsServerName.toStdString();
    tls.allowInsecure = streamTlsAllowInsecure;
    stream.tlsSettings = std::move(tls);
    return stream;
}

V2rayOutbound V2rayConfig::makeProxyOutbound() const {
    V2rayOutbound outbound;
    // The check and the import only ever leave one of the outbound protocol names here; any
    // other text keeps the default protocol (freedom) with no settings of its own.
    const std::optional<V2rayProtocolOutbound> protocol =
        enumFromText<V2rayProtocolOutbound>(serverProtocol.toStdString());
    if (protocol) outbound.protocol = *protocol;
    setServerSettings(*this, outbound);
    outbound.streamSettings = makeStreamSettings();
    outbound.tag = std::string("proxy");
    return outbound;
}

V2rayOutbound V2rayConfig::applyServerToOutbound(V2rayOutbound outbound) const {
    if (outbound.protocol == V2rayProtocolOutbound::socks)
        print(QStringLiteral("self.serverSocks5 ") + redactedSocksText(serverSocks5));
    setServerSettings(*this, outbound);
    outbound.streamSettings = makeStreamSettings();
    return outbound;
}
