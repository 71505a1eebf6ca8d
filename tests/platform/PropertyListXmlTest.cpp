// The XML text of property lists, written in pieces without a node tree: the same bytes the
// parsing library writes for the same values (the library's writer is the yardstick here),
// read back the same by the library and by the program's own readers.
#include "platform/PropertyList.h"
#include "support/LibraryPlist.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using testsupport::firstDifference;
using testsupport::libraryXml;

// The library's reading of `xml`, written again by the library.
QByteArray libraryRoundTrip(const QByteArray& xml) {
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &node);
    if (!node) return "<not read>";
    QByteArray out = libraryXml(node);
    plist_free(node);
    return out;
}

QByteArray bytes(int length) {
    QByteArray out(length, '\0');
    for (int i = 0; i < length; ++i) out[i] = char((i * 37 + 11) & 0xff);
    return out;
}

QVariant nested(int depth, const QVariant& inner) {
    QVariant v = inner;
    for (int i = 0; i < depth; ++i) v = QVariantList{v, QStringLiteral("level")};
    return v;
}

struct Case {
    const char* name;
    QVariant written;
    QVariant readBack;  // as the readers give it; invalid: not compared (NaN equals nothing)
};

std::vector<Case> cases() {
    const double inf = std::numeric_limits<double>::infinity();
    const QVariantList mixed{QStringLiteral("x"), qint64(1), true, QVariantList{}, QVariantMap{}};
    return {
        {"XML specials", QStringLiteral("a&b<c>d\"e'f]]>&amp;"), QStringLiteral("a&b<c>d\"e'f]]>&amp;")},
        {"non-ASCII", QStringLiteral("héllo 你好 \U0001F600 \uFF61"), QStringLiteral("héllo 你好 \U0001F600 \uFF61")},
        {"control characters", QStringLiteral("\t\r\nx\x01\x1f\x7f"), QStringLiteral("\t\r\nx\x01\x1f\x7f")},
        {"text up to a NUL", QString::fromUtf16(u"ab\0cd", 5), QStringLiteral("ab")},
        {"empty text", QString(), QString()},
        {"zero", qint64(0), qint64(0)},
        {"int", 42, qint64(42)},
        {"largest integer", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()},
        {"smallest integer", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
        {"real one", 1.0, 1.0},
        {"real tenth", 0.1, 0.1},
        {"real zero", 0.0, 0.0},
        {"real negative zero", -0.0, 0.0},
        {"real huge", -1e300, -1e300},
        {"real integral beyond 64 bits", 1e20, 1e20},
        {"real 2^63", 9223372036854775808.0, 9223372036854775808.0},
        {"real smallest", 4.9e-324, 4.9e-324},
        {"real float", 2.5f, 2.5},
        {"infinity", inf, inf},
        {"negative infinity", -inf, -inf},
        {"nan", std::nan(""), QVariant()},
        {"true", true, true},
        {"false", false, false},
        {"no data", QByteArray(), QByteArray()},
        {"1 byte", bytes(1), bytes(1)},
        {"2 bytes", bytes(2), bytes(2)},
        {"a line less one", bytes(50), bytes(50)},
        {"a line", bytes(51), bytes(51)},
        {"a line and one", bytes(52), bytes(52)},
        {"several lines", bytes(1000), bytes(1000)},
        {"data deep down", nested(11, bytes(100)), nested(11, bytes(100))},
        {"empty array", QVariantList(), QVariantList()},
        {"empty dictionary", QVariantMap(), QVariantMap()},
        {"text list", QStringList{QStringLiteral("a"), QStringLiteral("<b>")},
         QVariantList{QStringLiteral("a"), QStringLiteral("<b>")}},
        {"empty text list", QStringList(), QVariantList()},
        {"mixed array", mixed, mixed},
        {"unwritten items left out", QVariantList{QDateTime(), qint64(3), QVariant()}, QVariantList{qint64(3)}},
        {"only unwritten items", QVariantList{QVariant()}, QVariantList()},
        {"nested dictionaries",
         QVariantMap{{QStringLiteral("b"), QVariantMap{{QStringLiteral("z"), bytes(60)}, {QStringLiteral("a"), mixed}}},
                     {QStringLiteral("a"), QVariantMap{{QStringLiteral("gone"), QDateTime()}}}},
         QVariantMap{{QStringLiteral("b"), QVariantMap{{QStringLiteral("z"), bytes(60)}, {QStringLiteral("a"), mixed}}},
                     {QStringLiteral("a"), QVariantMap()}}},
        // QString orders by UTF-16 units: the emoji's surrogates before U+FF61.
        {"key order",
         QVariantMap{{QStringLiteral("b"), 1},
                     {QStringLiteral("a"), 2},
                     {QStringLiteral("B"), 3},
                     {QStringLiteral("é"), 4},
                     {QStringLiteral("\uFF61"), 5},
                     {QStringLiteral("\U0001F600"), 6},
                     {QStringLiteral("a&<k>"), 7},
                     {QString(), 8}},
         QVariantMap{{QStringLiteral("b"), qint64(1)},
                     {QStringLiteral("a"), qint64(2)},
                     {QStringLiteral("B"), qint64(3)},
                     {QStringLiteral("é"), qint64(4)},
                     {QStringLiteral("\uFF61"), qint64(5)},
                     {QStringLiteral("\U0001F600"), qint64(6)},
                     {QStringLiteral("a&<k>"), qint64(7)},
                     {QString(), qint64(8)}}},
    };
}

TEST(PropertyListXmlTest, EachValueIsWrittenAsTheLibraryWritesItAndReadsBackTheSame) {
    QVariantMap all;
    QVariantMap allReadBack;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        all.insert(QString::fromUtf8(c.name), c.written);
        if (c.readBack.isValid()) allReadBack.insert(QString::fromUtf8(c.name), c.readBack);
        // As the root, and inside a dictionary as the store holds its values.
        for (const QVariant& value : {c.written, QVariant(QVariantMap{{QStringLiteral("k"), c.written}})}) {
            const QByteArray xml = PropertyList::toXml(value);
            EXPECT_EQ(firstDifference(xml, libraryXml(value)), "");
            EXPECT_EQ(libraryRoundTrip(xml), xml);
        }
        if (!c.readBack.isValid()) continue;
        EXPECT_EQ(PropertyList::parse(PropertyList::toXml(c.written)), std::optional<QVariant>(c.readBack));
    }
    const QByteArray xml = PropertyList::toXml(all);
    ASSERT_EQ(firstDifference(xml, libraryXml(all)), "");
    const std::optional<QVariant> parsed = PropertyList::parse(xml);
    ASSERT_TRUE(parsed.has_value());
    QVariantMap read = parsed->toMap();
    EXPECT_TRUE(std::isnan(read.take(QStringLiteral("nan")).toDouble()));
    EXPECT_EQ(read, allReadBack);
    // A value of a kind not written makes no document.
    EXPECT_TRUE(PropertyList::toXml(QDateTime::currentDateTimeUtc()).isEmpty());
    EXPECT_TRUE(PropertyList::toXml(QVariant()).isEmpty());
}

// What the library's writer cannot be the yardstick for (its tree holds no unsigned 64-bit
// integer of its own making, and no key with a NUL): written so that the library reads back
// what was written, and the program's readers read what the library reads.
TEST(PropertyListXmlTest, WhatIsWrittenReadsBackTheSameThroughTheLibrary) {
    const quint64 top = std::numeric_limits<quint64>::max();
    const std::vector<Case> cases = {
        {"unsigned beyond the signed", top, top},
        {"2^63", quint64(1) << 63, quint64(1) << 63},
        {"unsigned that fits", quint64(7), qint64(7)},
        {"smallest integer", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
        // Cut at the NUL it would take the place of "a" when read back.
        {"a key holding a NUL left out", QVariantMap{{QStringLiteral("a"), 1}, {QString::fromUtf16(u"a\0b", 3), 2}},
         QVariantMap{{QStringLiteral("a"), qint64(1)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray xml = PropertyList::toXml(c.written);
        const std::optional<QVariant> library = testsupport::libraryRead(xml);
        ASSERT_TRUE(library.has_value());
        EXPECT_TRUE(testsupport::sameValue(*library, c.readBack)) << xml.toStdString();
        const std::optional<QVariant> program = PropertyList::parse(xml);
        ASSERT_TRUE(program.has_value());
        EXPECT_TRUE(testsupport::sameValue(*program, c.readBack));
        // In the binary form too, where the key is concerned.
        if (c.written.typeId() == QMetaType::QVariantMap) {
            EXPECT_TRUE(testsupport::sameValue(*PropertyList::parse(PropertyList::toBinary(c.written)), c.readBack));
        }
    }
}

// The writer writes nothing its readers would refuse: a value nested deeper than they read,
// or more values than they take, makes no document.
TEST(PropertyListXmlTest, WritesNoDocumentBeyondTheReadersBounds) {
    QVariant deepest = QVariantList();
    for (int i = 1; i < PropertyList::kMaxDepth; ++i) deepest = QVariantList{deepest};
    const QByteArray xml = PropertyList::toXml(deepest);
    ASSERT_FALSE(xml.isEmpty());
    EXPECT_EQ(PropertyList::parse(xml), std::optional<QVariant>(deepest));
    EXPECT_TRUE(PropertyList::toXml(QVariantList{deepest}).isEmpty());

    // <plist>, the root array and its items: one item fewer than the most there may be.
    QVariantList many(PropertyList::kMaxObjects - 2, QVariant(true));
    const QByteArray most = PropertyList::toXml(many);
    ASSERT_FALSE(most.isEmpty());
    EXPECT_TRUE(PropertyList::parse(most).has_value());
    many.append(true);
    EXPECT_TRUE(PropertyList::toXml(many).isEmpty());
    // The same count entry by entry: a key and a value each.
    PropertyList::XmlWriter writer([](const char*, qsizetype) { return true; });
    writer.beginDictionary();
    for (qint64 i = 0; i < PropertyList::kMaxObjects / 2; ++i) writer.entry(QString::number(i), true);
    EXPECT_FALSE(writer.endDictionary());
}

// A dictionary given entry by entry is the document of the whole dictionary, however the
// pieces fall; a sink that fails is handed nothing more and the writing fails.
TEST(PropertyListXmlTest, ADictionaryWrittenEntryByEntryInPiecesIsTheWholeDocument) {
    QVariantMap store;
    for (int i = 0; i < 3000; ++i)
        store.insert(QStringLiteral("profile.%1").arg(i, 5, 10, QLatin1Char('0')),
                     i % 3 == 0 ? QVariant(bytes(500 + i)) : QVariant(QStringLiteral("<text> %1 ü").arg(i)));
    store.insert(QStringLiteral("skipped"), QDateTime());
    const QByteArray expected = libraryXml(store);

    QByteArray pieces;
    int sinkCalls = 0;
    PropertyList::XmlWriter writer([&](const char* data, qsizetype size) {
        ++sinkCalls;
        pieces.append(data, size);
        return true;
    });
    writer.beginDictionary();
    for (auto it = store.cbegin(); it != store.cend(); ++it) writer.entry(it.key(), it.value());
    ASSERT_TRUE(writer.endDictionary());
    EXPECT_EQ(firstDifference(pieces, expected), "");
    EXPECT_GT(sinkCalls, 10);  // handed over while written, not at the end in one piece

    PropertyList::XmlWriter empty([&](const char* data, qsizetype size) {
        pieces = QByteArray(data, size);
        return true;
    });
    empty.beginDictionary();
    empty.entry(QStringLiteral("skipped"), QDateTime());
    ASSERT_TRUE(empty.endDictionary());
    EXPECT_EQ(firstDifference(pieces, libraryXml(QVariantMap())), "");

    int callsAfterFailure = 0;
    bool failed = false;
    PropertyList::XmlWriter failing([&](const char*, qsizetype) {
        if (failed) ++callsAfterFailure;
        failed = true;
        return false;
    });
    failing.beginDictionary();
    for (auto it = store.cbegin(); it != store.cend(); ++it) failing.entry(it.key(), it.value());
    EXPECT_FALSE(failing.endDictionary());
    EXPECT_TRUE(failed);
    EXPECT_EQ(callsAfterFailure, 0);
}

}  // namespace
