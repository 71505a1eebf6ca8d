/*
 * Reads a number from the start of typed text by capturing the sign and digits, then converting
 * only those.
 */
#include "Quorrin/editor/PreferenceText.h"

#include <QRegularExpression>

std::int64_t leadingInteger(const QString& text) {
    static const QRegularExpression leading(QStringLiteral(R"(^\s*([+-]?[0-9]+))"));
    const QRegularExpressionMatch m = leading.match(text);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const qlonglong value = m.captured(1).toLongLong(&ok);
    return ok ? value : 0;
}
