// Reading a core JSON text (a stored profile, a downloaded or pasted configuration) back into
// the form and the document. Every text goes through the untyped reader: a user's text may
// hold anything, and what cannot be used is dropped or replaced by a fixed value, with a
// message only where the text is unusable for the core.
#include "Quorrin/builder/CoreShadowsocks.h"
#include "Quorrin/builder/JsonReader.h"
#include "Quorrin/builder/V2rayConfig.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Settings objects are read only when they hold something: {} counts as absent.
bool isFilledObject(const JsonNode& node) { return node.memberCount() > 0; }

bool isOneOf(const std::string& text, const std::vector<std::string>& choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// The comparison is exact, case included, and the fallback is not checked against the choices. A
// replaced text is not reported: an unknown vmess "security" silently becomes "auto".
std::string choiceOr(const std::string& text, const std::vector<std::string>& choices, const std::string& fallback) {
    return isOneOf(text, choices) ? text : fallback;
}

// A list of texts. The core also takes one text where it wants a list and splits it at ",",
// so such a text is read the way the core reads it instead of being lost.
std::vector<std::string> textList(const JsonNode& node) {
    // "a,b" gives two texts, "a," gives "a" and an empty text, and "" gives one empty text. A
    // missing node gives no texts at all, so an empty text and an absent member stay
    // distinguishable.
    std::vector<std::string> texts;
    const nlohmann::json* value = node.value();
    if (value != nullptr && value->is_string()) {
        const std::string& whole = value->get_ref<const std::string&>();
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = whole.find(',', start);
            texts.push_back(whole.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return texts;
    }
    // Elements of a real list are not split at commas. A number in the list becomes its decimal
    // form, and an object becomes an empty text that still holds its place.
    for (const JsonNode& element : node.elements()) texts.push_back(element.text());
    return texts;
}

// A PEM text as the core takes it: one text, or a list of its lines (which is how the
// certificates are written). The lines are joined back into one text.
std::string pemText(const JsonNode& node) {
    // A plain text has no elements and is returned as it stands, line breaks included. A list must
    // not go through text(), which would put "," between the lines instead of a line break. An
    // empty list gives "".
    if (node.elementCount() == 0) return node.text();
    std::string joined;
    bool first = true;
    for (const JsonNode& line : node.elements()) {
        if (!first) joined += '\n';
        joined += line.text();
        first = false;
    }
    return joined;
}

// The kcp values of a fresh form. A member missing from an imported "kcpSettings" means the
// core's own default, and these are the values the form offers for it; 0 would turn a text
// the core accepted into one it refuses (tti 0).
KcpSettings kcpCreationValues() {
    // These numbers repeat the ones the V2rayConfig constructor puts into streamKcp. Change both
    // places together, or an imported text with a missing member will differ from a fresh form.
    KcpSettings kcp;
    kcp.mtu = 1350;
    kcp.tti = 20;
    kcp.uplinkCapacity = 50;
    kcp.downlinkCapacity = 20;
    kcp.congestion = false;
    kcp.readBufferSize = 1;
    kcp.writeBufferSize = 1;
    kcp.header.type = "none";
    return kcp;
}

// Only absence selects the fallback. A member that is present goes through integer(), so for "mtu"
// the text "1400" gives 1400, and a missing member gives the fresh form's 1350.
std::int64_t integerOr(const JsonNode& node, std::int64_t fallback) {
    return node.exists() ? node.integer() : fallback;
}

TlsCertificates readCertificates(const JsonNode& node) {
    TlsCertificates certificate;
    // An unknown or missing usage becomes encipherment without a message. File paths and inline
    // PEM texts are read side by side; neither excludes the other here.
    certificate.usage =
        enumFromText<TlsCertificates::Usage>(node["usage"].text()).value_or(TlsCertificates::Usage::encipherment);
    certificate.certificateFile = node["certificateFile"].text();
    certificate.keyFile = node["keyFile"].text();
    certificate.certificate = pemText(node["certificate"]);
    certificate.key = pemText(node["key"]);
    return certificate;
}

TlsSettings readTls(const JsonNode& node) {
    TlsSettings tls;
    tls.serverName = node["serverName"].text();
    // text() joins a list with commas, so ["h2", "http/1.1"] and the single text "h2,http/1.1"
    // both end as "h2,http/1.1".
    tls.alpn = node["alpn"].text();
    tls.allowInsecure = node["allowInsecure"].truth();
    tls.allowInsecureCiphers = node["allowInsecureCiphers"].truth();
    // The core reads "certificates" as a list of objects, and that is how it is written here
    // too; a single object is taken as well. The form keeps one certificate: the first.
    JsonNode certificates = node["certificates"];
    // elements() returns a temporary vector, but the node copied out of it shares the document, so
    // it outlives that vector. When "certificates" is a single object its count is 0 and it passes
    // on unchanged to the next check.
    if (certificates.elementCount() > 0) certificates = certificates.elements().front();
    if (isFilledObject(certificates)) tls.certificates = readCertificates(certificates);
    return tls;
}

TcpSettingHeaderRequest readTcpRequest(const JsonNode& node) {
    TcpSettingHeaderRequest request;
    request.version = node["version"].text();
    request.method = node["method"].text();
    request.path = textList(node["path"]);
    const JsonNode headers = node["headers"];
    // With no filled "headers" the request keeps the headers of a freshly made
    // TcpSettingHeaderRequest. Once the object holds anything, each of the five fields is
    // overwritten, so {"Host": ["a"]} leaves the user agent list empty.
    if (isFilledObject(headers)) {
        request.headers.host = textList(headers["Host"]);
        request.headers.userAgent = textList(headers["User-Agent"]);
        request.headers.acceptEncoding = textList(headers["Accept-Encoding"]);
        request.headers.connection = textList(headers["Connection"]);
        request.headers.pragma = headers["Pragma"].text();
    }
    return request;
}

TcpSettingHeaderResponse readTcpResponse(const JsonNode& node) {
    TcpSettingHeaderResponse response;
    response.version = node["version"].text();
    response.status = node["status"].text();
    const JsonNode headers = node["headers"];
    // The headers are collected in a local object and assigned only when the text has some, so a
    // response without them keeps the state a new TcpSettingHeaderResponse starts with.
    if (isFilledObject(headers)) {
        TcpSettingHeaderResponseHeaders read;
        read.contentType = textList(headers["Content-Type"]);
        read.transferEncoding = textList(headers["Transfer-Encoding"]);
        read.connection = textList(headers["Connection"]);
        read.pragma = headers["Pragma"].text();
        response.headers = std::move(read);
    }
    return response;
}

TcpSettings readTcp(const JsonNode& node) {
    TcpSettings tcp;
    const JsonNode header = node["header"];
    // Any type other than "http", a missing one included, becomes "none". The request and response
    // below are read whatever the type is, so their contents survive an import even beside a
    // "none" header.
    tcp.header.type = header["type"].text() == "http" ? "http" : "none";
    if (isFilledObject(header["request"])) tcp.header.request = readTcpRequest(header["request"]);
    if (isFilledObject(header["response"])) tcp.header.response = readTcpResponse(header["response"]);
    return tcp;
}

KcpSettings readKcp(const JsonNode& node) {
    // Each member falls back on its own: {"tti": 50} gives tti 50 and leaves the mtu at 1350 and
    // the uplink capacity at 50.
    const KcpSettings fresh = kcpCreationValues();
    KcpSettings kcp;
    kcp.mtu = integerOr(node["mtu"], fresh.mtu);
    kcp.tti = integerOr(node["tti"], fresh.tti);
    kcp.uplinkCapacity = integerOr(node["uplinkCapacity"], fresh.uplinkCapacity);
    kcp.downlinkCapacity = integerOr(node["downlinkCapacity"], fresh.downlinkCapacity);
    kcp.congestion = node["congestion"].exists() ? node["congestion"].truth() : fresh.congestion;
    kcp.readBufferSize = integerOr(node["readBufferSize"], fresh.readBufferSize);
    kcp.writeBufferSize = integerOr(node["writeBufferSize"], fresh.writeBufferSize);
    // Indexing a missing "header" gives another missing node, so the chain needs no checks and
    // ends in the fallback "none".
    kcp.header.type = choiceOr(node["header"]["type"].text(), kcpHeaderTypeChoices(), "none");
    return kcp;
}

WsSettings readWs(const JsonNode& node) {
    WsSettings ws;
    ws.path = node["path"].text();
    ws.headers.host = node["headers"]["host"].text();
    return ws;
}

HttpSettings readHttp(const JsonNode& node) {
    HttpSettings http;
    http.host = textList(node["host"]);
    http.path = node["path"].text();
    return http;
}

DsSettings readDs(const JsonNode& node) {
    DsSettings ds;
    ds.path = node["path"].text();
    return ds;
}

QuicSettings readQuic(const JsonNode& node) {
    QuicSettings quic;
    quic.key = node["key"].text();
    quic.header.type = choiceOr(node["header"]["type"].text(), quicHeaderTypeChoices(), "none");
    quic.security = choiceOr(node["security"].text(), quicSecurityChoices(), "none");
    return quic;
}

// The core refuses to start on a Shadowsocks method it does not run.
void reportUnsupportedMethod(const std::string& method, QStringList& errors) {
    // The message lands in the list that decides isValid at the end of importConfigJson, so one
    // method the core does not run makes the whole text invalid, although reading goes on.
    if (!coreRunsShadowsocksMethod(method)) errors.append(QStringLiteral("unsupported method: ") + qtext(method));
}

// The record readers of the outbound settings lists.

V2rayOutboundVMessUser importVmessUser(const JsonNode& node) {
    // Identifiers are taken as written, without a check of their form, and numbers that cannot be
    // read become 0. Only "security" is held to a fixed set of choices.
    V2rayOutboundVMessUser user;
    user.id = node["id"].text();
    user.alterId = node["alterId"].integer();
    user.level = node["level"].integer();
    user.security = choiceOr(node["security"].text(), vmessSecurityChoices(), "auto");
    return user;
}

V2rayOutboundVMessItem importVmessItem(const JsonNode& node) {
    V2rayOutboundVMessItem item;
    item.address = node["address"].text();
    item.port = node["port"].integer();
    // The list is emptied first so that the item holds the users of the text alone, whatever a new
    // item starts with. The outbound lists further down are cleared for the same reason.
    item.users.clear();
    for (const JsonNode& user : node["users"].elements()) item.users.push_back(importVmessUser(user));
    return item;
}

V2rayOutboundShadowsockServer importShadowsocksServer(const JsonNode& node) {
    V2rayOutboundShadowsockServer server;
    server.port = node["port"].integer();
    server.email = node["email"].text();
    server.address = node["address"].text();
    // As written: a method the core does not run is reported by the import, not swapped for
    // another one that would not reach the server either.
    server.method = node["method"].text();
    server.password = node["password"].text();
    server.ota = node["ota"].truth();
    server.level = node["level"].integer();
    return server;
}

V2rayOutboundSockUser importSocksUser(const JsonNode& node) {
    V2rayOutboundSockUser user;
    user.user = node["user"].text();
    user.pass = node["pass"].text();
    user.level = node["level"].integer();
    return user;
}

V2rayOutboundSockServer importSocksServer(const JsonNode& node) {
    V2rayOutboundSockServer server;
    server.port = node["port"].integer();
    server.address = node["address"].text();
    std::vector<V2rayOutboundSockUser> users;
    // The list is built apart and assigned whole, so a server without "users" ends with an empty
    // list rather than the one a new V2rayOutboundSockServer starts with.
    for (const JsonNode& user : node["users"].elements()) users.push_back(importSocksUser(user));
    server.users = std::move(users);
    return server;
}

V2rayOutboundHttpServer importHttpServer(const JsonNode& node) {
    V2rayOutboundHttpServer server;
    server.port = node["port"].integer();
    server.address = node["address"].text();
    server.users.clear();
    for (const JsonNode& element : node["users"].elements()) {
        V2rayOutboundHttpUser user;
        user.user = element["user"].text();
        user.pass = element["pass"].text();
        server.users.push_back(std::move(user));
    }
    return server;
}

// The settings of the inbound protocols.

void readInboundHttp(const JsonNode& settings, V2rayInboundHttp& http) {
    // A missing timeout is set to 360. The other members are written only when present, so they
    // otherwise keep what the caller's object already holds.
    const JsonNode timeout = settings["timeout"];
    http.timeout = timeout.exists() ? timeout.integer() : 360;
    if (settings["allowTransparent"].exists()) http.allowTransparent = settings["allowTransparent"].truth();
    if (settings["userLevel"].exists()) http.userLevel = settings["userLevel"].integer();
    if (settings["accounts"].elementCount() > 0) {
        std::vector<V2rayInboundHttpAccount> accounts;
        for (const JsonNode& element : settings["accounts"].elements()) {
            V2rayInboundHttpAccount account;
            account.user = element["user"].text();
            account.pass = element["pass"].text();
            accounts.push_back(std::move(account));
        }
        http.accounts = std::move(accounts);
    }
}

// The text's "udp" is not read here, because importInbound sets that field from the local setting
// right after this call. "auth", "ip" and "userLevel" are written even when missing, as "", "" and
// 0, while the accounts are touched only when the list has entries.
void readInboundSocks(const JsonNode& settings, V2rayInboundSocks& socks) {
    socks.auth = settings["auth"].text();
    if (settings["accounts"].elementCount() > 0) {
        std::vector<V2rayInboundSockAccount> accounts;
        for (const JsonNode& element : settings["accounts"].elements()) {
            V2rayInboundSockAccount account;
            account.user = element["user"].text();
            account.pass = element["pass"].text();
            accounts.push_back(std::move(account));
        }
        socks.accounts = std::move(accounts);
    }
    socks.ip = settings["ip"].text();
    socks.userLevel = settings["userLevel"].integer();
}

V2rayInboundShadowsocks readInboundShadowsocks(const JsonNode& settings) {
    V2rayInboundShadowsocks shadowsocks;
    shadowsocks.email = settings["email"].text();
    shadowsocks.password = settings["password"].text();
    shadowsocks.method = settings["method"].text();
    shadowsocks.udp = settings["udp"].truth();
    shadowsocks.level = settings["level"].integer();
    shadowsocks.ota = settings["ota"].truth();
    // The network is fixed to "tcp" whatever the text says; UDP is carried by the separate flag
    // read above.
    shadowsocks.network = "tcp";
    return shadowsocks;
}

// Clients, default and detour are assigned only when the text has something in them, so an empty
// list or {} leaves the field as a new V2rayInboundVMess has it. The member is spelled default_
// because default is a C++ keyword.
V2rayInboundVMess readInboundVMess(const JsonNode& settings) {
    V2rayInboundVMess vmess;
    vmess.disableInsecureEncryption = settings["disableInsecureEncryption"].truth();
    if (settings["clients"].elementCount() > 0) {
        std::vector<V2RayInboundVMessClient> clients;
        for (const JsonNode& element : settings["clients"].elements()) {
            V2RayInboundVMessClient client;
            client.id = element["id"].text();
            client.level = element["level"].integer();
            client.alterId = element["alterId"].integer();
            client.email = element["email"].text();
            clients.push_back(std::move(client));
        }
        vmess.clients = std::move(clients);
    }
    const JsonNode fallback = settings["default"];
    if (isFilledObject(fallback)) {
        V2RayInboundVMessDefault read;
        read.level = fallback["level"].integer();
        read.alterId = fallback["alterId"].integer();
        vmess.default_ = read;
    }
    const JsonNode detour = settings["detour"];
    if (isFilledObject(detour)) {
        V2RayInboundVMessDetour read;
        read.to = detour["to"].text();
        vmess.detour = std::move(read);
    }
    return vmess;
}

// These strings must stay equal to the tags that buildCoreConfig gives its routing rules, or a
// rule would point at an outbound that does not exist. Every protocol other than freedom and
// blackhole is tagged "proxy", dns included.
std::string outboundTagFor(V2rayProtocolOutbound protocol) {
    switch (protocol) {
        case V2rayProtocolOutbound::freedom:
            return "direct";
        case V2rayProtocolOutbound::blackhole:
            return "block";
        default:
            return "proxy";
    }
}

}  // namespace

// Serves two places that use the same section names: the "streamSettings" of a listener or
// outbound, and the top-level "transport". It changes no form field, so importStreamSettings alone
// decides what reaches the form. A section that is missing or {} stays unset in the result.
V2rayTransport V2rayConfig::importTransportSettings(const JsonNode& node) const {
    V2rayTransport transport;
    if (isFilledObject(node["tlsSettings"])) transport.tlsSettings = readTls(node["tlsSettings"]);
    if (isFilledObject(node["tcpSettings"])) transport.tcpSettings = readTcp(node["tcpSettings"]);
    if (isFilledObject(node["kcpSettings"])) transport.kcpSettings = readKcp(node["kcpSettings"]);
    if (isFilledObject(node["wsSettings"])) transport.wsSettings = readWs(node["wsSettings"]);
    if (isFilledObject(node["httpSettings"])) transport.httpSettings = readHttp(node["httpSettings"]);
    if (isFilledObject(node["dsSettings"])) transport.dsSettings = readDs(node["dsSettings"]);
    if (isFilledObject(node["quicSettings"])) transport.quicSettings = readQuic(node["quicSettings"]);
    return transport;
}

// Does two jobs in one pass: it returns the typed settings for the document and copies parts of
// them into the form. The prefix is "inbound" or "outbound"; it names the place in error messages
// and selects whether the transport sections fill the form.
V2rayStreamSettings V2rayConfig::importStreamSettings(const JsonNode& node, const QString& prefix) {
    V2rayStreamSettings stream;

    const std::string network = node["network"].text();
    // A missing network arrives as an empty text and is reported like an unknown one, for example
    // as "invalid outbound.streamSettings.network". The form then keeps the network it had.
    if (const auto value = enumFromText<V2rayStreamSettings::Network>(network)) {
        stream.network = *value;
        streamNetwork = qtext(network);
    } else {
        errors.append(QStringLiteral("invalid ") + prefix + QStringLiteral(".streamSettings.network"));
    }

    const std::string security = node["security"].text();
    // Unlike the network, an unknown or missing security is no error: the form gets "none" and the
    // stream keeps its starting value.
    if (const auto value = enumFromText<V2rayStreamSettings::Security>(security)) {
        stream.security = *value;
        streamTlsSecurity = qtext(security);
    } else {
        streamTlsSecurity = QStringLiteral("none");
    }

    const JsonNode sockopt = node["sockopt"];
    if (isFilledObject(sockopt)) {
        V2rayStreamSettingSockopt read;
        read.tproxy = enumFromText<V2rayStreamSettingSockopt::Tproxy>(sockopt["tproxy"].text())
                          .value_or(V2rayStreamSettingSockopt::Tproxy::off);
        read.tcpFastOpen = sockopt["tcpFastOpen"].truth();
        read.mark = sockopt["mark"].integer();
        stream.sockopt = read;
    }

    // V2rayStreamSettings has the same seven sections as V2rayTransport but is a type of its own,
    // so they are carried over one by one. A new section has to be added here, in
    // importTransportSettings and in the form copy below.
    const V2rayTransport transport = importTransportSettings(node);
    stream.tlsSettings = transport.tlsSettings;
    stream.tcpSettings = transport.tcpSettings;
    stream.kcpSettings = transport.kcpSettings;
    stream.wsSettings = transport.wsSettings;
    stream.httpSettings = transport.httpSettings;
    stream.dsSettings = transport.dsSettings;
    stream.quicSettings = transport.quicSettings;

    // Only an outbound's transport is the server's, so only it fills the form.
    if (prefix == QLatin1String("outbound")) {
        // readTls assigns both fields, so a filled "tlsSettings" without a "serverName" sets the
        // form's name to "" and its insecure flag to false. Without "tlsSettings" both form fields
        // stay as they were.
        if (transport.tlsSettings && transport.tlsSettings->serverName) {
            streamTlsServerName = qtext(*transport.tlsSettings->serverName);
            streamTlsAllowInsecure = transport.tlsSettings->allowInsecure.value_or(false);
        }
        // Only the sections present in the text replace form values; the others keep what the form
        // held, such as the kcp values set at creation.
        if (transport.tcpSettings) streamTcp = *transport.tcpSettings;
        if (transport.kcpSettings) streamKcp = *transport.kcpSettings;
        if (transport.wsSettings) streamWs = *transport.wsSettings;
        if (transport.httpSettings) streamH2 = *transport.httpSettings;
        if (transport.dsSettings) streamDs = *transport.dsSettings;
        if (transport.quicSettings) streamQuic = *transport.quicSettings;
    }
    return stream;
}

// Reads one listener of either layout. Without a usable protocol it gives up early and returns a
// bare listener, which the caller still stores; the message in errors is what marks the import as
// failed. Later problems are collected and reading goes on, so one import can report several of
// them.
V2rayInbound V2rayConfig::importInbound(const JsonNode& node) {
    V2rayInbound inbound;

    const JsonNode protocol = node["protocol"];
    if (!protocol.exists()) {
        errors.append(QStringLiteral("missing inbound.protocol"));
        return inbound;
    }
    const auto protocolValue = enumFromText<V2rayProtocolInbound>(protocol.text());
    if (!protocolValue) {
        errors.append(QStringLiteral("invalid inbound.protocol"));
        return inbound;
    }
    inbound.protocol = *protocolValue;

    // A missing port reads as 0 and gives two messages, "missing inbound.port" and "invalid
    // inbound.port".
    if (!node["port"].exists()) errors.append(QStringLiteral("missing inbound.port"));
    const std::int64_t port = node["port"].integer();
    // The accepted range is 1025 to 65534, both ends included. The check looks at the port in the
    // text, before a local listener's port replaces it below: 1080 passes, while 80 is reported
    // and still stored as "80".
    if (port < 1025 || port > 65534) errors.append(QStringLiteral("invalid inbound.port"));
    inbound.port = std::to_string(port);

    // An empty text counts as absent, so the listener keeps its own starting address and tag.
    if (const std::string listen = node["listen"].text(); !listen.empty()) inbound.listen = listen;
    if (const std::string tag = node["tag"].text(); !tag.empty()) inbound.tag = tag;

    const JsonNode settings = node["settings"];
    if (isFilledObject(settings)) {
        switch (inbound.protocol) {
            case V2rayProtocolInbound::http:
                readInboundHttp(settings, inbound.settingHttp);
                // The text's HTTP listener is the local one: it takes the user's port and host.
                inbound.port = httpPort.toStdString();
                inbound.listen = httpHost.toStdString();
                break;
            case V2rayProtocolInbound::socks:
                readInboundSocks(settings, inbound.settingSocks);
                // The text's SOCKS listener is the local one: it takes the user's port, host
                // and UDP setting. A text stored before the user changed the setting must not
                // bring the old one back.
                inbound.settingSocks.udp = enableUdp;
                inbound.port = socksPort.toStdString();
                inbound.listen = socksHost.toStdString();
                break;
            case V2rayProtocolInbound::shadowsocks:
                inbound.settingShadowsocks = readInboundShadowsocks(settings);
                // The method is checked after the settings are stored, so the listener keeps the
                // text's method even when it is reported.
                reportUnsupportedMethod(inbound.settingShadowsocks->method.value_or(std::string()), errors);
                break;
            case V2rayProtocolInbound::vmess:
                inbound.settingVMess = readInboundVMess(settings);
                break;
        }
    }

    const JsonNode streamSettings = node["streamSettings"];
    if (isFilledObject(streamSettings))
        inbound.streamSettings = importStreamSettings(streamSettings, QStringLiteral("inbound"));
    return inbound;
}

// Reads one outbound into the typed document and, for the server protocols, also into the form.
// The protocol comes first because the tag, the settings and the form field all depend on it. As
// with listeners, a missing or unknown protocol returns early with a message, and the caller
// stores the bare result.
V2rayOutbound V2rayConfig::importOutbound(const JsonNode& node) {
    V2rayOutbound outbound;

    const JsonNode protocol = node["protocol"];
    if (!protocol.exists()) {
        errors.append(QStringLiteral("missing outbound.protocol"));
        return outbound;
    }
    const auto protocolValue = enumFromText<V2rayProtocolOutbound>(protocol.text());
    if (!protocolValue) {
        errors.append(QStringLiteral("invalid outbound.protocol"));
        return outbound;
    }
    outbound.protocol = *protocolValue;
    outbound.sendThrough = node["sendThrough"].text();
    // The routing rules of the build name these three tags; whatever the text called its
    // outbounds, they are renamed by what they do.
    outbound.tag = outboundTagFor(outbound.protocol);

    const JsonNode settings = node["settings"];
    if (isFilledObject(settings)) {
        switch (outbound.protocol) {
            case V2rayProtocolOutbound::blackhole: {
                // The core knows the response types "none" and "http" and refuses a response
                // without a type, so an empty or missing type leaves the settings out: the
                // core's own blackhole answers nothing, which is what the text meant.
                const std::string type = settings["response"]["type"].text();
                // A type other than "none" or "http" is kept as written; only the empty one is
                // filtered out.
                if (!type.empty()) {
                    V2rayOutboundBlackhole blackhole;
                    blackhole.response.type = type;
                    outbound.settingBlackhole = blackhole;
                }
                break;
            }
            case V2rayProtocolOutbound::freedom: {
                V2rayOutboundFreedom freedom;
                freedom.domainStrategy = settings["domainStrategy"].text();
                freedom.userLevel = settings["userLevel"].integer();
                freedom.redirect = settings["redirect"].text();
                outbound.settingFreedom = std::move(freedom);
                break;
            }
            case V2rayProtocolOutbound::shadowsocks: {
                V2rayOutboundShadowsocks shadowsocks;
                shadowsocks.servers.clear();
                for (const JsonNode& server : settings["servers"].elements()) {
                    shadowsocks.servers.push_back(importShadowsocksServer(server));
                    // Each server is checked as it is added, so a list with two unsupported
                    // methods gives two messages.
                    reportUnsupportedMethod(shadowsocks.servers.back().method, errors);
                }
                outbound.settingShadowsocks = std::move(shadowsocks);
                break;
            }
            case V2rayProtocolOutbound::socks: {
                V2rayOutboundSocks socks;
                socks.servers.clear();
                for (const JsonNode& server : settings["servers"].elements()) {
                    socks.servers.push_back(importSocksServer(server));
                }
                outbound.settingSocks = std::move(socks);
                break;
            }
            case V2rayProtocolOutbound::vmess: {
                V2rayOutboundVMess vmess;
                vmess.vnext.clear();
                for (const JsonNode& item : settings["vnext"].elements()) vmess.vnext.push_back(importVmessItem(item));
                outbound.settingVMess = std::move(vmess);
                // Multiplexing is a local setting, not part of the text.
                V2rayOutboundMux muxSetting;
                // The values come from this instance, which read them from the settings when it
                // was made. They are attached only here, so a vmess outbound without filled
                // settings keeps the mux state of a new V2rayOutbound.
                muxSetting.enabled = enableMux;
                muxSetting.concurrency = mux;
                outbound.mux = muxSetting;
                break;
            }
            case V2rayProtocolOutbound::dns: {
                V2rayOutboundDns dnsSetting;
                dnsSetting.network = settings["network"].text();
                dnsSetting.address = settings["address"].text();
                dnsSetting.port = settings["port"].integer();
                outbound.settingDns = std::move(dnsSetting);
                break;
            }
            case V2rayProtocolOutbound::http: {
                V2rayOutboundHttp http;
                http.servers.clear();
                for (const JsonNode& server : settings["servers"].elements()) {
                    http.servers.push_back(importHttpServer(server));
                }
                outbound.settingHttp = std::move(http);
                break;
            }
        }
    }

    const JsonNode streamSettings = node["streamSettings"];
    if (isFilledObject(streamSettings)) {
        outbound.streamSettings = importStreamSettings(streamSettings, QStringLiteral("outbound"));
    }

    // Only these three protocols have a server field in the form. An http outbound is kept in the
    // document but never becomes the form's server.
    const bool serverKind = outbound.protocol == V2rayProtocolOutbound::socks ||
                            outbound.protocol == V2rayProtocolOutbound::vmess ||
                            outbound.protocol == V2rayProtocolOutbound::shadowsocks;
    // The first server outbound names the form's protocol, and the flag keeps later ones from
    // changing it: freedom, vmess, socks in this order gives "vmess". buildCoreConfig later uses
    // this name to choose the outbounds that take the form's server.
    if (!foundServerProtocol && serverKind) {
        serverProtocol = qtext(std::string(enumText(outbound.protocol)));
        foundServerProtocol = true;
    }

    // Each protocol has a form field of its own, so a socks outbound does not disturb the vmess
    // server. Socks copies its whole settings, while the other two copy only the first entry of
    // their list and leave the form alone when that list is empty.
    if (outbound.protocol == V2rayProtocolOutbound::socks && outbound.settingSocks) {
        serverSocks5 = *outbound.settingSocks;
    } else if (outbound.protocol == V2rayProtocolOutbound::vmess && outbound.settingVMess &&
               !outbound.settingVMess->vnext.empty()) {
        serverVmess = outbound.settingVMess->vnext.front();
    } else if (outbound.protocol == V2rayProtocolOutbound::shadowsocks && outbound.settingShadowsocks &&
               !outbound.settingShadowsocks->servers.empty()) {
        serverShadowsocks = outbound.settingShadowsocks->servers.front();
    }
    return outbound;
}

// Fills the document and the form from one text. Messages of an earlier run are cleared first,
// since isValid is decided by whether the list is empty at the end. Listeners are read first, then
// outbounds, then the shared transport; a problem in one section does not stop the others from
// being read.
void V2rayConfig::importConfigJson(const QString& text) {
    errors.clear();

    const JsonNode document = JsonNode::parse(text.toUtf8());
    // Only bytes that are not JSON stop here, before the document or the form is touched. The text
    // "3" passes this check, but none of its sections exist, so it ends as invalid with "missing
    // outbound".
    if (!document.exists()) {
        errors.append(QStringLiteral("invalid json"));
        isValid = false;
        return;
    }

    // The two layouts are decided per section, so "inbounds" may stand beside "outbound".
    if (document["inbounds"].exists()) {
        isNewVersion = true;
        const std::vector<JsonNode> elements = document["inbounds"].elements();
        // The elements are empty for [] and also when "inbounds" is no list at all, such as an
        // object; v2ray.inbounds then stays as it was.
        if (!elements.empty()) {
            std::vector<V2rayInbound> inbounds;
            for (const JsonNode& element : elements) inbounds.push_back(importInbound(element));
            v2ray.inbounds = std::move(inbounds);
        } else {
            // This goes to error and not to errors, so a text without listeners can still be
            // valid: buildCoreConfig makes the local SOCKS and HTTP listeners itself.
            error = QStringLiteral("missing inbounds");
        }
    } else {
        if (isFilledObject(document["inbound"])) {
            // The older layout has one main listener and an optional list of further ones. They
            // are stored in their own fields, which buildCoreConfig resets after assembling
            // "inbounds".
            v2ray.inbound = importInbound(document["inbound"]);
        } else {
            error = QStringLiteral("missing inbound");
        }
        const std::vector<JsonNode> detour = document["inboundDetour"].elements();
        if (!detour.empty()) {
            std::vector<V2rayInbound> inbounds;
            for (const JsonNode& element : detour) inbounds.push_back(importInbound(element));
            v2ray.inboundDetour = std::move(inbounds);
        }
    }

    // Outbounds are read after the listeners on purpose of order: importStreamSettings writes
    // streamNetwork and streamTlsSecurity under either prefix, so the values of an outbound
    // replace those of a listener.
    if (document["outbounds"].exists()) {
        isNewVersion = true;
        const std::vector<JsonNode> elements = document["outbounds"].elements();
        if (!elements.empty()) {
            std::vector<V2rayOutbound> outbounds;
            for (const JsonNode& element : elements) outbounds.push_back(importOutbound(element));
            v2ray.outbounds = std::move(outbounds);
        } else {
            // A missing outbound is an error proper, unlike a missing listener, and makes the text
            // invalid.
            errors.append(QStringLiteral("missing outbounds"));
        }
    } else {
        if (isFilledObject(document["outbound"])) {
            // buildCoreConfig works from "outbounds" and resets both older fields, so the part of
            // this outbound that can reach a later build is what importOutbound copied into the
            // form.
            v2ray.outbound = importOutbound(document["outbound"]);
        } else {
            errors.append(QStringLiteral("missing outbound"));
        }
        const std::vector<JsonNode> detour = document["outboundDetour"].elements();
        if (!detour.empty()) {
            std::vector<V2rayOutbound> outbounds;
            for (const JsonNode& element : detour) outbounds.push_back(importOutbound(element));
            v2ray.outboundDetour = std::move(outbounds);
        }
    }

    // The assignment is unconditional, so a text without "transport" replaces the sections left by
    // an earlier import with unset ones. Nothing here reaches the form.
    v2ray.transport = importTransportSettings(document["transport"]);
    // This comes last because every reader above may still add a message.
    isValid = errors.isEmpty();
}
