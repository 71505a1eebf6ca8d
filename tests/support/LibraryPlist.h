#pragma once

#include <QByteArray>
#include <QVariant>

#include <plist/plist.h>

#include <optional>
#include <string>

// The parsing library's own writing of XML property lists, as the yardstick of the
// program's writer: values are turned into the library's node tree (through the binary
// form, which the library writes from a tree it builds: a QStringList as an array, entries
// of other kinds left out) and written with plist_to_xml().
namespace testsupport {

// The XML text of `value`; empty when its kind makes no tree.
QByteArray libraryXml(const QVariant& value);
QByteArray libraryXml(plist_t node);

// The library's own reading of property-list bytes, turned into values by code of its own
// (not the program's): integers above INT64_MAX as quint64, dates and other kinds left out;
// nothing when the library refuses the bytes, when they hold a text with a NUL (kept, or
// cut there by the library: a NUL anywhere in XML, in an ASCII text of a binary list), or
// when they are beyond PropertyList::withinBounds (the library would recurse without end).
std::optional<QVariant> libraryRead(const QByteArray& bytes);

// Equal values of the same types, containers item by item; NaN equals NaN.
bool sameValue(const QVariant& a, const QVariant& b);

// Empty when the two texts are equal, else where they first differ with a few lines of
// each from there (a whole store is too long to show, or for a line-by-line comparison).
std::string firstDifference(const QByteArray& actual, const QByteArray& expected);

}  // namespace testsupport
