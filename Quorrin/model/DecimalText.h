#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Settings hold numbers as texts ("10809", "8", "3"). A text counts as a number only when it
// is an optional "+" or "-" followed by at least one ASCII digit and nothing else (no blanks,
// no fraction), and only when the value fits a signed 64-bit integer.
inline std::optional<std::int64_t> parseDecimalInt64(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative value, so the most negative 64-bit integer fits too.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - u'0', &value))
            return std::nullopt;
    }
    if (negative) return value;
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}
