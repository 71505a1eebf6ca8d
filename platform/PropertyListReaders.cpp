#include "platform/PropertyListReaders.h"

#include "platform/PropertyList.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace PropertyListReaders {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// 0-63 for the base64 alphabet, 64 for white space, 65 for "=", 255 for anything else.
constexpr std::array<unsigned char, 256> kBase64 = [] {
    std::array<unsigned char, 256> table{};
    for (auto& v : table) v = 255;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    table[' '] = table['\t'] = table['\n'] = 64;
    table['='] = 65;
    return table;
}();

// Strict base64 with white space between the characters: whole groups of four, "=" only
// to pad the last one.
bool decodeBase64(const char* begin, const char* end, QByteArray* out) {
    // Allocated once, at the size of the text's groups (resize() would leave room to grow).
    *out = QByteArray((end - begin) / 4 * 3 + 3, Qt::Uninitialized);
    char* to = out->data();
    quint32 group = 0;
    int inGroup = 0;
    int padding = 0;
    const auto at = [](const char* c) { return kBase64[static_cast<unsigned char>(*c)]; };
    for (const char* p = begin; p < end; ++p) {
        // Whole groups between white space, the bulk of a long value, four at a time.
        while (inGroup == 0 && end - p >= 4) {
            const unsigned a = at(p), b = at(p + 1), c = at(p + 2), d = at(p + 3);
            if ((a | b | c | d) >= 64) break;
            const quint32 bits = (a << 18) | (b << 12) | (c << 6) | d;
            to[0] = static_cast<char>(bits >> 16);
            to[1] = static_cast<char>(bits >> 8);
            to[2] = static_cast<char>(bits);
            to += 3;
            p += 4;
        }
        if (p == end) break;
        const unsigned char v = at(p);
        if (v < 64) {
            if (padding) return false;
            group = (group << 6) | v;
            if (++inGroup == 4) {
                *to++ = static_cast<char>(group >> 16);
                *to++ = static_cast<char>(group >> 8);
                *to++ = static_cast<char>(group);
                group = 0;
                inGroup = 0;
            }
        } else if (v == 65) {
            if (inGroup < 2 || ++padding + inGroup > 4) return false;
        } else if (v != 64) {
            return false;
        }
    }
    if (padding) {
        if (padding + inGroup != 4) return false;
        group <<= 6 * padding;
        *to++ = static_cast<char>(group >> 16);
        if (inGroup == 3) *to++ = static_cast<char>(group >> 8);
    } else if (inGroup) {
        return false;
    }
    out->truncate(to - out->data());
    out->squeeze();  // the white space's share: a few percent of a large store
    return true;
}

void appendUtf8(QByteArray* out, char32_t c) {
    if (c < 0x80) {
        out->append(static_cast<char>(c));
    } else if (c < 0x800) {
        out->append(static_cast<char>(0xC0 | (c >> 6)));
        out->append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->append(static_cast<char>(0xE0 | (c >> 12)));
        out->append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->append(static_cast<char>(0xF0 | (c >> 18)));
        out->append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->append(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

class XmlReader {
public:
    XmlReader(const char* begin, const char* end) : p_(begin), end_(end) {}

    Result read() {
        Result result;
        if (!prologue()) return finish(result);
        QVariant value;
        if (!readRootInParts(&value) && !readValue(2, &value)) return finish(result);
        skipSpace();
        if (!take("</plist>")) return finish(result);
        skipSpace();
        if (p_ != end_) return finish(result);
        result.outcome = Outcome::read;
        result.value = std::move(value);
        result.parts = parts_;
        return result;
    }

    // The entries of the root dictionary that lie wholly in this reader's range, into `map`.
    bool readEntries(QVariantMap* map) {
        for (;;) {
            skipSpace();
            if (p_ == end_) return true;
            if (!readEntry(3, map)) return false;
        }
    }

    qint64 elements() const { return elements_; }

private:
    // A large root dictionary is read in parts, one thread each: the text is cut before
    // top-level keys as this program writes them (a line of one tab, then "<key>"). A cut
    // that falls inside a nested value leaves a part that does not read as whole entries,
    // and the document is then read in one piece; so is anything else unusual.
    bool readRootInParts(QVariant* value) {
        constexpr qsizetype kPartBytes = 4 << 20;
        const char* start = p_;
        skipSpace();
        if (!take("<dict>")) {
            p_ = start;
            return false;
        }
        // The root's closing tag: the document ends "</dict></plist>", white space around.
        const char* dictClose = end_;
        while (dictClose > p_ && isSpace(dictClose[-1])) --dictClose;
        bool closed = dictClose - p_ >= 8 && std::memcmp(dictClose - 8, "</plist>", 8) == 0;
        if (closed) {
            dictClose -= 8;
            while (dictClose > p_ && isSpace(dictClose[-1])) --dictClose;
            closed = dictClose - p_ >= 7 && std::memcmp(dictClose - 7, "</dict>", 7) == 0;
            dictClose -= 7;
        }
        const qsizetype size = dictClose - p_;
        const int parts =
            closed ? static_cast<int>(std::min<qsizetype>(
                         size / kPartBytes + 1, std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 4u)))
                   : 0;
        if (parts < 2) {
            p_ = start;
            return false;
        }
        std::vector<const char*> cuts{p_};
        for (int i = 1; i < parts; ++i) {
            const char* from = std::max(cuts.back(), p_ + size / parts * i);
            const auto* found =
                static_cast<const char*>(memmem(from, static_cast<size_t>(dictClose - from), "\n\t<key>", 7));
            if (!found) break;
            cuts.push_back(found + 2);
        }
        cuts.push_back(dictClose);
        const std::size_t count = cuts.size() - 1;
        std::vector<QVariantMap> maps(count);
        std::vector<char> ok(count, 0);
        std::vector<qint64> elements(count, 0);
        const auto readPart = [&](std::size_t i) {
            XmlReader part(cuts[i], cuts[i + 1]);
            ok[i] = part.readEntries(&maps[i]);
            elements[i] = part.elements();
        };
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < count; ++i) {
            try {
                threads.emplace_back(readPart, i);
            } catch (const std::system_error&) {
                readPart(i);  // no thread to be had: read here
            }
        }
        readPart(0);
        for (std::thread& t : threads) t.join();
        qint64 total = elements_ + 1;  // <plist> and the root <dict>
        for (std::size_t i = 0; i < count; ++i) {
            total += elements[i];
            if (!ok[i]) {
                p_ = start;
                return false;
            }
        }
        if (total > PropertyList::kMaxObjects) {
            p_ = start;
            return false;
        }
        QVariantMap map = std::move(maps[0]);
        for (std::size_t i = 1; i < count; ++i) {
            // In the file's order, which is usually the map's: each insertion lands at the end.
            for (auto it = maps[i].cbegin(); it != maps[i].cend(); ++it) map.insert(map.cend(), it.key(), it.value());
        }
        elements_ = total;
        parts_ = static_cast<int>(count);
        p_ = dictClose + 7;
        *value = QVariant(std::move(map));
        return true;
    }

    Result finish(Result result) const {
        result.outcome = refused_ ? Outcome::refused : Outcome::unsupported;
        return result;
    }

    void skipSpace() {
        while (p_ < end_ && isSpace(*p_)) ++p_;
    }

    bool startsWith(const char* text) const {
        const auto n = static_cast<qsizetype>(std::strlen(text));
        return end_ - p_ >= n && std::memcmp(p_, text, static_cast<size_t>(n)) == 0;
    }

    bool take(const char* text) {
        if (!startsWith(text)) return false;
        p_ += std::strlen(text);
        return true;
    }

    // An element begins at nesting `level` (the <plist> element is level 1).
    bool element(int level) {
        if (level > PropertyList::kMaxDepth + 1 || ++elements_ > PropertyList::kMaxObjects) {
            refused_ = true;
            return false;
        }
        return true;
    }

    // The declaration, the document type and <plist> as this program and the library write
    // them, the first two optional. Any other wording is the library's to judge: it refuses
    // some of what a looser reading would take.
    bool prologue() {
        skipSpace();
        if (take("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) skipSpace();
        if (take("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"))
            skipSpace();
        if (!take("<plist version=\"1.0\">") && !take("<plist>")) return false;
        return element(1);
    }

    // The text up to the next "<", which must close `tag`; entities decoded.
    bool readText(const char* closing, QString* text) {
        const char* start = p_;
        const void* lt = std::memchr(p_, '<', static_cast<size_t>(end_ - p_));
        if (!lt) return false;
        p_ = static_cast<const char*>(lt);
        const auto length = static_cast<size_t>(p_ - start);
        if (!take(closing)) return false;
        if (std::memchr(start, '\r', length)) return false;  // line ends the XML way: not ours
        // A NUL is allowed nowhere in XML; the library would cut a key at it.
        if (std::memchr(start, '\0', length)) {
            refused_ = true;
            return false;
        }
        if (!std::memchr(start, '&', length)) {
            *text = QString::fromUtf8(start, static_cast<qsizetype>(length));
            return true;
        }
        QByteArray decoded;
        decoded.reserve(static_cast<qsizetype>(length));
        for (const char* c = start; c < start + length; ++c) {
            if (*c != '&') {
                decoded.append(*c);
                continue;
            }
            const char* semicolon =
                static_cast<const char*>(std::memchr(c, ';', static_cast<size_t>(start + length - c)));
            if (!semicolon) return false;
            const QByteArray name(c + 1, semicolon - c - 1);
            if (name == "amp")
                decoded.append('&');
            else if (name == "lt")
                decoded.append('<');
            else if (name == "gt")
                decoded.append('>');
            else if (name == "quot")
                decoded.append('"');
            else if (name == "apos")
                decoded.append('\'');
            else if (name.startsWith('#')) {
                // Digits only, no more than the library takes (it reads signs, spaces and
                // prefixes too, and refuses longer references).
                const bool hex = name.startsWith("#x");
                const QByteArray digits = name.mid(hex ? 2 : 1);
                if (digits.isEmpty() || digits.size() > (hex ? 6 : 7)) return false;
                uint code = 0;
                for (const char d : digits) {
                    int v = -1;
                    if (d >= '0' && d <= '9')
                        v = d - '0';
                    else if (hex && d >= 'a' && d <= 'f')
                        v = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F')
                        v = d - 'A' + 10;
                    if (v < 0) return false;
                    code = code * (hex ? 16 : 10) + uint(v);
                }
                if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
                appendUtf8(&decoded, code);
            } else {
                return false;
            }
            c = semicolon;
        }
        *text = QString::fromUtf8(decoded);
        return true;
    }

    // The raw bytes up to `closing`, which is taken.
    bool rawText(const char* closing, const char** begin, const char** end) {
        *begin = p_;
        const void* lt = std::memchr(p_, '<', static_cast<size_t>(end_ - p_));
        if (!lt) return false;
        p_ = static_cast<const char*>(lt);
        *end = p_;
        return take(closing);
    }

    static const char* trimmed(const char* begin, const char** end) {
        while (begin < *end && isSpace(*begin)) ++begin;
        while (*end > begin && isSpace((*end)[-1])) --*end;
        return begin;
    }

    // Decimal digits as the writers write them, a sign before them. The library reads C's
    // way (a leading 0 for octal, 0x for hexadecimal, spaces anywhere before the digits): a
    // leading zero, white space or anything else is left to it. Above INT64_MAX a quint64,
    // as the library keeps such integers.
    bool readInteger(QVariant* value) {
        const char *begin = nullptr, *end = nullptr;
        if (!rawText("</integer>", &begin, &end)) return false;
        bool negative = false;
        if (begin < end && (*begin == '-' || *begin == '+')) negative = *begin++ == '-';
        if (begin == end || (*begin == '0' && end - begin > 1)) return false;
        quint64 magnitude = 0;
        for (const char* c = begin; c < end; ++c) {
            if (*c < '0' || *c > '9') return false;
            const auto digit = static_cast<quint64>(*c - '0');
            if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10) return false;
            magnitude = magnitude * 10 + digit;
        }
        if (negative && magnitude > quint64(1) << 63) return false;
        if (!negative && magnitude > quint64(std::numeric_limits<qint64>::max()))
            *value = QVariant(magnitude);
        else
            *value = QVariant(static_cast<qint64>(negative ? 0 - magnitude : magnitude));
        return true;
    }

    bool readReal(QVariant* value) {
        const char *begin = nullptr, *end = nullptr;
        if (!rawText("</real>", &begin, &end)) return false;
        begin = trimmed(begin, &end);
        for (const char* c = begin; c < end; ++c) {
            if (!((*c >= '0' && *c <= '9') || *c == '-' || *c == '+' || *c == '.' || *c == 'e' || *c == 'E'))
                return false;
        }
        bool ok = false;
        const double d = QByteArray::fromRawData(begin, end - begin).toDouble(&ok);
        if (!ok || !std::isfinite(d)) return false;
        *value = QVariant(d);
        return true;
    }

    bool readData(QVariant* value) {
        const char *begin = nullptr, *end = nullptr;
        if (!rawText("</data>", &begin, &end)) return false;
        QByteArray data;
        if (!decodeBase64(begin, end, &data)) return false;
        *value = QVariant(data);
        return true;
    }

    bool readDictionary(int level, QVariant* value) {
        QVariantMap map;
        for (;;) {
            skipSpace();
            if (take("</dict>")) break;
            if (!readEntry(level + 1, &map)) return false;
        }
        *value = QVariant(std::move(map));
        return true;
    }

    // A key and its value, both at `level`.
    bool readEntry(int level, QVariantMap* map) {
        if (!element(level)) return false;
        QString key;
        // An empty key is written "<key></key>"; the library refuses "<key/>".
        if (!take("<key>") || !readText("</key>", &key)) return false;
        skipSpace();
        QVariant item;
        if (!readValue(level, &item)) return false;
        map->insert(key, item);
        return true;
    }

    bool readArray(int level, QVariant* value) {
        QVariantList list;
        for (;;) {
            skipSpace();
            if (take("</array>")) break;
            QVariant item;
            if (!readValue(level + 1, &item)) return false;
            list.append(item);
        }
        *value = QVariant(std::move(list));
        return true;
    }

    // One value element at nesting `level`, white space before it skipped.
    bool readValue(int level, QVariant* value) {
        skipSpace();
        if (p_ == end_ || *p_ != '<') return false;
        const char* name = ++p_;
        while (p_ < end_ && *p_ >= 'a' && *p_ <= 'z') ++p_;
        const QByteArray tag = QByteArray::fromRawData(name, p_ - name);
        bool empty = false;
        if (take("/>"))
            empty = true;
        else if (!take(">"))
            return false;  // attributes, or not an element at all
        if (!element(level)) return false;
        if (tag == "dict") return empty ? (*value = QVariant(QVariantMap()), true) : readDictionary(level, value);
        if (tag == "array") return empty ? (*value = QVariant(QVariantList()), true) : readArray(level, value);
        if (tag == "true" || tag == "false") {
            *value = QVariant(tag == "true");
            return empty;
        }
        if (tag == "string") {
            QString text;
            if (!empty && !readText("</string>", &text)) return false;
            *value = QVariant(text);
            return true;
        }
        if (tag == "data") return empty ? (*value = QVariant(QByteArray()), true) : readData(value);
        if (empty) return false;
        if (tag == "integer") return readInteger(value);
        if (tag == "real") return readReal(value);
        return false;  // dates and anything else: the library's
    }

    const char* p_;
    const char* end_;
    qint64 elements_ = 0;
    int parts_ = 1;
    bool refused_ = false;
};

quint64 bigEndian(const unsigned char* at, int size) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | at[i];
    return value;
}

class FlatBinaryReader {
public:
    explicit FlatBinaryReader(const QByteArray& bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.constData())), size_(static_cast<quint64>(bytes.size())) {}

    bool read(QVariantMap* map) {
        constexpr quint64 kHeader = 8;
        constexpr quint64 kTrailer = 32;
        if (size_ < kHeader + kTrailer || std::memcmp(data_, "bplist00", 8) != 0) return false;
        const unsigned char* trailer = data_ + size_ - kTrailer;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        count_ = bigEndian(trailer + 8, 8);
        const quint64 root = bigEndian(trailer + 16, 8);
        table_ = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        if (count_ == 0 || count_ > quint64(PropertyList::kMaxObjects) || root >= count_) return false;
        if (table_ < kHeader || table_ > size_ - kTrailer || count_ * offsetSize_ > size_ - kTrailer - table_)
            return false;
        quint64 at = 0, pairs = 0;
        if (!container(root, 0xD, &at, &pairs)) return false;
        if (pairs * 2 * refSize_ > table_ - at) return false;
        for (quint64 i = 0; i < pairs; ++i) {
            QVariant key, value;
            if (!leaf(bigEndian(data_ + at + i * refSize_, refSize_), &key) || key.typeId() != QMetaType::QString)
                return false;
            if (!leaf(bigEndian(data_ + at + (pairs + i) * refSize_, refSize_), &value)) return false;
            map->insert(key.toString(), value);
        }
        return true;
    }

private:
    // Where object `index` starts; 0 when it lies outside the object area.
    quint64 offsetOf(quint64 index) const {
        if (index >= count_) return 0;
        const quint64 offset = bigEndian(data_ + table_ + index * offsetSize_, offsetSize_);
        return offset >= 8 && offset < table_ ? offset : 0;
    }

    // The length of the object at `at` (its marker's low half, or the integer after it),
    // and where its content begins.
    bool length(quint64 at, quint64* count, quint64* content) const {
        *count = data_[at] & 0x0F;
        *content = at + 1;
        if (*count != 0x0F) return true;
        if (*content >= table_ || (data_[*content] >> 4) != 0x1 || (data_[*content] & 0x0F) > 3) return false;
        const int size = 1 << (data_[*content] & 0x0F);
        if (*content + 1 + quint64(size) > table_) return false;
        *count = bigEndian(data_ + *content + 1, size);
        *content += 1 + quint64(size);
        return true;
    }

    bool container(quint64 index, int kind, quint64* at, quint64* count) const {
        const quint64 offset = offsetOf(index);
        if (!offset || (data_[offset] >> 4) != kind) return false;
        return length(offset, count, at) && *count <= quint64(PropertyList::kMaxObjects);
    }

    bool leaf(quint64 index, QVariant* value) {
        const quint64 offset = offsetOf(index);
        if (!offset) return false;
        const unsigned char marker = data_[offset];
        switch (marker >> 4) {
            case 0x0:
                if (marker != 0x08 && marker != 0x09) return false;
                *value = QVariant(marker == 0x09);
                return true;
            case 0x1: {
                if ((marker & 0x0F) > 3) return false;
                const int size = 1 << (marker & 0x0F);
                if (offset + 1 + quint64(size) > table_) return false;
                *value = QVariant(static_cast<qint64>(bigEndian(data_ + offset + 1, size)));
                return true;
            }
            case 0x2: {
                const int size = 1 << (marker & 0x0F);
                if ((size != 4 && size != 8) || offset + 1 + quint64(size) > table_) return false;
                const quint64 bits = bigEndian(data_ + offset + 1, size);
                if (size == 4) {
                    float f = 0;
                    const auto narrow = static_cast<quint32>(bits);
                    std::memcpy(&f, &narrow, sizeof f);
                    *value = QVariant(static_cast<double>(f));
                } else {
                    double d = 0;
                    std::memcpy(&d, &bits, sizeof d);
                    *value = QVariant(d);
                }
                return true;
            }
            case 0x4:
            case 0x5:
            case 0x6: {
                quint64 count = 0, at = 0;
                if (!length(offset, &count, &at)) return false;
                const quint64 bytes = (marker >> 4) == 0x6 ? count * 2 : count;
                if (count > table_ || bytes > table_ - at) return false;
                const char* text = reinterpret_cast<const char*>(data_ + at);
                if ((marker >> 4) == 0x4) {
                    *value = QVariant(QByteArray(text, static_cast<qsizetype>(bytes)));
                    return true;
                }
                if ((marker >> 4) == 0x5) {
                    // The library reads a text up to its first NUL: the archive is damaged.
                    if (std::memchr(text, 0, bytes)) {
                        refused_ = true;
                        return false;
                    }
                    *value = QVariant(QString::fromUtf8(text, static_cast<qsizetype>(bytes)));
                    return true;
                }
                if (count == 0) return false;  // the library refuses an empty UTF-16 text
                QString utf16(static_cast<qsizetype>(count), Qt::Uninitialized);
                char16_t* to = reinterpret_cast<char16_t*>(utf16.data());
                for (quint64 i = 0; i < count; ++i)
                    to[i] = static_cast<char16_t>((data_[at + 2 * i] << 8) | data_[at + 2 * i + 1]);
                // A leading U+FEFF goes the way the library's UTF-8 of the text takes it.
                if (utf16.contains(QChar(0))) {
                    refused_ = true;
                    return false;
                }
                if (!utf16.isValidUtf16() || utf16.startsWith(QChar(0xFEFF))) return false;
                *value = QVariant(utf16);
                return true;
            }
            default:
                return false;  // containers, dates, identifiers: the library's
        }
    }

public:
    bool refused() const { return refused_; }

private:
    const unsigned char* data_;
    quint64 size_;
    bool refused_ = false;  // a NUL in a text
    int offsetSize_ = 0;
    int refSize_ = 0;
    quint64 count_ = 0;
    quint64 table_ = 0;
};

}  // namespace

Result readXml(const QByteArray& bytes) {
    return XmlReader(bytes.constData(), bytes.constData() + bytes.size()).read();
}

Result readFlatBinaryDictionary(const QByteArray& bytes) {
    QVariantMap map;
    FlatBinaryReader reader(bytes);
    if (!reader.read(&map)) return {reader.refused() ? Outcome::refused : Outcome::unsupported, {}};
    return {Outcome::read, QVariant(std::move(map))};
}

}  // namespace PropertyListReaders
