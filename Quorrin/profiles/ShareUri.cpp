/*
 * Reads a stored profile's configuration and turns its server entry into link text. buildLink()
 * parses the configuration into v2ray, picks the link kind from the server protocol, and leaves
 * the result in uri or the reason in error. The two helpers take no arguments: they read v2ray and
 * remark, so both must be filled before either helper runs.
 */
#include "Quorrin/profiles/ShareUri.h"

#include "Quorrin/profiles/ShadowsockUri.h"

#include <QByteArray>

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void ShareUri::buildLink(const V2rayItem& profile) {
    v2ray.importConfigJson(profile.json());
    if (!v2ray.isValid) {
        error = v2ray.errors.isEmpty() ? v2ray.error : v2ray.errors.first();
        return;
    }
    // Set before the branches because both helpers copy it into the link as the display name.
    remark = profile.remark;
    if (v2ray.serverProtocol == QLatin1String("vmess")) {
        fillVmessShare();
        const std::optional<QString> text = share.toJsonText();
        if (!text) {
            error = QStringLiteral("encode uri error");
            return;
        }
        // Encoding the JSON as UTF-8 first keeps a remark outside Latin-1 intact; the Base64
        // result is plain ASCII, so fromLatin1 loses nothing.
        uri = QStringLiteral("vmess://") + QString::fromLatin1(text->toUtf8().toBase64());
    } else if (v2ray.serverProtocol == QLatin1String("shadowsocks")) {
        buildSsLink();
    } else {
        error = QStringLiteral("not support");
    }
}

void ShareUri::fillVmessShare() {
    const V2rayOutboundVMessItem& server = v2ray.serverVmess;
    share.add = fromStd(server.address);
    share.ps = remark;
    share.port = QString::number(server.port);
    // A server entry without users keeps the record's empty texts.
    if (!server.users.empty()) {
        // The share record has room for one id, so just the first user is exported.
        share.id = fromStd(server.users.front().id);
        share.aid = QString::number(server.users.front().alterId);
    }
    share.net = v2ray.streamNetwork;
    if (v2ray.streamNetwork == QLatin1String("h2")) {
        if (!v2ray.streamH2.host.empty()) share.host = fromStd(v2ray.streamH2.host.front());
        share.path = fromStd(v2ray.streamH2.path);
    } else if (v2ray.streamNetwork == QLatin1String("ws")) {
        share.host = fromStd(v2ray.streamWs.headers.host);
        share.path = fromStd(v2ray.streamWs.path);
    }
    share.tls = v2ray.streamTlsSecurity;
}

void ShareUri::buildSsLink() {
    const V2rayOutboundShadowsockServer& server = v2ray.serverShadowsocks;
    ShadowsockUri link;
    link.host = fromStd(server.address);
    link.port = server.port;
    link.password = fromStd(server.password);
    link.method = fromStd(server.method);
    link.remark = remark;
    uri = link.makeLink();
    // makeLink() reports through its own object, so its error must be copied out for callers that
    // test this one's.
    error = link.error;
}
