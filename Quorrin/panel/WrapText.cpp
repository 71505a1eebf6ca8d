#include "Quorrin/panel/WrapText.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "platform/Log.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

// Counted in code points, so a line break never falls inside a surrogate pair.
qsizetype characterCount(const QString& text) { return text.toUcs4().size(); }

QString cutEvery(const QString& text, qsizetype n) {
    const QList<uint> points = text.toUcs4();
    QString out;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i > 0 && i % n == 0) out += QLatin1Char('\n');
        const char32_t point = points[i];
        out += QString::fromUcs4(&point, 1);
    }
    return out;
}

QString breakBetweenWords(const QStringList& words, qsizetype n) {
    QString out;
    qsizetype lineLength = 0;
    for (const QString& word : words) {
        const qsizetype length = characterCount(word);
        if (lineLength + length > n) {
            out += QLatin1Char('\n');
            lineLength = 0;
        }
        out += word;
        out += QLatin1Char(' ');
        lineLength += length + 1;
    }
    return out;
}

}  // namespace

WrappedText wrapTextForWidth(const QString& text, double width, double fittedWidth) {
    const qsizetype count = characterCount(text);
    if (count == 0 || !(width > 0) || !(width < fittedWidth)) return {text, false};

    const double averageWidth = fittedWidth / static_cast<double>(count);
    // A width under one average character would give 0 characters per line and no way to
    // make progress; one character per line is the narrowest sensible wrap.
    const qsizetype n = std::max<qsizetype>(1, static_cast<qsizetype>(std::floor(width / averageWidth)));

    const QStringList words = text.split(QLatin1Char(' '));
    if (words.size() < 2) return {cutEvery(text, n), true};
    return {breakBetweenWords(words, n), true};
}

void wrapText(QLabel* label, double width, double height) {
    const QRectF before = panel::bottomLeftFrame(label);
    label->adjustSize();
    const WrappedText result = wrapTextForWidth(label->text(), width, label->width());
    nslog(loggableText(result.text));
    label->setText(result.text);
    if (result.wrapped) {
        label->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    } else {
        label->adjustSize();
    }
    panel::placeBottomLeft(label, before.x(), before.y());
}
