#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Strict readers of the backend's replies and of our own stored records. A record is read
// whole: every reader answers none when the key is missing or holds another type, and the
// callers apply nothing unless every key read.
namespace backendjson {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline std::optional<QString> text(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get_ref<const std::string&>());
}

// A JSON number with a whole value within 64 bits (3.0 counts, 3.5 does not).
inline std::optional<qint64> whole(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<qint64>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (d != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
        const auto n = static_cast<qint64>(d);
        if (static_cast<double>(n) != d) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

// A stored truth value: JSON true or false only.
inline std::optional<bool> flag(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// A truth value in a reply: true or false, or the numbers 1 and 0.
inline std::optional<bool> replyFlag(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    const std::optional<qint64> n = whole(object, key);
    if (n && (*n == 0 || *n == 1)) return *n == 1;
    return std::nullopt;
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

// Compact text of a record, as stored. Never throws: a text that cannot be written as UTF-8
// is replaced character by character.
inline QString compactText(const OrderedJson& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The stored text under `key` parsed, or none (missing, not a text, not JSON).
std::optional<Json> storedJson(const QString& key);
// Writes the record's compact text under `key`.
void storeJson(const QString& key, const OrderedJson& value);

// Reads every element of a JSON array through `read`: none when `value` is not an array or
// when any element does not read, so a list is taken whole or not at all.
template <typename Read>
auto readEach(const Json& value, Read read)
    -> std::optional<std::vector<typename std::invoke_result_t<Read, const Json&>::value_type>> {
    using Item = typename std::invoke_result_t<Read, const Json&>::value_type;
    if (!value.is_array()) return std::nullopt;
    std::vector<Item> items;
    for (const Json& element : value) {
        std::optional<Item> item = read(element);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

// The records of `items`, each as it is stored.
template <typename Item>
OrderedJson jsonArray(const std::vector<Item>& items) {
    OrderedJson array = OrderedJson::array();
    for (const Item& item : items) array.push_back(item.toJson());
    return array;
}

// Takes the model's stored record into its shared instance, when one is stored and reads
// whole: a missing or broken record leaves what is held.
template <typename Model>
void loadStored() {
    const std::optional<Json> stored = storedJson(Model::storageKey());
    if (!stored) return;
    std::optional<Model> decoded = Model::fromJson(*stored);
    if (decoded) Model::shared() = std::move(*decoded);
}

// Writes the model's shared instance under its storage key.
template <typename Model>
void saveStored() {
    storeJson(Model::storageKey(), Model::shared().toJson());
}

// Logs "error: bad reply " + the endpoint text, for a reply of the wrong shape.
void logBadReply(const QString& endpoint);
// Logs "error: no ret".
void logNoRet();

}  // namespace backendjson
