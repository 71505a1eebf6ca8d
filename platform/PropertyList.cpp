#include "platform/PropertyList.h"

#include "platform/PropertyListReaders.h"

#include <plist/plist.h>

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace {

struct PlistDeleter {
    void operator()(void* node) const {
        if (node) plist_free(static_cast<plist_t>(node));
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Whether an integer node whose 64 bits read as negative was written with a minus sign:
// the library keeps integers above INT64_MAX as unsigned and tells them apart only in the
// text it writes. Asked for such values only, which are rare.
bool libraryIntegerIsNegative(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    const bool negative = xml && memmem(xml, length, "<integer>-", 10) != nullptr;
    plist_to_xml_free(xml);
    return negative;
}

// The library's tree as values. A text holding a NUL character makes the whole document
// unreadable (`*unreadable`): the library keeps such texts but aborts when asked for one
// the usual way, so they are read through the pointer and length instead.
QVariant fromNode(plist_t node, int depth, bool* unreadable) {
    // Nesting this deep is never ours; stop rather than recurse without bound.
    if (!node || depth > 256 || *unreadable) return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        if (v > uint64_t(std::numeric_limits<qint64>::max()) && !libraryIntegerIsNegative(node))
            return QVariant(static_cast<quint64>(v));
        return QVariant(static_cast<qint64>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        if (!s) return QVariant(QString());
        if (length > uint64_t(std::numeric_limits<qsizetype>::max()) || std::memchr(s, 0, size_t(length))) {
            *unreadable = true;
            return {};
        }
        return QVariant(QString::fromUtf8(s, static_cast<qsizetype>(length)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QVariant(bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray());
    }
    case PLIST_ARRAY: {
        // Walked with an iterator: looking items up by index takes time proportional to the
        // index, which makes a long array take seconds.
        QVariantList list;
        list.reserve(static_cast<qsizetype>(plist_array_get_size(node)));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item) break;
            QVariant v = fromNode(item, depth + 1, unreadable);
            if (v.isValid()) list.append(v);
        }
        std::free(it);
        return QVariant(list);
    }
    case PLIST_DICT: {
        // The keys are whole and safe to ask for: a document with a NUL in a key is refused
        // before the library parses it (see parse() and binaryWithinBounds).
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!key) break;
            QVariant v = fromNode(item, depth + 1, unreadable);
            if (v.isValid()) map.insert(QString::fromUtf8(key), v);
            std::free(key);
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        return {};
    }
}

plist_t toNode(const QVariant& value) {
    if (PropertyList::isIntegerType(value.typeId())) return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        return plist_new_data(b.constData(), static_cast<uint64_t>(b.size()));
    }
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QString& s : value.toStringList())
            plist_array_append_item(array, plist_new_string(s.toUtf8().constData()));
        return array;
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& v : value.toList())
            if (plist_t item = toNode(v)) plist_array_append_item(array, item);
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().contains(QChar(0))) continue;
            if (plist_t item = toNode(it.value())) plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// Whether a value of this kind is written; the others are left out of their container.
bool isWritable(int typeId) {
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return true;
    default:
        return PropertyList::isIntegerType(typeId);
    }
}

// The UTF-8 of a text up to its first NUL, as the C strings of the parsing library hold it.
QByteArray utf8UpToNul(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0) utf8.truncate(nul);
    return utf8;
}

// Big-endian unsigned integer of `size` bytes (1 to 8) at `at`.
quint64 bigEndian(const char* at, int size) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

// The binary format: "bplist00", the objects, a table of their offsets, and a 32-byte
// trailer giving the sizes of offsets and references, the number of objects, the root's
// index and the table's offset. Containers (arrays, sets, dictionaries) hold references,
// which are indexes into the offset table; every other object is a leaf. The walk visits
// the tree the parser would build, expanding shared references, so both bounds are checked
// as the parser would meet them, and a reference cycle ends at the depth bound.
bool binaryWithinBounds(const QByteArray& bytes) {
    constexpr qsizetype kHeader = 8;
    constexpr qsizetype kTrailer = 32;
    const qsizetype size = bytes.size();
    if (size < kHeader + kTrailer) return false;
    const char* data = bytes.constData();
    const char* trailer = data + size - kTrailer;
    const int offsetSize = static_cast<unsigned char>(trailer[6]);
    const int refSize = static_cast<unsigned char>(trailer[7]);
    const quint64 objectCount = bigEndian(trailer + 8, 8);
    const quint64 root = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (objectCount == 0 || objectCount > quint64(PropertyList::kMaxObjects) || root >= objectCount) return false;
    const quint64 objectsEnd = quint64(size - kTrailer);
    if (tableOffset < quint64(kHeader) || tableOffset > objectsEnd ||
        objectCount * quint64(offsetSize) > objectsEnd - tableOffset)
        return false;

    // The references of object `index`: where they start and how many there are; none for
    // a leaf. False when the object does not lie within the object area.
    struct Refs {
        quint64 at = 0;
        quint64 count = 0;
    };
    // A text holding a NUL is refused as well. An ASCII text the library cuts at its first
    // NUL, a value or a key alike (a cut key can then stand for another entry); a UTF-16
    // text it keeps whole, and as a dictionary key then aborts when the key is asked for.
    auto refsOf = [&](quint64 index, Refs* refs) {
        const quint64 offset = bigEndian(data + tableOffset + index * quint64(offsetSize), offsetSize);
        if (offset < quint64(kHeader) || offset >= tableOffset) return false;
        const unsigned char marker = static_cast<unsigned char>(data[offset]);
        const int kind = marker >> 4;
        *refs = {};
        if (kind != 0xA && kind != 0xC && kind != 0xD && kind != 0x5 && kind != 0x6) return true;
        quint64 count = marker & 0x0F;
        quint64 at = offset + 1;
        if (count == 0x0F) {
            // The count follows as an integer object: 0x1n and 2^n bytes.
            if (at >= tableOffset) return false;
            const unsigned char intMarker = static_cast<unsigned char>(data[at]);
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
            const int intSize = 1 << (intMarker & 0x0F);
            if (at + 1 + quint64(intSize) > tableOffset) return false;
            count = bigEndian(data + at + 1, intSize);
            at += 1 + quint64(intSize);
        }
        if (kind == 0x5) {
            if (count > tableOffset - at) return false;
            return std::memchr(data + at, 0, size_t(count)) == nullptr;
        }
        if (kind == 0x6) {
            if (count > (tableOffset - at) / 2) return false;
            for (quint64 i = 0; i < count; ++i)
                if (data[at + 2 * i] == 0 && data[at + 2 * i + 1] == 0) return false;
            return true;
        }
        if (kind == 0xD) {
            if (count > quint64(PropertyList::kMaxObjects)) return false;
            count *= 2;  // the keys, then the values
        }
        if (count > quint64(PropertyList::kMaxObjects) || count * quint64(refSize) > tableOffset - at) return false;
        *refs = {at, count};
        return true;
    };

    struct Pending {
        quint64 index;
        int depth;
    };
    std::vector<Pending> stack{{root, 1}};
    qint64 visited = 1;
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        if (item.depth > PropertyList::kMaxDepth) return false;
        Refs refs;
        if (!refsOf(item.index, &refs)) return false;
        if (refs.count == 0) continue;
        visited += qint64(refs.count);
        if (visited > PropertyList::kMaxObjects) return false;
        for (quint64 i = 0; i < refs.count; ++i) {
            const quint64 child = bigEndian(data + refs.at + i * quint64(refSize), refSize);
            if (child >= objectCount) return false;
            stack.push_back({child, item.depth + 1});
        }
    }
    return true;
}

// Element nesting of an XML document, the <plist> element around the root included. Only
// markup is looked at: comments, processing instructions, declarations and CDATA sections
// are skipped, and a tag ends at the first ">" outside quotes.
bool xmlWithinBounds(const QByteArray& bytes) {
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    auto skipPast = [&](qsizetype from, const char* end) -> qsizetype {
        const qsizetype n = qsizetype(std::strlen(end));
        for (qsizetype i = from; i + n <= size; ++i)
            if (std::memcmp(data + i, end, size_t(n)) == 0) return i + n;
        return -1;
    };
    auto startsAt = [&](qsizetype i, const char* text) {
        const qsizetype n = qsizetype(std::strlen(text));
        return i + n <= size && std::memcmp(data + i, text, size_t(n)) == 0;
    };
    const int maxNesting = PropertyList::kMaxDepth + 1;
    int depth = 0;
    qint64 elements = 0;
    qsizetype i = 0;
    while (i < size) {
        if (data[i] != '<') {
            ++i;
            continue;
        }
        if (startsAt(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsAt(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsAt(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (startsAt(i, "<!")) {
            // A declaration; a document type may carry an internal subset in brackets.
            int brackets = 0;
            qsizetype j = i + 2;
            for (; j < size; ++j) {
                if (data[j] == '[')
                    ++brackets;
                else if (data[j] == ']')
                    --brackets;
                else if (data[j] == '>' && brackets <= 0)
                    break;
            }
            i = j < size ? j + 1 : -1;
        } else {
            const bool closing = startsAt(i, "</");
            char quote = 0;
            qsizetype j = i + 1;
            for (; j < size; ++j) {
                if (quote) {
                    if (data[j] == quote) quote = 0;
                } else if (data[j] == '"' || data[j] == '\'') {
                    quote = data[j];
                } else if (data[j] == '>') {
                    break;
                }
            }
            if (j >= size) return false;
            if (closing) {
                if (depth > 0) --depth;
            } else {
                if (++elements > PropertyList::kMaxObjects) return false;
                if (data[j - 1] != '/') {
                    if (++depth > maxNesting) return false;
                } else if (depth + 1 > maxNesting) {
                    return false;
                }
            }
            i = j + 1;
        }
        if (i < 0) return false;
    }
    return true;
}

}  // namespace

namespace PropertyList {

bool isIntegerType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool withinBounds(const QByteArray& bytes) {
    if (bytes.startsWith("bplist00")) return binaryWithinBounds(bytes);
    return xmlWithinBounds(bytes);
}

std::optional<QVariant> parse(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > 0x7fffffff) return std::nullopt;
    // The shapes this program writes are read directly; the rest goes to the library.
    const PropertyListReaders::Result direct = bytes.startsWith("bplist00")
                                                   ? PropertyListReaders::readFlatBinaryDictionary(bytes)
                                                   : PropertyListReaders::readXml(bytes);
    if (direct.outcome == PropertyListReaders::Outcome::read) return direct.value;
    if (direct.outcome == PropertyListReaders::Outcome::refused || !withinBounds(bytes)) return std::nullopt;
    // XML allows no NUL anywhere, and the library cuts a key or base64 data at one and reads
    // on: the shorter value would pass for the stored one.
    if (!bytes.startsWith("bplist00") && std::memchr(bytes.constData(), 0, size_t(bytes.size()))) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr guard(root);
    if (!root) return std::nullopt;
    bool unreadable = false;
    QVariant v = fromNode(root, 0, &unreadable);
    if (unreadable || !v.isValid()) return std::nullopt;
    return v;
}

QByteArray toXml(const QVariant& value) {
    QByteArray out;
    XmlWriter writer([&out](const char* data, qsizetype size) {
        out.append(data, size);
        return true;
    });
    if (!writer.writeDocument(value)) return {};
    return out;
}

std::optional<bool> sameXml(const QVariant& a, const QVariant& b) {
    const QByteArray left = toXml(a);
    if (left.isEmpty()) return std::nullopt;
    const QByteArray right = toXml(b);
    if (right.isEmpty()) return std::nullopt;
    return left == right;
}

QByteArray toBinary(const QVariant& value) {
    PlistPtr node(toNode(value));
    if (!node) return {};
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(node.get()), &bin, &length);
    QByteArray out(bin ? bin : "", bin ? static_cast<qsizetype>(length) : 0);
    plist_to_bin_free(bin);
    return out;
}

}  // namespace PropertyList

namespace PropertyList {

namespace {

// The buffer is handed to the sink once it holds this much.
constexpr qsizetype kChunk = 64 * 1024;

constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

// Data lines are indented as deep as their element up to this many tabs, and hold as many
// bytes as fill 76 columns with a tab counted as eight.
constexpr int kMaxDataIndent = 8;
constexpr qsizetype dataBytesPerLine(int indent) { return ((76 - indent * 8) / 4) * 3; }

}  // namespace

XmlWriter::XmlWriter(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(kChunk + 4096); }

void XmlWriter::put(const char* data, qsizetype size) {
    if (failed_) return;
    buffer_.append(data, size);
    if (buffer_.size() < kChunk) return;
    failed_ = !sink_(buffer_.constData(), buffer_.size());
    buffer_.resize(0);
}

bool XmlWriter::finish() {
    if (!failed_ && !buffer_.isEmpty()) failed_ = !sink_(buffer_.constData(), buffer_.size());
    buffer_.resize(0);
    return !failed_;
}

void XmlWriter::indent(int depth) {
    static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    constexpr int kTabCount = int(sizeof(kTabs) - 1);
    for (; depth > kTabCount; depth -= kTabCount) put(kTabs, kTabCount);
    if (depth > 0) put(kTabs, depth);
}

// "&", "<" and ">" as entities; every other byte as it is.
void XmlWriter::putEscaped(const QByteArray& utf8) {
    const char* run = utf8.constData();
    const char* end = run + utf8.size();
    for (const char* c = run; c != end; ++c) {
        const char* entity = nullptr;
        switch (*c) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        default:
            continue;
        }
        put(run, c - run);
        put(QByteArrayView(entity));
        run = c + 1;
    }
    put(run, end - run);
}

void XmlWriter::putData(const QByteArray& bytes, int depth) {
    indent(depth);
    put("<data>\n");
    const int lineIndent = std::min(depth, kMaxDataIndent);
    const qsizetype perLine = dataBytesPerLine(lineIndent);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    char line[80];  // at most 76 letters and the line's end
    for (qsizetype at = 0; at < bytes.size(); at += perLine) {
        indent(lineIndent);
        const qsizetype end = std::min(at + perLine, bytes.size());
        char* out = line;
        qsizetype i = at;
        for (; i + 3 <= end; i += 3) {
            const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
            *out++ = kAlphabet[v >> 18];
            *out++ = kAlphabet[(v >> 12) & 63];
            *out++ = kAlphabet[(v >> 6) & 63];
            *out++ = kAlphabet[v & 63];
        }
        if (i < end) {
            const bool two = i + 1 < end;
            const unsigned v = (unsigned(in[i]) << 16) | (two ? unsigned(in[i + 1]) << 8 : 0u);
            *out++ = kAlphabet[v >> 18];
            *out++ = kAlphabet[(v >> 12) & 63];
            *out++ = two ? kAlphabet[(v >> 6) & 63] : '=';
            *out++ = '=';
        }
        *out++ = '\n';
        put(line, out - line);
    }
    indent(depth);
    put("</data>\n");
}

void XmlWriter::writeEntry(const QString& key, const QVariant& value, int depth) {
    count(depth);
    indent(depth);
    put("<key>");
    putEscaped(key.toUtf8());
    put("</key>\n");
    writeValue(value, depth);
}

void XmlWriter::count(int depth) {
    // The readers count <plist> as the first level and first element, the root as the second.
    if (depth + 2 > kMaxDepth + 1 || ++elements_ > kMaxObjects) failed_ = true;
}

void XmlWriter::writeValue(const QVariant& value, int depth) {
    if (!isWritable(value.typeId())) return;
    count(depth);
    if (failed_) return;
    char number[64];
    if (isIntegerType(value.typeId())) {
        const bool isUnsigned = value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong;
        const std::to_chars_result r = isUnsigned ? std::to_chars(number, number + sizeof number, value.toULongLong())
                                                  : std::to_chars(number, number + sizeof number, value.toLongLong());
        indent(depth);
        put("<integer>");
        put(number, r.ptr - number);
        put("</integer>\n");
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        indent(depth);
        put(value.toBool() ? QByteArrayView("<true/>\n") : QByteArrayView("<false/>\n"));
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        QByteArrayView text;
        if (std::isnan(d)) {
            text = "nan";
        } else if (std::isinf(d)) {
            text = d > 0 ? QByteArrayView("+infinity") : QByteArrayView("-infinity");
        } else if (d == 0.0) {
            text = "0.0";
        } else {
            // printf's "%.17g", without the locale's decimal separator.
            const std::to_chars_result r =
                std::to_chars(number, number + sizeof number, d, std::chars_format::general, 17);
            text = QByteArrayView(number, r.ptr - number);
        }
        indent(depth);
        put("<real>");
        put(text);
        put("</real>\n");
        return;
    }
    case QMetaType::QString:
        indent(depth);
        put("<string>");
        putEscaped(utf8UpToNul(value.toString()));
        put("</string>\n");
        return;
    case QMetaType::QByteArray:
        putData(value.toByteArray(), depth);
        return;
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        indent(depth);
        if (list.isEmpty()) {
            put("<array/>\n");
            return;
        }
        put("<array>\n");
        for (const QString& s : list) writeValue(s, depth + 1);
        indent(depth);
        put("</array>\n");
        return;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        bool open = false;
        for (const QVariant& item : list) {
            if (!isWritable(item.typeId())) continue;
            if (!open) {
                indent(depth);
                put("<array>\n");
                open = true;
            }
            writeValue(item, depth + 1);
        }
        indent(depth);
        put(open ? QByteArrayView("</array>\n") : QByteArrayView("<array/>\n"));
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        bool open = false;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isWritable(it.value().typeId()) || it.key().contains(QChar(0))) continue;
            if (!open) {
                indent(depth);
                put("<dict>\n");
                open = true;
            }
            writeEntry(it.key(), it.value(), depth + 1);
        }
        indent(depth);
        put(open ? QByteArrayView("</dict>\n") : QByteArrayView("<dict/>\n"));
        return;
    }
    default:
        return;
    }
}

bool XmlWriter::writeDocument(const QVariant& value) {
    if (!isWritable(value.typeId())) return false;
    elements_ = 1;  // <plist>
    put(QByteArrayView(kHeader));
    writeValue(value, 0);
    put(QByteArrayView(kFooter));
    return finish();
}

void XmlWriter::beginDictionary() {
    put(QByteArrayView(kHeader));
    rootOpen_ = false;
    elements_ = 2;  // <plist> and the root <dict>
}

void XmlWriter::entry(const QString& key, const QVariant& value) {
    if (!isWritable(value.typeId()) || key.contains(QChar(0))) return;
    if (!rootOpen_) {
        put("<dict>\n");
        rootOpen_ = true;
    }
    writeEntry(key, value, 1);
}

bool XmlWriter::endDictionary() {
    put(rootOpen_ ? QByteArrayView("</dict>\n") : QByteArrayView("<dict/>\n"));
    put(QByteArrayView(kFooter));
    return finish();
}

}  // namespace PropertyList
