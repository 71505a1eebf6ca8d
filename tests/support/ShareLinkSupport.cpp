/*
 * Encodes text as base64 for share links and reads the proxy entry back out of a configuration
 * text.
 */
#include "support/ShareLinkSupport.h"

#include <QByteArray>

namespace testsupport {

QString b64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

QString b64url(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

nlohmann::json proxyOutbound(const QString& configText) {
    // With exceptions turned off, malformed text parses to a discarded value, which is_object()
    // then rejects, so the caller gets null.
    const nlohmann::json document = nlohmann::json::parse(configText.toStdString(), nullptr, false);
    if (!document.is_object() || !document.contains("outbounds") || !document["outbounds"].is_array()) return nullptr;
    for (const nlohmann::json& outbound : document["outbounds"]) {
        if (outbound.is_object() && outbound.value("tag", nlohmann::json()) == "proxy") return outbound;
    }
    return nullptr;
}

}  // namespace testsupport
