// The direct readers of property lists against documents written by hand and by the
// parsing library: what they read, what they leave to the library, and damaged input.
#include "platform/PropertyList.h"
#include "platform/PropertyListReaders.h"
#include "support/LibraryPlist.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <thread>

namespace {

using ReadOutcome = PropertyListReaders::Outcome;
using testsupport::libraryRead;
using testsupport::sameValue;

// Wraps a body in the declaration, document type and plist element, so that a case differs from
// the next only in its body. The pieces are joined as QByteArrays, which carry their length, so a
// NUL inside `body` survives.
QByteArray document(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// Base64 in lines of 68 with a tab before each, the layout of the files we write.
QByteArray dataLines(const QByteArray& bytes, const QByteArray& indent) {
    const QByteArray text = bytes.toBase64();
    QByteArray out;
    // toBase64 gives one unbroken line, and mid() stops at the end of the text, so the last line
    // may be shorter. 68 characters hold 51 bytes: a value of 4000 bytes becomes 5336 characters,
    // 78 full lines and one of 32. Empty input gives no line at all.
    for (qsizetype i = 0; i < text.size(); i += 68) out += indent + text.mid(i, 68) + "\n";
    return out;
}

// Each body is read twice, by the direct reader and by the library, and both results are held
// against the same expected value. An expectation that fits only one of the two readers therefore
// fails.
TEST(PropertyListReadersTest, ReadsTheUsualXmlShapesDirectly) {
    struct Case {
        const char* name;
        QByteArray body;
        // The number types are part of the expectation: integers up to 9223372036854775807 are
        // written as qint64, larger ones as quint64. So 9223372036854775808 is given as quint64(1)
        // << 63.
        QVariant expected;
    };
    // The data cases cover the three base64 endings: "aGV5" is three bytes without padding, "aGk="
    // two bytes, "aA==" one. "aGVs" and "bG8=" stand on separate lines with tabs between and must
    // join to "hello". In the nesting case the key "same" occurs twice and the later value wins.
    const std::vector<Case> cases = {
        {"texts with entities and character references",
         "<dict><key>a&amp;b</key><string>&lt;x&gt; &quot;q&quot; &apos;s&apos; "
         "&#233;&#x4E2D;&#x1F600;</string></dict>",
         QVariantMap{{QStringLiteral("a&b"), QString::fromUtf8("<x> \"q\" 's' \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80")}}},
        {"UTF-8 text and white space kept inside a text",
         "<dict><key> k </key><string>\xE4\xB8\xAD\n\tx </string></dict>",
         QVariantMap{{QStringLiteral(" k "), QString::fromUtf8("\xE4\xB8\xAD\n\tx ")}}},
        {"empty elements",
         "<dict><key></key><string/><key>d</key><data/><key>e</key><dict/><key>f</key><array/></dict>",
         QVariantMap{{QString(), QString()},
                     {QStringLiteral("d"), QByteArray()},
                     {QStringLiteral("e"), QVariantMap()},
                     {QStringLiteral("f"), QVariantList()}}},
        {"numbers and booleans",
         "<array><integer>-42</integer><integer>10809</integer><integer>0</integer><integer>+7</integer>"
         "<integer>9223372036854775807</integer><integer>-9223372036854775808</integer>"
         "<integer>9223372036854775808</integer><integer>18446744073709551615</integer>"
         "<real>2.5</real><real> -1e3 </real><true/><false/></array>",
         QVariantList{qint64(-42), qint64(10809), qint64(0), qint64(7), std::numeric_limits<qint64>::max(),
                      std::numeric_limits<qint64>::min(), quint64(1) << 63, std::numeric_limits<quint64>::max(), 2.5,
                      -1000.0, true, false}},
        {"data in lines, with each kind of padding",
         "<array><data>\n\taGVs\n\tbG8=\n\t</data><data>aGk=</data><data>aA==</data><data>aGV5</data></array>",
         QVariantList{QByteArray("hello"), QByteArray("hi"), QByteArray("h"), QByteArray("hey")}},
        {"nesting",
         "<dict><key>list</key><array><string>a</string><dict><key>n</key><integer>1</integer></dict></array>"
         "<key>same</key><string>first</string><key>same</key><string>last</string></dict>",
         QVariantMap{
             {QStringLiteral("list"), QVariantList{QStringLiteral("a"), QVariantMap{{QStringLiteral("n"), qint64(1)}}}},
             {QStringLiteral("same"), QStringLiteral("last")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PropertyListReaders::Result direct = PropertyListReaders::readXml(document(c.body));
        // The outcome must be `read`: answering `unsupported` would be correct behaviour for other
        // shapes, but here it would mean that the direct path was not taken. ASSERT leaves the
        // whole test, so the cases after a failing one do not run.
        ASSERT_EQ(direct.outcome, ReadOutcome::read);
        EXPECT_TRUE(sameValue(direct.value, c.expected));
        // The library reads the same document the same.
        const std::optional<QVariant> library = libraryRead(document(c.body));
        // Must stay an ASSERT, because the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(library.has_value());
        EXPECT_TRUE(sameValue(*library, c.expected));
    }
}

// Checks the division of work: what the direct reader answers for a shape, and what
// PropertyList::parse makes of the same bytes in the end. `unsupported` is not a verdict on the
// document, since several of these cases still parse to a value.
TEST(PropertyListReadersTest, LeavesOtherShapesToTheLibraryWhichStillReadsThem) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QVariant expected;  // invalid: not a property list at all
        // What the direct reader answers: a NUL is damage, which it says itself.
        ReadOutcome outcome = ReadOutcome::unsupported;
    };
    // The bodies with a NUL give their length, 34 and 35 bytes, because a QByteArray made from a
    // plain literal ends at the first NUL. A change to such a text needs its length counted again.
    // Octal 010 is 8 and -042 is -34, so reading them as decimal would give other values than the
    // library does.
    const std::vector<Case> cases = {
        {"a comment", document("<dict><!-- c --><key>a</key><true/></dict>"), QVariantMap{{QStringLiteral("a"), true}}},
        {"CDATA", document("<array><string><![CDATA[<b>]]></string></array>"), QVariantList{QStringLiteral("<b>")}},
        {"a date, which is dropped", document("<dict><key>d</key><date>2020-01-01T00:00:00Z</date></dict>"),
         QVariantMap()},
        {"lines ending in CR LF", document("<dict>\r\n<key>a</key>\r\n<string>x\r\ny</string></dict>"),
         QVariantMap{{QStringLiteral("a"), QStringLiteral("x\r\ny")}}},
        {"an unknown entity", document("<array><string>&nbsp;</string></array>"), QVariant()},
        {"broken base64", document("<array><data>a*b=</data></array>"), QVariantList{QByteArray()}},
        {"a text that does not end", document("<array><string>abc</array>"), QVariant()},
        {"no plist element", "<dict><key>a</key><true/></dict>", QVariantMap{{QStringLiteral("a"), true}}},
        {"an empty key element, which the library refuses", document("<dict><key/><true/></dict>"), QVariant()},
        // The library reads integers C's way.
        {"a leading zero: octal", document("<array><integer>010</integer><integer>-042</integer></array>"),
         QVariantList{qint64(8), qint64(-34)}},
        {"hexadecimal", document("<array><integer>0x10</integer></array>"), QVariantList{qint64(16)}},
        {"white space around an integer", document("<array><integer> 10809 </integer></array>"),
         QVariantList{qint64(10809)}},
        {"a key holding a NUL, which the library would cut", document(QByteArray("<dict><key>a\0b</key><true/></dict>", 34)),
         QVariant(), ReadOutcome::refused},
        {"a text holding a NUL", document(QByteArray("<array><string>a\0b</string></array>", 35)), QVariant(),
         ReadOutcome::refused},
        {"a declaration whose quote does not end",
         "<?xml version=\"1.0\" encoding=\"UTF-8?>\n<plist version=\"1.0\"><array/></plist>\n", QVariant()},
        {"a document type whose quote does not end",
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN>\n<plist version=\"1.0\"><array/></plist>\n",
         QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyListReaders::readXml(c.bytes).outcome, c.outcome);
        const std::optional<QVariant> parsed = PropertyList::parse(c.bytes);
        // An empty map is still a valid QVariant, so the date case must parse, to a dictionary
        // without the entry. Only a default QVariant() asks for a refusal.
        if (c.expected.isValid()) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_TRUE(sameValue(*parsed, c.expected));
        } else {
            EXPECT_FALSE(parsed.has_value());
        }
        // Compares only whether both accept the document, not the values, so that parse neither
        // takes what the library read turns down nor the reverse.
        EXPECT_EQ(libraryRead(c.bytes).has_value(), parsed.has_value());
    }
}

// Expects `refused`, not `unsupported`: beyond the bounds the direct reader gives the final answer
// and does not pass the document on.
TEST(PropertyListReadersTest, RefusesXmlBeyondTheBoundsItself) {
    QByteArray deep;
    for (int i = 0; i < PropertyList::kMaxDepth; ++i) deep += "<array>";
    for (int i = 0; i < PropertyList::kMaxDepth; ++i) deep += "</array>";
    // 64 levels of values are the most a document may have; one more is refused.
    EXPECT_EQ(PropertyListReaders::readXml(document(deep)).outcome, ReadOutcome::read);
    // One more array around `deep` makes kMaxDepth + 1 levels, the smallest step past the limit.
    EXPECT_EQ(PropertyListReaders::readXml(document("<array>" + deep + "</array>")).outcome, ReadOutcome::refused);
    QByteArray many = "<array>";
    // kMaxObjects items are too many already, since the array that holds them is a value as well.
    for (qint64 i = 0; i < PropertyList::kMaxObjects; ++i) many += "<true/>";
    EXPECT_EQ(PropertyListReaders::readXml(document(many + "</array>")).outcome, ReadOutcome::refused);
}

// A large store is read in parts on several threads, cut before its top-level keys; a
// nested dictionary laid out like the top level must not be cut into.
TEST(PropertyListReadersTest, ReadsALargeStoreInPartsAsOneDocument) {
    // hardware_concurrency may return 0 when the number is not known; that skips the test too, as
    // the check for more than one part needs a second processor.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: read in one piece";
    for (const bool trap : {false, true}) {
        SCOPED_TRACE(trap ? "a nested dictionary across the cuts" : "top-level entries only");
        QVariantMap expected;
        QByteArray body = "<dict>\n";
        // Key and data lines get the same indent, so a caller that passes one tab for nested
        // entries makes them look exactly like top-level ones.
        const auto entry = [](const QString& key, const QByteArray& value, const QByteArray& indent) {
            return indent + "<key>" + key.toUtf8() + "</key>\n" + indent + "<data>\n" + dataLines(value, indent) +
                   indent + "</data>\n";
        };
        for (int i = 0; i < 3000; ++i) {
            const QString key = QStringLiteral("config.%1").arg(i, 5, 10, QLatin1Char('0'));
            // Lengths run from 4000 to 4006 bytes, which varies the base64 padding, and the letter
            // changes from entry to entry. Parts that are lost, swapped or joined wrongly thus
            // change the resulting map.
            const QByteArray value(4000 + i % 7, char('a' + i % 26));
            // By size, the 500 entries before take about 2.8 MB and the nested dictionary about
            // 12.6 MB, in a document of about 29 MB. It therefore reaches past the midpoint, near
            // 14.6 MB. Changing the counts or lengths can move it away from there.
            if (trap && i == 500) {
                // Lines inside it start with one tab, as the top level's do, the whole way
                // through the middle of the document.
                QVariantMap nested;
                body += "\t<key>middle</key>\n\t<dict>\n";
                for (int j = 0; j < 6000; ++j) {
                    const QString inner = QStringLiteral("n%1").arg(j, 5, 10, QLatin1Char('0'));
                    const QByteArray bytes(1500, char('A' + j % 26));
                    nested.insert(inner, bytes);
                    // The single tab is essential: with two, the nested lines could be told from
                    // the top level by their indent and the case would no longer be a trap.
                    body += entry(inner, bytes, "\t");
                }
                body += "\t</dict>\n";
                expected.insert(QStringLiteral("middle"), nested);
            }
            expected.insert(key, value);
            body += entry(key, value, "\t");
        }
        // The last entry is a text rather than data, so the end of the document differs in shape
        // from the entries before it.
        body += "\t<key>zz</key>\n\t<string>end</string>\n</dict>";
        expected.insert(QStringLiteral("zz"), QStringLiteral("end"));
        const QByteArray bytes = document(body);
        // Guards the premise of the test: 12 << 20 is 12582912 bytes, and the document without the
        // trap is about 16.6 MB. Smaller entries would fail here rather than in the check of the
        // parts.
        ASSERT_GT(bytes.size(), 12 << 20);
        const PropertyListReaders::Result read = PropertyListReaders::readXml(bytes);
        ASSERT_EQ(read.outcome, ReadOutcome::read);
        EXPECT_TRUE(read.value == QVariant(expected));
        // Read in parts, side by side; with a cut inside the nested dictionary, in one piece.
        if (trap) {
            EXPECT_EQ(read.parts, 1);
        } else {
            // The right value alone would not show that the document was divided; a reader that
            // always worked in one piece would pass the comparison above.
            EXPECT_GT(read.parts, 1);
        }
    }
}

TEST(PropertyListReadersTest, ReadsArchivesAsTheLibraryWritesThem) {
    // Covers the value kinds of a flat dictionary: a long text, an empty one, one beyond ASCII
    // with a surrogate pair, a negative integer, one wider than 32 bits, and data that starts with
    // a NUL and so needs its explicit length of 3.
    const QVariantMap flat = {
        {QStringLiteral("$class"), QStringLiteral("V2rayItem")},
        {QStringLiteral("Json"), QString(5000, QLatin1Char('j'))},
        {QStringLiteral("Remark"), QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80")},
        {QStringLiteral("Url"), QString()},
        {QStringLiteral("IsValid"), true},
        {QStringLiteral("Off"), false},
        {QStringLiteral("Count"), qint64(-7)},
        {QStringLiteral("Big"), qint64(1) << 40},
        {QStringLiteral("Ratio"), 0.25},
        {QStringLiteral("Bytes"), QByteArray("\x00\x01\xFF", 3)},
    };
    const PropertyListReaders::Result read =
        PropertyListReaders::readFlatBinaryDictionary(PropertyList::toBinary(flat));
    ASSERT_EQ(read.outcome, ReadOutcome::read);
    EXPECT_EQ(read.value, QVariant(flat));

    // A nested container is the library's.
    const QVariantMap nested = {{QStringLiteral("list"), QVariantList{qint64(1)}}};
    EXPECT_EQ(PropertyListReaders::readFlatBinaryDictionary(PropertyList::toBinary(nested)).outcome,
              ReadOutcome::unsupported);
    // The same bytes still parse in full, so `unsupported` above costs the caller nothing but the
    // direct path.
    EXPECT_EQ(PropertyList::parse(PropertyList::toBinary(nested)), QVariant(nested));
}

// Every cut of an archive, and every byte of it spoilt, is read safely (the memory checks
// of the test build see any read outside the bytes), and what is read is what the library
// reads: a marker spoilt into an empty UTF-16 text (0x60) is refused by the library.
TEST(PropertyListReadersTest, DamagedArchivesAreReadSafely) {
    // Small enough to try at every byte, yet with a text of 300 characters, whose length does not
    // fit in one byte, and one beyond ASCII.
    const QByteArray archive =
        PropertyList::toBinary(QVariantMap{{QStringLiteral("Name"), QStringLiteral("config.X")},
                                           {QStringLiteral("Json"), QString(300, QLatin1Char('j'))},
                                           {QStringLiteral("Remark"), QString::fromUtf8("\xE4\xB8\xAD")},
                                           {QStringLiteral("IsValid"), true}});
    // Starts with the empty input and stops one byte short of the whole archive. The trailer ends
    // a binary list, so each cut damages it; either `refused` or `unsupported` will do.
    for (qsizetype size = 0; size < archive.size(); ++size) {
        const PropertyListReaders::Result read = PropertyListReaders::readFlatBinaryDictionary(archive.left(size));
        EXPECT_NE(read.outcome, ReadOutcome::read) << size;
    }
    int read = 0;
    for (qsizetype at = 0; at < archive.size(); ++at) {
        for (const char spoilt : {'\x00', '\x0F', '\x50', '\x60', '\x7F', '\xFF'}) {
            // The cast to unsigned char comes first because char may be signed, and 0xFF would
            // then be reported as -1 instead of 255.
            SCOPED_TRACE(testing::Message() << "byte " << at << " as " << int(static_cast<unsigned char>(spoilt)));
            // A fresh copy for each try, so that one byte at most differs from the archive and
            // damage does not add up.
            QByteArray bytes = archive;
            bytes[at] = spoilt;
            const PropertyListReaders::Result direct = PropertyListReaders::readFlatBinaryDictionary(bytes);
            // Turning down a spoilt archive is always acceptable. Only a successful read has to be
            // justified, by the library accepting the same bytes with the same value.
            if (direct.outcome != ReadOutcome::read) continue;
            ++read;
            const std::optional<QVariant> library = libraryRead(bytes);
            ASSERT_TRUE(library.has_value());
            EXPECT_TRUE(sameValue(direct.value, *library));
        }
    }
    // Without this count the test would also pass if the reader turned down every spoilt archive
    // and the comparison never ran.
    EXPECT_GT(read, 0);  // spoilt texts and flags still read, as the library reads them
}

}  // namespace
