#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Property lists (XML or binary) to and from QVariant values:
//   string <-> QString, integer <-> qint64, real <-> double, boolean <-> bool,
//   data <-> QByteArray, array <-> QVariantList, dict <-> QVariantMap.
// Dates and other node kinds are dropped when reading. A QStringList is written as an
// array; other QVariant types are not written (the entry is skipped).
namespace PropertyList {

// Parses XML or binary property-list bytes; nothing when the bytes are not one.
std::optional<QVariant> parse(const QByteArray& bytes);
QByteArray toXml(const QVariant& value);
QByteArray toBinary(const QVariant& value);

}  // namespace PropertyList
