/*
 * Reads and writes property lists through libplist, so that tests can hold the results of
 * PropertyList against a second implementation. libraryRead checks the bounds and looks for NULs
 * before the library parses the bytes, then turns the node tree into QVariants by recursion. In
 * the other direction, libraryXml passes a value through PropertyList::toBinary, has the library
 * read that back and prints the resulting tree. sameValue compares values, and firstDifference
 * describes where two texts part. Trees and buffers obtained from the library are freed in the
 * function that got them, and callers receive copies.
 */
#include "support/LibraryPlist.h"

#include "platform/PropertyList.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace testsupport {

namespace {

// The library's integer as its own text gives it: the library keeps integers above
// INT64_MAX unsigned and tells them apart from negative ones only there.
QVariant libraryInteger(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    const QByteArray text(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    // The 9 is the length of "<integer>", so for "<integer>-5</integer>" the digits are "-5".
    const qsizetype begin = text.indexOf("<integer>") + 9;
    const QByteArray digits = text.mid(begin, text.indexOf("</integer>") - begin);
    if (digits.startsWith('-')) return QVariant(digits.toLongLong());
    const quint64 value = digits.toULongLong();
    // The type depends on the range: 5 becomes a qint64, while 18446744073709551615 stays a
    // quint64. sameValue compares types, so this choice decides whether two readings match.
    if (value > quint64(std::numeric_limits<qint64>::max())) return QVariant(value);
    return QVariant(qint64(value));
}

// An invalid QVariant means a kind that is left out, while `*ok` reports a text that spoils the
// whole reading. `*ok` is only ever cleared here, so the caller must set it to true first.
QVariant libraryValue(plist_t node, bool* ok) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN:
            return QVariant(plist_bool_val_is_true(node) != 0);
        case PLIST_UINT:
            return libraryInteger(node);
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return QVariant(d);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (!text) return QVariant(QString());
            // The length comes from the library and not from a terminator, so a NUL inside the
            // text can be seen here.
            if (std::memchr(text, 0, length)) *ok = false;
            return QVariant(QString::fromUtf8(text, static_cast<qsizetype>(length)));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return QVariant(bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray());
        }
        case PLIST_ARRAY: {
            QVariantList list;
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, it, &item);
                if (!item) break;
                const QVariant value = libraryValue(item, ok);
                // Left-out items leave no gap: an array of string, date, string becomes a list of
                // two.
                if (value.isValid()) list.append(value);
            }
            // The iterator is plain allocated memory that belongs to the caller, unlike the items,
            // which stay part of the tree.
            std::free(it);
            return list;
        }
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!key) break;
                const QVariant value = libraryValue(item, ok);
                if (value.isValid()) map.insert(QString::fromUtf8(key), value);
                // Each key is a copy handed to the caller, so it is freed on every round; `item`
                // still belongs to the tree and must not be.
                std::free(key);
            }
            std::free(it);
            return map;
        }
        default:
            return {};  // dates and identifiers, which the program drops
    }
}

// The caller must have checked that `size` bytes, at most 8, lie at `at`. The cast to unsigned
// char matters: a byte such as 0x80 could otherwise be sign-extended and overwrite the higher
// bits. Bytes 01 2C give 300.
quint64 bigEndianAt(const QByteArray& bytes, quint64 at, int size) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[qsizetype(at) + i]);
    return value;
}

// Whether the library would cut a value short at a NUL: one anywhere in an XML document
// (XML allows none; the library cuts keys and base64 data at it), or one in an ASCII text
// object of a binary list that the root reaches (the library reads such a text, value or
// key, up to its first NUL). Found by a walk of its own over the binary objects, each
// object once, so that the program's checks are not their own yardstick.
bool libraryWouldCutAtNul(const QByteArray& bytes) {
    if (!bytes.startsWith("bplist00")) return bytes.contains('\0');
    const quint64 size = quint64(bytes.size());
    // 8 bytes of header and 32 of trailer are the least a binary list needs. False here, as for
    // the malformed trailers below, means only that no cut was found; the library still judges the
    // bytes itself.
    if (size < 8 + 32) return false;
    const quint64 trailer = size - 32;
    const int offsetSize = static_cast<unsigned char>(bytes[qsizetype(trailer) + 6]);
    const int refSize = static_cast<unsigned char>(bytes[qsizetype(trailer) + 7]);
    const quint64 count = bigEndianAt(bytes, trailer + 8, 8);
    const quint64 root = bigEndianAt(bytes, trailer + 16, 8);
    const quint64 table = bigEndianAt(bytes, trailer + 24, 8);
    // The count is checked by division because multiplying a huge count could overflow. With the
    // trailer at 100, the table at 80 and 2-byte offsets, at most 10 objects pass. The same check
    // limits the size of `seen`.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table >= trailer ||
        count > (trailer - table) / quint64(offsetSize))
        return false;
    std::vector<bool> seen(count, false);
    std::vector<quint64> pending{root};
    while (!pending.empty()) {
        const quint64 index = pending.back();
        pending.pop_back();
        // Marking objects also ends the walk when a container refers back to itself, and the
        // explicit stack keeps deep nesting from using up the call stack.
        if (index >= count || seen[index]) continue;
        seen[index] = true;
        const quint64 at = bigEndianAt(bytes, table + index * quint64(offsetSize), offsetSize);
        // Objects lie between the header and the offset table; this must hold before the marker
        // byte is read.
        if (at < 8 || at >= table) continue;
        const int kind = static_cast<unsigned char>(bytes[qsizetype(at)]) >> 4;
        quint64 length = static_cast<unsigned char>(bytes[qsizetype(at)]) & 0x0F;
        quint64 content = at + 1;
        // A low half of 15 says that the length follows as an integer of its own, whose marker
        // gives its width as a power of two. Marker 0x11 followed by 01 2C means 1 << 1 = 2 bytes
        // and a length of 300, and the content starts 3 bytes further on.
        if (length == 0x0F) {
            if (content >= table) continue;
            const int lengthSize = 1 << (static_cast<unsigned char>(bytes[qsizetype(content)]) & 0x03);
            if (content + 1 + quint64(lengthSize) > table) continue;
            length = bigEndianAt(bytes, content + 1, lengthSize);
            content += 1 + quint64(lengthSize);
        }
        if (kind == 0x5) {
            // `content` is at most `table` by now, so the subtraction cannot wrap, whereas adding
            // a huge length to `content` could.
            if (length <= table - content &&
                std::memchr(bytes.constData() + content, 0, size_t(length)) != nullptr)
                return true;
            continue;
        }
        if (kind != 0xA && kind != 0xC && kind != 0xD) continue;
        // A dictionary stores references to its keys and then to its values, hence twice the
        // length; this is how keys get checked too. Doubling a huge length can wrap, but `length >
        // table` then rejects the object.
        const quint64 refs = kind == 0xD ? 2 * length : length;
        if (length > table || refs > (table - content) / quint64(refSize)) continue;
        for (quint64 i = 0; i < refs; ++i) pending.push_back(bigEndianAt(bytes, content + i * quint64(refSize), refSize));
    }
    return false;
}

}  // namespace

std::optional<QVariant> libraryRead(const QByteArray& bytes) {
    // Within the bounds the program checks first: the library recurses once per level,
    // and aborts on a binary key holding U+0000.
    if (bytes.isEmpty() || !PropertyList::withinBounds(bytes)) return std::nullopt;
    // Must come before the parse: once the library has cut a text, the tree no longer shows that
    // anything is missing.
    if (libraryWouldCutAtNul(bytes)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    bool ok = true;
    const QVariant value = libraryValue(root, &ok);
    plist_free(root);
    // The value holds copies, so it outlives the freed tree. It is invalid when the root itself is
    // of a kind that is left out, such as a date.
    if (!ok || !value.isValid()) return std::nullopt;
    return value;
}

bool sameValue(const QVariant& a, const QVariant& b) {
    // Compared first because QVariant's own == converts between number types: a qint64 5 and a
    // double 5.0 would pass as equal.
    if (a.typeId() != b.typeId()) return false;
    switch (a.typeId()) {
        case QMetaType::Double: {
            const double x = a.toDouble(), y = b.toDouble();
            return (std::isnan(x) && std::isnan(y)) || x == y;
        }
        case QMetaType::QVariantList: {
            const QVariantList x = a.toList(), y = b.toList();
            if (x.size() != y.size()) return false;
            for (qsizetype i = 0; i < x.size(); ++i)
                if (!sameValue(x[i], y[i])) return false;
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap x = a.toMap(), y = b.toMap();
            if (x.size() != y.size()) return false;
            // QMap iterates in key order, so equal maps step through the same keys together. The
            // size check above keeps `j` within its map.
            for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
                if (i.key() != j.key() || !sameValue(*i, *j)) return false;
            return true;
        }
        default:
            return a == b;
    }
}

QByteArray libraryXml(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    QByteArray out(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    return out;
}

QByteArray libraryXml(const QVariant& value) {
    // The node tree the binary writer gives the library, read back by the library.
    const QByteArray binary = PropertyList::toBinary(value);
    // Empty bytes and a tree the library cannot read both give an empty result, so a caller sees
    // one sign of failure.
    if (binary.isEmpty()) return {};
    plist_t node = nullptr;
    plist_from_bin(binary.constData(), static_cast<uint32_t>(binary.size()), &node);
    if (!node) return {};
    QByteArray out = libraryXml(node);
    plist_free(node);
    return out;
}

std::string firstDifference(const QByteArray& actual, const QByteArray& expected) {
    if (actual == expected) return {};
    // Stops at the end of the shorter text when one is the beginning of the other.
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // Moves back to the start of the line so that the excerpt is readable: for "ab\ncd" against
    // "ab\ncx", `at` is 4 and the excerpt starts at 3. One offset serves both texts because they
    // agree up to `at`.
    const qsizetype lineStart = std::max<qsizetype>(0, actual.lastIndexOf('\n', at - 1) + 1);
    const auto from = [&](const QByteArray& text) { return text.mid(lineStart, 200).toStdString(); };
    return "differ at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + " / " +
           std::to_string(expected.size()) + "\nwritten:\n" + from(actual) + "\nexpected:\n" + from(expected);
}

}  // namespace testsupport
