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

// The deepest nesting of values that a property list we read may have (the root counts as
// one level, so a dictionary of texts is two) and the most values it may hold, counting a
// value once for every place it appears. Ours stay far below both; the library that parses
// property lists recurses once per level and expands shared values, so a small crafted
// file could otherwise exhaust the stack or the memory.
inline constexpr int kMaxDepth = 64;
inline constexpr qint64 kMaxObjects = 1 << 20;

// Whether `bytes` stay within kMaxDepth and kMaxObjects, found without parsing them: a
// bounded walk of a binary property list's object references, or of an XML document's
// element nesting (anything that is not a binary property list is read as XML).
bool withinBounds(const QByteArray& bytes);

// Parses XML or binary property-list bytes; nothing when the bytes are not one or are not
// within the bounds above.
std::optional<QVariant> parse(const QByteArray& bytes);
QByteArray toXml(const QVariant& value);
QByteArray toBinary(const QVariant& value);

}  // namespace PropertyList
