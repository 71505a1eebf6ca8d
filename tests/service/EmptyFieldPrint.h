#pragma once

#include "Quorrin/service/SignIn.h"

#include <ostream>

// Readable refusals in test failure messages.
inline void PrintTo(const EmptyField& empty, std::ostream* os) {
    *os << "field " << static_cast<int>(empty.field) << " \"" << empty.message.toStdString() << '"';
}
