#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The formatting script: a JavaScript text of the program that defines two functions.
//   V2rayConfigFormat(config, dns)  puts the top-level sections of a core configuration
//                                   into their fixed order, replaces "dns" by the DNS text
//                                   and indents the result by two spaces;
//   JsonBeautyFormat(json)          only indents.
// Both take percent-encoded arguments and give the result text or a text beginning with
// "error:".
namespace FormatScript {

QString source();

// Percent-encodes the UTF-8 bytes of `text`, keeping ASCII letters, digits and
// - . _ ~ ! $ & ' ( ) * + , ; = : [ ] as they are; the script undoes it with
// decodeURIComponent.
QString encodeArgument(const QString& text);

// Calls the script function `name` with the texts in `arguments` (encoded here). Nothing
// when the engine or the function is missing or the result is not a text.
std::optional<QString> call(const QString& name, const QStringList& arguments);

// The result of JsonBeautyFormat for `json`: "", an "error:" text, or the indented JSON.
QString jsonBeautyFormat(const QString& json);

// Formats a compact configuration text with `dnsJson` as its "dns" section. On a script
// message ("error: ...") the message goes to `error` and `text` comes back unchanged; when
// the script gives nothing, `text` comes back unchanged and `error` is left alone.
QString formatConfigJson(const QString& text, const QString& dnsJson, QString& error);

// What formatConfigJson gives for the encoding of `config`, made without the script engine:
// the same sections in the same order, the same indentation and escapes. Nothing when the
// document holds what the script would write otherwise (a fraction, an integer beyond 2^53,
// a key that reads as an array index, a text that is not UTF-8, a section the script
// drops), or the DNS text does; the caller then goes the script's way.
std::optional<QString> formatBuiltConfig(nlohmann::ordered_json config, const QString& dnsJson);

}  // namespace FormatScript
