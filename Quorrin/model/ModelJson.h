#pragma once

#include "Quorrin/model/ModelEnum.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// Helpers shared by the writers of the core configuration types. Objects are built with
// ordered_json so the keys come out in the order they are put, which keeps every written
// text deterministic.
namespace modeljson {

using Json = nlohmann::ordered_json;

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// One model value as JSON: nested types by their own toJson(), enumerations as their text,
// lists element by element (an empty list stays an empty array), plain values as they are.
template <typename T>
Json value(const T& v) {
    if constexpr (requires { v.toJson(); }) {
        return v.toJson();
    } else if constexpr (std::is_enum_v<T>) {
        return Json(std::string(enumText(v)));
    } else if constexpr (IsVector<T>::value) {
        Json array = Json::array();
        for (const auto& element : v) array.push_back(value(element));
        return array;
    } else {
        return Json(v);
    }
}

// Puts the key only when the field holds a value; an absent field leaves no key (and no null).
template <typename T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& field) {
    if (field) object[key] = value(*field);
}

// The "settings" of an inbound or outbound: the protocol's settings object, or null when the
// field holds none (the core then uses the protocol's own defaults).
template <typename T>
Json valueOrNull(const std::optional<T>& field) {
    return field ? value(*field) : Json(nullptr);
}

}  // namespace modeljson
