/*
 * Turns a share link into the text of a connection config. fromLink() picks a converter by the
 * link's scheme; the converter reads the link, copies its fields into a V2rayConfig and hands that
 * to finish(), which validates it and writes the text. The two Shadowsocks forms share
 * takeShadowsocks() for the copying. Failures are not thrown: they leave a reason in `error`, and
 * isValid is set here only once validation has passed.
 */
#include "Quorrin/profiles/ImportUri.h"

#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/profiles/ServerPortCheck.h"
#include "Quorrin/profiles/UriComponents.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/VmessUri.h"
#include "platform/Log.h"

namespace {

std::string toStd(const QString& text) { return text.toStdString(); }

}  // namespace

std::unique_ptr<ImportUri> ImportUri::fromLink(const QString& link, bool checkExist) {
    if (checkExist && V2rayServer::hasProfileWithUrl(link)) {
        auto result = std::make_unique<ImportUri>();
        result->error = QStringLiteral("Url already exists");
        return result;
    }
    auto result = std::make_unique<ImportUri>();
    if (link.startsWith(QLatin1String("vmess://"))) {
        result->convertVmessLink(link);
    } else if (link.startsWith(QLatin1String("ss://"))) {
        result->convertSsLink(link);
    } else if (link.startsWith(QLatin1String("ssr://"))) {
        result->convertSsrLink(link);
    } else {
        return nullptr;
    }
    return result;
}

void ImportUri::convertSsLink(const QString& link) {
    std::optional<UriComponents> parsed = UriComponents::parse(link);
    QString linkRemark;
    if (!parsed) {
        // A remark written out with blanks or other scripts after "#": read the link before
        // it, and take the remark as written. A whole line is bounded like any link.
        if (link.toUtf8().size() <= UriComponents::kMaxLength) {
            const QStringList pieces = link.split(u'#', Qt::SkipEmptyParts);
            if (!pieces.isEmpty()) parsed = UriComponents::parse(pieces[0]);
            if (pieces.size() >= 2) linkRemark = pieces[1];
        }
        if (!parsed) {
            error = QStringLiteral("invalid ss url");
            return;
        }
    }
    // Keeps the whole link, even when only the part before "#" was parsed.
    uri = link;
    ShadowsockUri reader;
    reader.parseLink(*parsed);
    if (!reader.error.isEmpty()) {
        error = reader.error;
        return;
    }
    // The core speaks plain Shadowsocks only: a server behind a plugin never answers it.
    if (!reader.plugin.isEmpty()) {
        error = QStringLiteral("unsupported plugin: ") + reader.plugin;
        return;
    }
    // linkRemark is filled only by the second attempt above, so after a normal parse an empty
    // remark stays empty.
    remark = reader.remark.isEmpty() ? linkRemark : reader.remark;
    takeShadowsocks(reader);
}

// Has no second attempt at a link that does not parse, unlike the ss form.
void ImportUri::convertSsrLink(const QString& link) {
    const std::optional<UriComponents> parsed = UriComponents::parse(link);
    if (!parsed) {
        error = QStringLiteral("invalid ssr url");
        return;
    }
    uri = link;
    ShadowsockRUri reader;
    reader.parseLink(*parsed);
    if (!reader.error.isEmpty()) {
        error = reader.error;
        return;
    }
    // With protocol "origin" and obfs "plain" a ShadowsocksR server speaks plain Shadowsocks,
    // which is all the core speaks; any other protocol or obfs changes what goes over the wire.
    if (reader.protocol != QLatin1String("origin")) {
        error = QStringLiteral("unsupported ssr protocol: ") + reader.protocol;
        return;
    }
    if (reader.obfs != QLatin1String("plain")) {
        error = QStringLiteral("unsupported ssr obfs: ") + reader.obfs;
        return;
    }
    remark = reader.remark;
    // The protocol and obfs checks must come before this call: takeShadowsocks() sees the reader
    // only as a ShadowsockUri and looks at neither.
    takeShadowsocks(reader);
}

// Expects a reader without an error; host, port, method and password are copied unchecked, and
// finish() does the validating.
void ImportUri::takeShadowsocks(const ShadowsockUri& reader) {
    V2rayConfig config;
    config.serverProtocol = QStringLiteral("shadowsocks");
    V2rayOutboundShadowsockServer& server = config.serverShadowsocks;
    server = V2rayOutboundShadowsockServer{};
    server.email = std::string();
    server.address = toStd(reader.host);
    server.port = reader.port;
    server.method = toStd(reader.method);
    server.password = toStd(reader.password);
    server.ota = false;
    server.level = 0;
    // Set for Shadowsocks only; the vmess path leaves the config's default.
    config.enableMux = false;
    finish(config);
}

void ImportUri::convertVmessLink(const QString& link) {
    const std::optional<UriComponents> parsed = UriComponents::parse(link);
    if (!parsed) {
        error = QStringLiteral("invalid vmess url");
        return;
    }
    uri = link;
    VmessUri jsonForm;
    jsonForm.parseJsonForm(*parsed);
    VmessUri userHostForm;
    // The JSON form is tried first and the user and host form only when that fails. Both readers
    // live until the end of the function, so the pointer stays valid. If both fail, the error
    // reported is the second reader's.
    const VmessUri* reader = &jsonForm;
    if (!jsonForm.error.isEmpty()) {
        userHostForm.parseUserHostForm(*parsed);
        reader = &userHostForm;
    }
    if (!reader->error.isEmpty()) {
        error = reader->error;
        print(QStringLiteral("error ") + error);
        return;
    }
    remark = reader->remark;

    V2rayConfig config;
    config.serverProtocol = QStringLiteral("vmess");
    config.serverVmess.address = toStd(reader->address);
    config.serverVmess.port = reader->port;
    V2rayOutboundVMessUser user;
    user.id = toStd(reader->id);
    user.alterId = reader->alterId;
    user.level = 0;
    user.security = toStd(reader->security);
    // Replaces the whole list, so the config has exactly one user.
    config.serverVmess.users = {user};

    const std::string netHost = toStd(reader->netHost);
    const std::string netPath = toStd(reader->netPath);
    const std::string headerType = toStd(reader->type);
    config.streamNetwork = reader->network;
    config.streamTlsAllowInsecure = reader->allowInsecure;
    config.streamTlsSecurity = reader->tls;
    config.streamTlsServerName = reader->tlsServerName();
    // The link has a single header type, host and path whatever its network is. They are copied to
    // each transport here that has such a field, and streamNetwork names the transport to use.
    config.streamKcp.header.type = headerType;
    config.streamTcp.header.type = headerType;
    config.streamQuic.header.type = headerType;
    config.streamKcp.uplinkCapacity = reader->uplinkCapacity;
    config.streamKcp.downlinkCapacity = reader->downlinkCapacity;
    // front() on an empty list is undefined, so the first host has to be pushed.
    if (config.streamH2.host.empty())
        config.streamH2.host.push_back(netHost);
    else
        config.streamH2.host.front() = netHost;
    config.streamWs.headers.host = netHost;
    config.streamH2.path = netPath;
    config.streamWs.path = netPath;
    finish(config);
}

// The last step of every conversion. On failure json is not written, although uri and remark are
// already set by then, so a filled remark does not mean a usable profile.
void ImportUri::finish(V2rayConfig& config) {
    if (!validateServerFieldsAndPort(config)) {
        error = config.error;
        return;
    }
    isValid = true;
    json = config.makeConfigText();
}
