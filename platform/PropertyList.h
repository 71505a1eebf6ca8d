#pragma once

#include <QByteArray>
#include <QVariant>

#include <functional>
#include <optional>

// Property lists (XML or binary) to and from QVariant values:
//   string <-> QString, integer <-> qint64, real <-> double, boolean <-> bool,
//   data <-> QByteArray, array <-> QVariantList, dict <-> QVariantMap.
// Dates and other node kinds are dropped when reading. A QStringList is written as an
// array; other QVariant types are not written (the entry is skipped). Nor is an entry whose
// key holds a NUL character: no property list keeps such a key whole, and cut at the NUL it
// could take another entry's place. A text is written up to its first NUL.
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
// element nesting (anything that is not a binary property list is read as XML). A binary
// text holding a NUL is out of bounds too: the library cuts an ASCII text at it and cannot
// hand a UTF-16 key holding U+0000 back.
bool withinBounds(const QByteArray& bytes);

// Whether a QVariant of this type is written as an integer (and read back as a qint64).
bool isIntegerType(int typeId);

// Parses XML or binary property-list bytes; nothing when the bytes are not one, are not
// within the bounds above, hold a text or key with a NUL character, or (XML) hold a NUL
// anywhere: such a file is damaged, never read with its values cut short. Integers above
// INT64_MAX are read as quint64, the others as qint64.
std::optional<QVariant> parse(const QByteArray& bytes);
// The XML text of `value`; empty when the value is not of a kind listed above, or when it
// holds more values than a reader takes (kMaxObjects).
QByteArray toXml(const QVariant& value);
// Whether `a` and `b` have the same XML text; nothing when either cannot be written. Two
// texts that could not be written say nothing of the values: they are never taken as equal.
std::optional<bool> sameXml(const QVariant& a, const QVariant& b);
QByteArray toBinary(const QVariant& value);

// Writes the XML text of a property list in pieces of some 64 KiB, each handed to
// `sink` as it fills, so that no more than one value's text is held at a time: the text of
// a large store never exists whole in memory. The bytes are those of toXml() (as the
// parsing library writes them). After a sink that answered false nothing more is handed
// to it and the end answers false.
class XmlWriter {
public:
    using Sink = std::function<bool(const char* data, qsizetype size)>;

    explicit XmlWriter(Sink sink);

    // A whole document of `value`; false when its kind is not written or the sink failed.
    bool writeDocument(const QVariant& value);

    // A whole document whose root is a dictionary given entry by entry, in the order of the
    // calls (keys in ascending order for the order toXml() gives a QVariantMap). An entry
    // whose value is of a kind not written is left out.
    void beginDictionary();
    void entry(const QString& key, const QVariant& value);
    bool endDictionary();

private:
    void put(const char* data, qsizetype size);
    void put(QByteArrayView text) { put(text.data(), text.size()); }
    void indent(int depth);
    void putEscaped(const QByteArray& utf8);
    void putData(const QByteArray& bytes, int depth);
    void writeValue(const QVariant& value, int depth);
    void writeEntry(const QString& key, const QVariant& value, int depth);
    // One more element at `depth` (the root value's is 0); past the readers' bounds the
    // document fails.
    void count(int depth);
    bool finish();

    Sink sink_;
    QByteArray buffer_;
    bool failed_ = false;
    bool rootOpen_ = false;  // the root dictionary's "<dict>" is written
    qint64 elements_ = 0;
};

}  // namespace PropertyList
