#pragma once

#include <QString>
#include <QStringList>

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

}  // namespace FormatScript
