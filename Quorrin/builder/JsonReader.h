#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The untyped reader of JSON texts that a user or a peer hands us (profiles, imported
// configurations). A node is either a value of a parsed document or missing; every getter
// answers for a missing node too, with the empty text, 0, false, no elements or no members,
// so a reader can walk a document without checking each step.
//
// Nodes share the parsed document; copying one is cheap and keeps the document alive.
class JsonNode {
public:
    // A missing node.
    JsonNode() = default;

    // The document of a JSON text, or a missing node when the bytes are not JSON (bad
    // syntax, invalid UTF-8, trailing garbage, the empty text). Never throws. A bare value
    // ("3", "true", "\"x\"") is a document of its own.
    static JsonNode parse(const QByteArray& utf8);
    static JsonNode parse(std::string_view utf8);
    static JsonNode parse(const QString& text) { return parse(text.toUtf8()); }
    static JsonNode parse(const char* utf8) { return parse(std::string_view(utf8)); }
    static JsonNode parse(const std::string& utf8) { return parse(std::string_view(utf8)); }

    // A document made from a value in memory.
    static JsonNode fromValue(nlohmann::json value);

    bool exists() const { return value_ != nullptr; }

    // The member `key` of an object; missing for a missing key and for a node that is not
    // an object.
    JsonNode operator[](std::string_view key) const;

    // A text: itself. A number: its decimal form. A list whose elements are all texts: the
    // texts joined with "," (how the core also takes a list such as "alpn" as one text).
    // Anything else, and a missing node: "".
    std::string text() const;

    // A whole number within 64 bits: itself (a number written with a fraction counts when
    // its value is whole). A text that holds a whole decimal number (an optional sign and
    // digits only, nothing around them) within 64 bits: that number, because ports are
    // written as texts too. Anything else, and a missing node: 0.
    std::int64_t integer() const;

    // A boolean: itself. A number: whether it differs from 0. Anything else, and a missing
    // node: false.
    bool truth() const;

    // The elements of a list in order; none for anything else.
    std::vector<JsonNode> elements() const;
    std::size_t elementCount() const;

    // The members of an object (in key order); none for anything else.
    std::vector<std::pair<std::string, JsonNode>> members() const;
    std::size_t memberCount() const;

    // The value itself, for callers that need more than the getters; null for a missing node.
    const nlohmann::json* value() const { return value_.get(); }

private:
    explicit JsonNode(std::shared_ptr<const nlohmann::json> value) : value_(std::move(value)) {}

    // Points into the shared document (aliasing pointer), so the document lives as long as
    // any node of it.
    std::shared_ptr<const nlohmann::json> value_;
};
