// Property lists from files that anyone could have written: the reader refuses those the
// parsing library cannot take safely (too deep, too many values), before it parses them.
#include "platform/PropertyList.h"
#include "support/CraftedPlists.h"

#include <gtest/gtest.h>

#include <QVariantList>

namespace {

using testsupport::binaryPlistOfArrays;
using testsupport::nestedArraysPlist;

QVariant nestedLists(int depth) {
    QVariant v = QVariantList();
    for (int i = 1; i < depth; ++i) v = QVariantList{v};
    return v;
}

// `levels` arrays, each holding the next one twice: 2^levels values once expanded.
QByteArray doublingPlist(int levels) {
    std::vector<std::vector<quint64>> objects(static_cast<size_t>(levels) + 1);
    for (int i = 0; i < levels; ++i) objects[static_cast<size_t>(i)] = {quint64(i + 1), quint64(i + 1)};
    return binaryPlistOfArrays(objects);
}

QByteArray xmlOfNestedArrays(int depth) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) xml += "<array>";
    for (int i = 0; i < depth; ++i) xml += "</array>";
    return xml + "</plist>\n";
}

TEST(PropertyListTest, ReadsWhatStaysWithinTheBounds) {
    QVariantList many;
    for (int i = 0; i < 30000; ++i) many << QString::number(i);
    struct Case {
        const char* name;
        QByteArray bytes;
        QVariant expected;
    };
    const std::vector<Case> cases = {
        {"64 levels, binary", nestedArraysPlist(64), nestedLists(64)},
        {"64 levels, XML as written", PropertyList::toXml(nestedLists(64)), nestedLists(64)},
        {"64 levels, XML by hand", xmlOfNestedArrays(64), nestedLists(64)},
        {"30 000 texts", PropertyList::toBinary(QVariantList{QVariant(many)}), QVariantList{QVariant(many)}},
        {"one value referred to three times", binaryPlistOfArrays({{1, 1, 1}, {}}),
         QVariantList{QVariantList(), QVariantList(), QVariantList()}},
        {"XML with a comment, a document type and CDATA",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//x//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
         "<plist version=\"1.0\"><!-- <array><array> --><dict><key>a</key><string><![CDATA[<<b>]]></string>"
         "<key>c&gt;</key><true/></dict></plist>",
         QVariantMap{{QStringLiteral("a"), QStringLiteral("<<b>")}, {QStringLiteral("c>"), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(PropertyList::withinBounds(c.bytes));
        const std::optional<QVariant> parsed = PropertyList::parse(c.bytes);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(PropertyListTest, RefusesWhatTheParserCannotTakeSafely) {
    const QByteArray deep = nestedArraysPlist(100000);
    ASSERT_GT(deep.size(), 650 * 1024);
    QByteArray truncated = nestedArraysPlist(3);
    truncated.chop(1);
    QByteArray offsetOutside = nestedArraysPlist(3);
    offsetOutside[8 + 2 + 2 + 1] = char(0x7f);  // the root's offset, past the objects
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"700 KB of nested arrays", deep},
        {"65 levels, binary", nestedArraysPlist(65)},
        {"65 levels, XML", xmlOfNestedArrays(65)},
        {"100 000 levels, XML", xmlOfNestedArrays(100000)},
        {"an array that holds itself", binaryPlistOfArrays({{0}})},
        {"a cycle through two arrays", binaryPlistOfArrays({{1}, {0}})},
        {"2^21 values from 22 objects", doublingPlist(21)},
        {"a reference past the last object", binaryPlistOfArrays({{5}})},
        {"truncated trailer", truncated},
        {"an object outside the object area", offsetOutside},
        {"an unterminated XML tag", "<plist><array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PropertyList::withinBounds(c.bytes));
        EXPECT_FALSE(PropertyList::parse(c.bytes).has_value());
    }
}

// Texts holding a NUL character, which the library reads but cannot hand back (it aborts
// when asked for one): the document is refused, whichever way it reaches the library.
TEST(PropertyListTest, RefusesTextsHoldingANulInsteadOfStopping) {
    const QByteArray nul(1, '\0');
    // UTF-16 texts, as the library writes any text beyond ASCII: "中" and a letter to spoil.
    const auto utf16WithNul = [](const QVariantMap& map) {
        QByteArray bytes = PropertyList::toBinary(map);
        const QByteArray spoilt = QByteArray("\x4E\x2D\x00\x5A", 4);
        const qsizetype at = bytes.indexOf(spoilt);
        if (at >= 0) bytes[at + 3] = '\0';
        return bytes;
    };
    const QString chineseZ = QString::fromUtf8("\xE4\xB8\xADZ");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"XML with CR LF line ends and a NUL in a text",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n<dict>\r\n\t<key>a</key>\r\n"
         "\t<string>a" +
             nul + "b</string>\r\n</dict>\r\n</plist>\r\n"},
        {"XML with a NUL in CDATA",
         "<plist version=\"1.0\"><array><string><![CDATA[a" + nul + "b]]></string></array></plist>"},
        {"XML with a NUL in a text after a comment",
         "<plist version=\"1.0\"><array><!-- c --><string>a" + nul + "b</string></array></plist>"},
        {"binary, U+0000 in a text", utf16WithNul({{QStringLiteral("Remark"), chineseZ}})},
        {"binary, U+0000 in a key", utf16WithNul({{chineseZ, QStringLiteral("v")}})},
        {"binary, U+0000 in a text of a nested array",
         utf16WithNul({{QStringLiteral("list"), QVariantList{QStringLiteral("x"), chineseZ}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.startsWith("bplist")) {
            ASSERT_FALSE(c.bytes.contains(QByteArray("\x4E\x2D\x00\x5A", 4)));
            EXPECT_FALSE(PropertyList::withinBounds(c.bytes));
        }
        EXPECT_FALSE(PropertyList::parse(c.bytes).has_value());
    }
}

// A NUL where the library cuts the value short: a key (which then stands for another entry),
// an ASCII text of a binary list, base64 data, or anywhere else in an XML document, where
// XML allows none. The library would hand back the shorter value without a word; the
// document is refused instead. Data keeps its NULs: they are bytes like any other there.
TEST(PropertyListTest, RefusesANulWhereTheLibraryWouldCutTheValue) {
    const QByteArray nul(1, '\0');
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const QByteArray tail = "</dict>\n</plist>\n";
    // The binary list of `map` with `from` replaced by `to`, a text of the same length.
    const auto binaryWith = [](const QVariantMap& map, const QByteArray& from, const QByteArray& to) {
        QByteArray bytes = PropertyList::toBinary(map);
        const qsizetype at = bytes.indexOf(from);
        return at < 0 ? QByteArray() : bytes.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"XML, a key cut to another entry's",
         head + "\t<key>runMode</key>\n\t<string>pac</string>\n\t<key>run" + nul +
             "Mode</key>\n\t<string>global</string>\n" + tail},
        {"XML, a key cut to nothing", head + "\t<key>" + nul + "a</key>\n\t<string>pac</string>\n" + tail},
        {"XML, data starting with a NUL", head + "\t<key>a</key>\n\t<data>\n\t" + nul + "AAAA\n\t</data>\n" + tail},
        {"XML, a NUL inside data", head + "\t<key>a</key>\n\t<data>\n\tAAAA" + nul + "AAAA\n\t</data>\n" + tail},
        {"XML, a NUL inside an integer", head + "\t<key>a</key>\n\t<integer>1" + nul + "2</integer>\n" + tail},
        {"XML, a NUL after the root", head + "\t<key>a</key>\n\t<string>pac</string>\n</dict>\n" + nul + "</plist>\n"},
        {"XML with a comment, a key with a NUL",
         "<plist version=\"1.0\"><!-- c --><dict><key>a</key><string>1</string><key>a" + nul +
             "b</key><string>2</string></dict></plist>"},
        {"binary, an ASCII text", binaryWith({{QStringLiteral("a"), QStringLiteral("pXac")}}, "pXac", "p" + nul + "ac")},
        {"binary, an ASCII text that is one NUL", binaryWith({{QStringLiteral("a"), QStringLiteral("X")}}, "X", nul)},
        {"binary, an ASCII key cut to another entry's",
         binaryWith({{QStringLiteral("runMode"), QStringLiteral("pac")}, {QStringLiteral("runXMode"), QStringLiteral("global")}},
                    "runXMode", "run" + nul + "Mode")},
        {"binary, an ASCII text in a nested array",
         binaryWith({{QStringLiteral("list"), QVariantList{QStringLiteral("x"), QStringLiteral("pXac")}}}, "pXac",
                    "p" + nul + "ac")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.bytes.contains(nul));
        EXPECT_FALSE(PropertyList::parse(c.bytes).has_value());
    }

    // NULs within data, which the formats keep, still read.
    const QByteArray zeros(4, '\0');
    EXPECT_EQ(PropertyList::parse(PropertyList::toBinary(QVariantMap{{QStringLiteral("a"), zeros}})),
              QVariant(QVariantMap{{QStringLiteral("a"), zeros}}));
    EXPECT_EQ(PropertyList::parse(head + "\t<key>a</key>\n\t<data>\n\tAAAAAA==\n\t</data>\n" + tail),
              QVariant(QVariantMap{{QStringLiteral("a"), zeros}}));
}

}  // namespace
