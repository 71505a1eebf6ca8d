/*
 * Exercises JsonNode::parse and the getters of the nodes it returns. A text becomes one document
 * node, lookups by key or through elements() and members() give further nodes, and text(),
 * integer() and truth() turn a node into a plain value. In these cases bad JSON, absent keys and
 * values of the wrong kind come out as empty text, 0 or false instead of an exception. Only
 * exists() tells a missing node from one that is present but has no usable value.
 */
#include "Quorrin/builder/JsonReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(JsonReader, TextsThatAreNotJsonGiveAMissingDocument) {
    // The byte strings cover invalid UTF-8: \xff can start no sequence, and \xc3 needs a
    // continuation byte that \x28 is not. The last text needs its explicit length of 8, because
    // construction from the pointer alone would stop at the embedded NUL and test only the five
    // characters before it.
    const std::vector<std::string> texts = {"",
                                            "   ",
                                            "{",
                                            "[1,]",
                                            "{\"a\": 1} trailing",
                                            "{'a': 1}",
                                            "nul",
                                            "01",
                                            "\"\xff\"",
                                            "\"\xc3\x28\"",
                                            "{\"a\": 1, }",
                                            "// comment\n{}",
                                            "NaN",
                                            "{\"a\" 1}",
                                            "[",
                                            std::string("{\"a\":\0}", 8)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const JsonNode document = JsonNode::parse(text);
        EXPECT_FALSE(document.exists());
        EXPECT_EQ(document.text(), "");
        EXPECT_EQ(document.memberCount(), 0u);
    }
}

// The top level need not be an object or a list. The null row matters most: it exists although
// each getter gives its default, whereas a failed parse does not exist. The list row gives the
// text "a" because a list of texts is joined.
TEST(JsonReader, BareValuesAreDocumentsOfTheirOwn) {
    const struct {
        std::string text;
        std::string asText;
        std::int64_t asInteger;
        bool asTruth;
    } cases[] = {
        {"3", "3", 3, true},    {"true", "", 0, true},          {"\"x\"", "x", 0, false},
        {"null", "", 0, false}, {" [ \"a\" ] ", "a", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonNode document = JsonNode::parse(c.text);
        ASSERT_TRUE(document.exists());
        EXPECT_EQ(document.text(), c.asText);
        EXPECT_EQ(document.integer(), c.asInteger);
        EXPECT_EQ(document.truth(), c.asTruth);
    }
}

TEST(JsonReader, MissingNodesAnswerEveryGetterWithItsDefault) {
    const JsonNode document = JsonNode::parse(R"({"a": {"b": 1}, "list": [1, 2], "nothing": null})");
    // Lookups can be chained without checks in between, since a lookup on a missing node or on a
    // number gives another missing node. A list is not indexed by key either, so "0" finds nothing
    // in [1, 2].
    const std::vector<std::pair<std::string, JsonNode>> missing = {
        {"default-made", JsonNode()},
        {"absent key", document["x"]},
        {"member of a missing node", document["x"]["y"]["z"]},
        {"member of a number", document["a"]["b"]["c"]},
        {"member of a list", document["list"]["0"]},
    };
    for (const auto& [label, node] : missing) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(node.exists());
        EXPECT_EQ(node.text(), "");
        EXPECT_EQ(node.integer(), 0);
        EXPECT_FALSE(node.truth());
        EXPECT_TRUE(node.elements().empty());
        EXPECT_TRUE(node.members().empty());
        EXPECT_EQ(node.value(), nullptr);
    }
    // A member that holds null is there: it is only of no usable kind.
    EXPECT_TRUE(document["nothing"].exists());
    EXPECT_EQ(document["nothing"].integer(), 0);
}

// A text counts only if all of it is an optional sign and ASCII digits, so "1000-2000" gives 0 and
// not 1000. A number with a fraction part counts if its value is whole: 443.0 gives 443, 1.5 gives
// 0. Out-of-range values give 0 and are not clamped.
TEST(JsonReader, IntegersAreReadFromNumbersAndFromTextsHoldingWholeDecimals) {
    const struct {
        std::string json;
        std::int64_t expected;
    } cases[] = {
        {"443", 443},
        {"-7", -7},
        {"\"10809\"", 10809},
        {"\"+5\"", 5},
        {"\"-12\"", -12},
        {"\"007\"", 7},
        {"\"9223372036854775807\"", std::numeric_limits<std::int64_t>::max()},
        {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"443.0", 443},
        {"-2.0", -2},
        // Not whole decimals, or out of range: 0.
        {"\"9223372036854775808\"", 0},
        {"18446744073709551615", 0},
        {"1.5", 0},
        {"1e300", 0},
        {"\" 8\"", 0},
        {"\"8 \"", 0},
        {"\"\"", 0},
        {"\"-\"", 0},
        {"\"+\"", 0},
        {"\"1e3\"", 0},
        {"\"0x10\"", 0},
        {"\"1000-2000\"", 0},
        {"\"\xd9\xa1\xd9\xa2\"", 0},  // Arabic-Indic digits
        {"true", 0},
        {"null", 0},
        {"[443]", 0},
        {"{\"port\": 1}", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const JsonNode document = JsonNode::parse("{\"v\": " + c.json + "}");
        // Many rows expect 0, which a failed parse would give as well. This check keeps a
        // malformed row from passing for the wrong reason.
        ASSERT_TRUE(document.exists());
        EXPECT_EQ(document["v"].integer(), c.expected);
    }
}

// List entries are joined by a comma without a space. One entry that is not a text empties the
// whole result, so ["a", 1] gives "" and not "a".
TEST(JsonReader, TextsJoinListsOfTextsAndWriteNumbersInDecimal) {
    const struct {
        std::string json;
        std::string expected;
    } cases[] = {
        {"\"abc\"", "abc"},     {"\"\"", ""}, {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
        {"443", "443"},         {"-1", "-1"}, {"[\"h2\", \"http/1.1\"]", "h2,http/1.1"},
        {"[\"only\"]", "only"}, {"[]", ""},   {"[\"a\", 1]", ""},
        {"{\"a\": \"b\"}", ""}, {"true", ""}, {"null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonNode::parse("{\"v\": " + c.json + "}")["v"].text(), c.expected);
    }
}

// Any number but zero is true, including -3. Texts are not interpreted, so "true" in quotes is
// false.
TEST(JsonReader, TruthComesFromBooleansAndNumbers) {
    const struct {
        std::string json;
        bool expected;
    } cases[] = {
        {"true", true}, {"false", false},    {"1", true},       {"0", false},    {"-3", true},
        {"0.0", false}, {"\"true\"", false}, {"[true]", false}, {"null", false}, {"{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonNode::parse("{\"v\": " + c.json + "}")["v"].truth(), c.expected);
    }
}

TEST(JsonReader, ElementsAndMembersKeepTheirValuesAndOutliveTheDocumentHandle) {
    std::vector<JsonNode> elements;
    std::vector<std::pair<std::string, JsonNode>> members;
    {
        const JsonNode document =
            JsonNode::parse(R"({"list": ["a", {"port": "1080"}, 3], "object": {"x": 1, "y": [true]}})");
        // These copies go to vectors declared outside the block, so they are still in use after
        // document has been destroyed.
        elements = document["list"].elements();
        members = document["object"].members();
        EXPECT_EQ(document["list"].elementCount(), 3u);
        EXPECT_EQ(document["object"].memberCount(), 2u);
        EXPECT_EQ(document["list"].memberCount(), 0u);
        EXPECT_EQ(document["object"].elementCount(), 0u);
        EXPECT_TRUE(document["list"].members().empty());
        EXPECT_TRUE(document["object"].elements().empty());
    }
    // The document handle is gone; the nodes still hold it.
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].text(), "a");
    EXPECT_EQ(elements[1]["port"].integer(), 1080);
    EXPECT_EQ(elements[2].integer(), 3);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "x");
    EXPECT_EQ(members[0].second.integer(), 1);
    EXPECT_EQ(members[1].first, "y");
    // at() throws if the list is empty, where operator[] would be undefined behaviour.
    EXPECT_TRUE(members[1].second.elements().at(0).truth());
}

// Parsing from a QString must give the same UTF-8 bytes that text() returns, because fromStdString
// decodes them as UTF-8 for the comparison.
TEST(JsonReader, QStringInputIsReadAsUtf8) {
    const JsonNode document = JsonNode::parse(QStringLiteral(u"{\"remark\": \"日本 ✓\"}"));
    EXPECT_EQ(QString::fromStdString(document["remark"].text()), QStringLiteral(u"日本 ✓"));
}

}  // namespace
