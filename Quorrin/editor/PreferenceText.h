#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// A text field's integer value, as a user reads it: blanks, an optional sign and the
// leading decimal digits ("12ab" is 12); 0 when there are no digits or the number does not
// fit 64 bits.
std::int64_t leadingInteger(const QString& text);
