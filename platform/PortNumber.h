#pragma once

// The one reading of a port written as text, shared by the application, its helper programs
// and the port checker (which uses the standard library only, so this header does too).

#include <cstdint>
#include <optional>
#include <string_view>

// A port is 1 to 65535 written in ASCII decimal digits and nothing else (no sign, no blanks).
// Leading zeros are allowed: the core and the system read the number, not the text.
template <typename Char>
constexpr std::optional<std::uint16_t> parsePort(std::basic_string_view<Char> text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const Char c : text) {
        if (c < Char('0') || c > Char('9')) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - Char('0'));
        // Checked at every digit, so a long text cannot overflow.
        if (value > 65535) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

constexpr std::optional<std::uint16_t> parsePort(std::string_view text) { return parsePort<char>(text); }
constexpr std::optional<std::uint16_t> parsePort(std::u16string_view text) { return parsePort<char16_t>(text); }
