#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// The enumerations of the core configuration travel as texts: each case is written as its
// text and read back only from exactly that text (case-sensitive, no trimming), because the
// core and the stored settings compare them that way.
//
// An enumeration joins by specialising EnumTexts with its texts in case order:
//   template <> struct EnumTexts<Foo> { static constexpr std::array<std::string_view, 2> texts{"a", "b"}; };
template <typename E>
struct EnumTexts;

template <typename E>
constexpr std::string_view enumText(E value) {
    return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

// The case whose text equals `text` exactly, or nothing.
template <typename E>
constexpr std::optional<E> enumFromText(std::string_view text) {
    const auto& texts = EnumTexts<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every case, in declaration order.
template <typename E>
constexpr auto enumCases() {
    std::array<E, EnumTexts<E>::texts.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}
