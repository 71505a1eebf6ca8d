#pragma once

#include <QByteArray>
#include <QVariant>

// Direct readers for the property lists this program writes, without the parsing library's
// node tree: the XML of the user defaults file (tens of megabytes with many profiles) and
// the small binary dictionaries of the keyed archives. Each reads the usual shapes only and
// answers `unsupported` for anything else (comments, CDATA, dates, unknown entities, a
// nested binary container...), which the caller then hands to the library. What they read
// they read as the library does.
namespace PropertyListReaders {

enum class Outcome {
    read,         // `value` holds the property list
    unsupported,  // not a shape these readers take; the library decides
    refused,      // beyond PropertyList::kMaxDepth or kMaxObjects, or a NUL in a text: damaged
};

struct Result {
    Outcome outcome = Outcome::unsupported;
    QVariant value;
    int parts = 0;  // read: how many parts of the document were read side by side
};

// A whole XML property list document: the declaration and document type, <plist>, one
// value. Nesting and the number of elements are bounded as PropertyList::withinBounds does.
Result readXml(const QByteArray& bytes);

// A binary property list whose root is a dictionary of texts, booleans, integers, reals
// and data.
Result readFlatBinaryDictionary(const QByteArray& bytes);

}  // namespace PropertyListReaders
