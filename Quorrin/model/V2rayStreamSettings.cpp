/*
 * Writes the stream, transport and TLS settings as JSON. The transport section and the stream
 * settings share one template for their per-network keys, so both list them alike. PEM texts are
 * split into lines on the way out and stay whole in the model.
 */
#include "Quorrin/model/V2rayStreamSettings.h"

#include "Quorrin/model/ModelJson.h"

using modeljson::Json;
using modeljson::putIfPresent;
using modeljson::value;

namespace {

// A PEM text as the core wants it: one list element per line, without line ends. The line
// break that ends the text makes no empty last line.
Json pemLines(const std::string& text) {
    // For example "a\r\nb\n" gives ["a","b"], while "a\n\nb" keeps its blank line as "a", "", "b".
    Json lines = Json::array();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break runs to the end of the text; start then becomes size +
        // 1 and the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void putPemIfPresent(Json& object, const char* key, const std::optional<std::string>& text) {
    // Without the test for an empty text the key would be written with an empty list.
    if (text && !text->empty()) object[key] = pemLines(*text);
}

// The per-network settings that the transport section and a stream's settings both carry,
// in the same order.
template <typename Settings>
void putNetworkSettings(Json& j, const Settings& s) {
    // Settings is a template parameter because the two callers are unrelated types that merely
    // have the same member names; a network added here must be added to both.
    putIfPresent(j, "tlsSettings", s.tlsSettings);
    putIfPresent(j, "tcpSettings", s.tcpSettings);
    putIfPresent(j, "kcpSettings", s.kcpSettings);
    putIfPresent(j, "wsSettings", s.wsSettings);
    putIfPresent(j, "httpSettings", s.httpSettings);
    putIfPresent(j, "dsSettings", s.dsSettings);
    putIfPresent(j, "quicSettings", s.quicSettings);
}

}  // namespace

Json TlsCertificates::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "usage", usage);
    putIfPresent(j, "certificateFile", certificateFile);
    putIfPresent(j, "keyFile", keyFile);
    putPemIfPresent(j, "certificate", certificate);
    putPemIfPresent(j, "key", key);
    return j;
}

Json TlsSettings::toJson() const {
    Json j = Json::object();
    putIfPresent(j, "serverName", serverName);
    putIfPresent(j, "alpn", alpn);
    putIfPresent(j, "allowInsecure", allowInsecure);
    putIfPresent(j, "allowInsecureCiphers", allowInsecureCiphers);
    // Json::array is spelled out because a bare braced list with one element may be taken as a
    // copy of that element instead of a list around it.
    if (certificates) j["certificates"] = Json::array({certificates->toJson()});
    return j;
}

Json V2rayStreamSettingSockopt::toJson() const {
    Json j = Json::object();
    j["mark"] = mark;
    j["tcpFastOpen"] = tcpFastOpen;
    j["tproxy"] = value(tproxy);
    return j;
}

Json V2rayTransport::toJson() const {
    Json j = Json::object();
    putNetworkSettings(j, *this);
    return j;
}

Json V2rayStreamSettings::toJson() const {
    Json j = Json::object();
    j["network"] = value(network);
    j["security"] = value(security);
    putIfPresent(j, "sockopt", sockopt);
    putNetworkSettings(j, *this);
    return j;
}
