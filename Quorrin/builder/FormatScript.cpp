#include "Quorrin/builder/FormatScript.h"

#include <QJSEngine>
#include <QJSValue>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string_view>

namespace FormatScript {
namespace {

const char* const kScript = R"JS(
function V2rayConfigFormat(encodedConfig, encodedDns) {
    var text = decodeURIComponent(encodedConfig);
    if (!text) {
        return "error: cannot decode uri";
    }
    var dns = {};
    try {
        dns = JSON.parse(decodeURIComponent(encodedDns));
    } catch (e) {
        console.log("error", e);
        dns = {};
    }
    try {
        var config = JSON.parse(text);
        if (!config) {
            return "error: cannot parse json";
        }
        var order = ["log", "inbounds", "inbound", "inboundDetour", "outbounds", "outbound",
                     "outboundDetour", "api", "dns", "stats", "routing", "policy", "reverse",
                     "transport"];
        var result = {};
        for (var i = 0; i < order.length; i++) {
            var key = order[i];
            if (key === "dns") {
                result.dns = dns;
            } else if (Object.prototype.hasOwnProperty.call(config, key)) {
                result[key] = config[key];
            }
        }
        return JSON.stringify(result, null, 2);
    } catch (e) {
        console.log("error", e);
        return "error: " + e;
    }
}

function JsonBeautyFormat(encodedJson) {
    var text = decodeURIComponent(encodedJson);
    if (!text) {
        return "error: cannot decode uri";
    }
    try {
        var value = JSON.parse(text);
        if (!value) {
            return "error: cannot parse json";
        }
        return JSON.stringify(value, null, 2);
    } catch (e) {
        console.log("error", e);
        return "error: " + e;
    }
}
)JS";

// Making an engine and evaluating the script costs a few milliseconds, and an import of a
// large subscription formats thousands of texts. Both functions are pure (they read only
// their arguments and keep nothing between calls), so one engine per thread, made on first
// use with the script evaluated once, gives every call the same result as a fresh context.
// The two functions are held between calls too: besides saving the look-up, holding a value
// outside the engine spares its memory manager work on every call (measured: about a third
// of the time of a call).
struct ThreadEngine {
    QJSEngine engine;
    QJSValue configFormat;
    QJSValue beautyFormat;
};

ThreadEngine* engineForThisThread() {
    thread_local std::unique_ptr<ThreadEngine> engine;
    thread_local bool failed = false;
    if (!engine && !failed) {
        auto made = std::make_unique<ThreadEngine>();
        made->engine.installExtensions(QJSEngine::ConsoleExtension);
        const QJSValue evaluated = made->engine.evaluate(QString::fromUtf8(kScript), QStringLiteral("format.js"));
        if (evaluated.isError()) {
            failed = true;
            return nullptr;
        }
        made->configFormat = made->engine.globalObject().property(QStringLiteral("V2rayConfigFormat"));
        made->beautyFormat = made->engine.globalObject().property(QStringLiteral("JsonBeautyFormat"));
        engine = std::move(made);
    }
    return engine.get();
}

// JSON.stringify of current ECMAScript writes a lone surrogate as a "\\udxxx" escape, so that
// the text stays well-formed Unicode; the engine we embed writes the bare code unit. The
// script's output holds lone surrogates only inside strings, where the escape means the same.
QString escapeLoneSurrogates(const QString& text) {
    QString out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const bool pairStart = c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate();
        if (pairStart) {
            if (!out.isNull()) out.append(text[i]).append(text[i + 1]);
            ++i;
            continue;
        }
        if (c.isSurrogate()) {
            if (out.isNull()) out = text.left(i);
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0')));
        } else if (!out.isNull()) {
            out.append(c);
        }
    }
    return out.isNull() ? text : out;
}

const char* const kSectionOrder[] = {"log",       "inbounds", "inbound", "inboundDetour", "outbounds",
                                     "outbound",  "outboundDetour", "api", "dns",     "stats",
                                     "routing",   "policy",   "reverse", "transport"};

// Keys the script's objects list first, in numeric order, whatever their place.
bool isArrayIndex(const std::string& key) {
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
    for (const char c : key)
        if (c < '0' || c > '9') return false;
    return std::stoull(key) < 4294967295ULL;
}

// Whether the script's JSON.parse and JSON.stringify give `value` back as nlohmann writes it:
// integers a double holds exactly, no fractions (the two write them differently), no keys
// that the script would move.
bool scriptWritesAlike(const nlohmann::ordered_json& value) {
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            return false;
        case nlohmann::json::value_t::number_integer: {
            const std::int64_t n = value.get<std::int64_t>();
            return n >= -static_cast<std::int64_t>(kExact) && n <= static_cast<std::int64_t>(kExact);
        }
        case nlohmann::json::value_t::number_unsigned:
            return value.get<std::uint64_t>() <= kExact;
        case nlohmann::json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it)
                if (isArrayIndex(it.key()) || !scriptWritesAlike(it.value())) return false;
            return true;
        case nlohmann::json::value_t::array:
            for (const auto& element : value)
                if (!scriptWritesAlike(element)) return false;
            return true;
        default:
            return true;
    }
}

bool hasSurrogate(const QString& text) {
    for (const QChar c : text)
        if (c.isSurrogate()) return true;
    return false;
}

}  // namespace

QString source() { return QString::fromUtf8(kScript); }

QString encodeArgument(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:[]")));
}

std::optional<QString> call(const QString& name, const QStringList& arguments) {
    ThreadEngine* engine = engineForThisThread();
    if (!engine) return std::nullopt;
    QJSValue function = name == QLatin1String("V2rayConfigFormat") ? engine->configFormat
                        : name == QLatin1String("JsonBeautyFormat") ? engine->beautyFormat
                                                                    : engine->engine.globalObject().property(name);
    if (!function.isCallable()) return std::nullopt;
    QJSValueList args;
    for (const QString& a : arguments) args.append(QJSValue(encodeArgument(a)));
    const QJSValue result = function.call(args);
    if (!result.isString()) return std::nullopt;
    return escapeLoneSurrogates(result.toString());
}

QString jsonBeautyFormat(const QString& json) { return call(QStringLiteral("JsonBeautyFormat"), {json}).value_or(QString()); }

QString formatConfigJson(const QString& text, const QString& dnsJson, QString& error) {
    // The script takes a DNS text it cannot parse for "{}" after logging the parse error;
    // hand it "{}" itself, so an unset DNS section costs neither the parse nor the alarming
    // line in the log.
    const bool dnsParses = nlohmann::json::accept(dnsJson.toStdString());
    const std::optional<QString> result =
        call(QStringLiteral("V2rayConfigFormat"), {text, dnsParses ? dnsJson : QStringLiteral("{}")});
    if (!result || result->isEmpty()) return text;
    if (result->startsWith(QLatin1String("error:"))) {
        error = *result;
        return text;
    }
    return *result;
}

std::optional<QString> formatBuiltConfig(nlohmann::ordered_json config, const QString& dnsJson) {
    if (!config.is_object()) return std::nullopt;
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (std::find(std::begin(kSectionOrder), std::end(kSectionOrder), it.key()) == std::end(kSectionOrder))
            return std::nullopt;
    }
    // The DNS section as the script reads it: "{}" unless the text parses. Texts the two
    // parsers might read differently (a byte order mark, a lone surrogate) go the script's way.
    nlohmann::ordered_json dns = nlohmann::ordered_json::object();
    const std::string dnsText = dnsJson.toStdString();
    if (nlohmann::json::accept(dnsText)) {
        if (hasSurrogate(dnsJson) || dnsJson.contains(QChar(0xFEFF))) return std::nullopt;
        dns = nlohmann::ordered_json::parse(dnsText);
    }
    if (!scriptWritesAlike(config) || !scriptWritesAlike(dns)) return std::nullopt;
    try {
        // The section the script replaces must encode too, as it does on the script's way.
        if (const auto it = config.find("dns"); it != config.end()) (void)it->dump();
        nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
        for (const char* key : kSectionOrder) {
            if (std::string_view(key) == "dns")
                ordered[key] = std::move(dns);
            else if (const auto it = config.find(key); it != config.end())
                ordered[key] = std::move(*it);
        }
        return QString::fromStdString(ordered.dump(2));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace FormatScript
