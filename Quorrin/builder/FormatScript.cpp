#include "Quorrin/builder/FormatScript.h"

#include <QJSEngine>
#include <QJSValue>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>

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

}  // namespace FormatScript
