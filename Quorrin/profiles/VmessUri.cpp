#include "Quorrin/profiles/VmessUri.h"

#include "Quorrin/model/DecimalText.h"
#include "Quorrin/builder/JsonReader.h"
#include "Quorrin/model/Tools.h"
#include "platform/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// The user id is the account's credential: diagnostics show this instead.
const QString kMask = QStringLiteral("***");

QString linkBody(const UriComponents& link) {
    QStringView body = QStringView(link.text()).mid(8);
    const qsizetype question = body.indexOf(u'?');
    return (question >= 0 ? body.first(question) : body).toString();
}

// Refuses nesting deeper than `maxDepth` before the parser sees the text.
bool nestingWithin(const std::string& text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Keys of a link document whose plain values are known to hold nothing secret: the
// version, the name, the server's address and port, and how to talk to it.
bool harmlessKey(const std::string& key) {
    static const char* const kHarmless[] = {"v",    "ps",   "add", "port", "aid", "net",
                                            "type", "host", "tls", "scy",  "sni"};
    return std::any_of(std::begin(kHarmless), std::end(kHarmless), [&](const char* k) { return key == k; });
}

// A parsed link document as a diagnostic may show it: the plain values of the harmless keys
// above, the mask in place of every other value (the user id, the path where providers put
// access tokens, passwords, lists, nested objects). A list of documents keeps its shape.
nlohmann::json maskedDocument(nlohmann::json document) {
    if (document.is_array()) {
        for (auto& value : document) value = maskedDocument(std::move(value));
        return document;
    }
    if (!document.is_object()) return kMask.toStdString();
    for (auto& [key, value] : document.items()) {
        if (!harmlessKey(key) || value.is_structured()) value = kMask.toStdString();
    }
    return document;
}

QString dumped(const nlohmann::json& document) {
    return loggableText(
        QString::fromStdString(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// What a diagnostic may show of a link's decoded body. A JSON document is shown with its ids
// and paths masked; a "security:id@address:port" text with its id masked. Anything else (a
// broken JSON text, say) could hold the id anywhere, so only its length is shown.
QString maskedBody(const QString& decoded) {
    const std::string bytes = decoded.toStdString();
    if (nestingWithin(bytes, VmessUri::kMaxJsonDepth)) {
        const JsonNode document = JsonNode::parse(bytes);
        if (document.exists() && (document.value()->is_object() || document.value()->is_array()))
            return dumped(maskedDocument(*document.value()));
    }
    const qsizetype at = decoded.indexOf(u'@');
    const qsizetype idStart = decoded.indexOf(u':');
    static const QString kStructural = QStringLiteral("\"{}[],");
    const bool userHostShape = at >= 0 && idStart >= 0 && idStart < at &&
                               std::none_of(decoded.cbegin(), decoded.cend(),
                                            [](QChar c) { return kStructural.contains(c) || c.isSpace(); });
    if (!userHostShape) return QStringLiteral("(%1 characters)").arg(decoded.size());
    qsizetype idEnd = decoded.indexOf(u':', idStart + 1);
    if (idEnd < 0 || idEnd > at) idEnd = at;
    return decoded.first(idStart + 1) + kMask + decoded.sliced(idEnd);
}

qint64 integerOr(const QString& value, qint64 fallback) { return parseDecimalInt64(value).value_or(fallback); }

}  // namespace

void VmessUri::parseJsonForm(const UriComponents& link) {
    const std::optional<QString> decoded = decodeBase64Text(linkBody(link));
    if (!decoded) {
        error = QStringLiteral("decode vmess error");
        return;
    }
    const std::string bytes = decoded->toStdString();
    const JsonNode document = nestingWithin(bytes, kMaxJsonDepth) ? JsonNode::parse(bytes) : JsonNode();
    if (!document.exists() || !(document.value()->is_object() || document.value()->is_array())) {
        error = QStringLiteral("invalid json");
        return;
    }

    const auto text = [&](const char* key) { return QString::fromStdString(document[key].text()); };
    remark = text("ps");
    address = text("add");
    port = document["port"].integer();
    id = text("id");
    alterId = document["aid"].integer();
    network = text("net");
    netHost = text("host");
    netPath = text("path");
    tls = text("tls");
    type = text("type");

    if (!quiet) print(QStringLiteral("json ") + dumped(maskedDocument(*document.value())));
}

void VmessUri::parseUserHostForm(const UriComponents& link) {
    const QString& absolute = link.text();
    QString query;
    const qsizetype question = absolute.indexOf(u'?');
    if (question >= 0) {
        const qsizetype next = absolute.indexOf(u'?', question + 1);
        query = absolute.mid(question + 1, next >= 0 ? next - question - 1 : -1);
    }

    const std::optional<QString> decoded = decodeBase64Text(linkBody(link));
    if (!decoded) {
        error = QStringLiteral("error decode Str");
        return;
    }
    if (!quiet) print(QStringLiteral("decodeStr ") + maskedBody(*decoded));

    const QStringList parts = decoded->split(u'@');
    const QString userPart = parts.size() >= 2 ? parts[0] : QString();
    const QString hostPart = parts.size() >= 2 ? parts[1] : QString();
    const QStringList user = userPart.split(u':');
    if (user.size() >= 2) {
        security = user[0];
        id = user[1];
    }
    const QStringList server = hostPart.split(u':');
    if (server.size() >= 2) {
        address = server[0];
        port = parseDecimalInt64(server[1]).value_or(0);
    }
    if (!quiet)
        print(QStringLiteral("VmessUri self ") + QString::asprintf("<VmessUri: %p>", static_cast<const void*>(this)));

    for (const QString& item : query.split(u'&')) {
        const QStringList pieces = item.split(u'=');
        // An item without "=" carries no value and changes nothing.
        if (pieces.size() < 2) continue;
        const QString& name = pieces[0];
        const QString& value = pieces[1];
        if (name == QLatin1String("network")) {
            network = value;
        } else if (name == QLatin1String("h2path")) {
            netPath = value;
        } else if (name == QLatin1String("h2host")) {
            netHost = value;
        } else if (name == QLatin1String("tls")) {
            tls = value == QLatin1String("1") ? QStringLiteral("tls") : QStringLiteral("none");
        } else if (name == QLatin1String("allowInsecure")) {
            allowInsecure = value == QLatin1String("1");
        } else if (name == QLatin1String("tlsServer")) {
            tlsServer = value;
        } else if (name == QLatin1String("mux")) {
            mux = value == QLatin1String("1");
        } else if (name == QLatin1String("muxConcurrency")) {
            muxConcurrency = integerOr(value, 8);
        } else if (name == QLatin1String("kcpHeader")) {
            type = value;
        } else if (name == QLatin1String("uplinkCapacity")) {
            uplinkCapacity = integerOr(value, 50);
        } else if (name == QLatin1String("downlinkCapacity")) {
            downlinkCapacity = integerOr(value, 20);
        } else if (name == QLatin1String("remark")) {
            remark = percentDecode(value).value_or(value);
        }
    }
}

QString VmessUri::tlsServerName() const {
    const bool hostIsServerName = network == QLatin1String("h2") || network == QLatin1String("ws");
    return tlsServer.isEmpty() && hostIsServerName ? netHost : tlsServer;
}
