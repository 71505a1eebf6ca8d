/*
 * Parses a JSON text once into a constant document and hands out nodes that point into it. A
 * successful parse ends in fromValue, which gives the document its shared owner; operator[],
 * elements and members then make child nodes that share that ownership. The getters look at the
 * stored type before converting, so a value of the wrong type ends in an empty answer instead of a
 * type exception from the library.
 */
#include "Quorrin/builder/JsonReader.h"

#include "Quorrin/model/DecimalText.h"

#include <cmath>
#include <limits>

JsonNode JsonNode::parse(std::string_view utf8) {
    // The null argument stands for the parser callback, which is not needed here. With exceptions
    // off, bad input comes back as a discarded value, which the next line turns into a missing
    // node. The text "null" is valid JSON and gives a node that exists.
    nlohmann::json document = nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return JsonNode();
    return fromValue(std::move(document));
}

JsonNode JsonNode::parse(const QByteArray& utf8) {
    return parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

JsonNode JsonNode::fromValue(nlohmann::json value) {
    return JsonNode(std::make_shared<const nlohmann::json>(std::move(value)));
}

JsonNode JsonNode::operator[](std::string_view key) const {
    if (!value_ || !value_->is_object()) return JsonNode();
    const auto found = value_->find(key);
    if (found == value_->end()) return JsonNode();
    // The new pointer addresses the member but shares the count of the whole document, so nothing
    // is copied. The address stays good because the document is const and its containers never
    // move their elements.
    return JsonNode(std::shared_ptr<const nlohmann::json>(value_, &*found));
}

std::string JsonNode::text() const {
    if (!value_) return {};
    const nlohmann::json& v = *value_;
    switch (v.type()) {
        case nlohmann::json::value_t::string:
            return v.get_ref<const std::string&>();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            // The number keeps its kind: 443 gives "443", while 443.0 gives "443.0".
            return v.dump();
        case nlohmann::json::value_t::array: {
            std::string joined;
            bool first = true;
            for (const nlohmann::json& element : v) {
                // One element of another type empties the whole answer: ["h2", 1] gives "", not
                // "h2".
                if (!element.is_string()) return {};
                if (!first) joined += ',';
                joined += element.get_ref<const std::string&>();
                first = false;
            }
            return joined;
        }
        default:
            return {};
    }
}

std::int64_t JsonNode::integer() const {
    if (!value_) return 0;
    const nlohmann::json& v = *value_;
    switch (v.type()) {
        case nlohmann::json::value_t::number_integer:
            return v.get<std::int64_t>();
        // The parser stores integers without a minus sign as unsigned, so an ordinary port such as
        // 443 arrives here. A value above 2^63 - 1 would turn negative in the cast and gives 0
        // instead.
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? static_cast<std::int64_t>(u)
                       : 0;
        }
        case nlohmann::json::value_t::number_float: {
            const double d = v.get<double>();
            // 2^63 is exactly representable; every whole double below it fits.
            constexpr double limit = 9223372036854775808.0;
            // 443.0 gives 443 and 443.5 gives 0. The upper bound is exclusive because 2^63 itself
            // does not fit, and casting a double that is out of range is undefined.
            if (std::isfinite(d) && d == std::trunc(d) && d >= -limit && d < limit) return static_cast<std::int64_t>(d);
            return 0;
        }
        case nlohmann::json::value_t::string:
            return parseDecimalInt64(QString::fromStdString(v.get_ref<const std::string&>())).value_or(0);
        default:
            return 0;
    }
}

bool JsonNode::truth() const {
    if (!value_) return false;
    const nlohmann::json& v = *value_;
    switch (v.type()) {
        case nlohmann::json::value_t::boolean:
            return v.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float:
            return v.get<double>() != 0.0;
        default:
            return false;
    }
}

std::vector<JsonNode> JsonNode::elements() const {
    std::vector<JsonNode> result;
    if (!value_ || !value_->is_array()) return result;
    result.reserve(value_->size());
    for (const nlohmann::json& element : *value_) {
        result.push_back(JsonNode(std::shared_ptr<const nlohmann::json>(value_, &element)));
    }
    return result;
}

std::size_t JsonNode::elementCount() const { return value_ && value_->is_array() ? value_->size() : 0; }

std::vector<std::pair<std::string, JsonNode>> JsonNode::members() const {
    std::vector<std::pair<std::string, JsonNode>> result;
    if (!value_ || !value_->is_object()) return result;
    result.reserve(value_->size());
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        result.emplace_back(it.key(), JsonNode(std::shared_ptr<const nlohmann::json>(value_, &it.value())));
    }
    return result;
}

std::size_t JsonNode::memberCount() const { return value_ && value_->is_object() ? value_->size() : 0; }
