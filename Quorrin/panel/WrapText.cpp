#include "Quorrin/panel/WrapText.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "platform/Log.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// The lines as the label shows them: a line feed after every line that does not end in one.
QString joinLines(const QStringList& lines) {
    QString out;
    for (const QString& line : lines) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
        out += line;
    }
    return out;
}

// `line` with "…" at its end, shortened where it must be so that it fits `width`.
QString endedWithEllipsis(QString line, const QFontMetrics& metrics, int width) {
    if (line.endsWith(QLatin1Char('\n'))) line.chop(1);
    return metrics.elidedText(line + QChar(0x2026), Qt::ElideRight, width);
}

}  // namespace

QStringList wrapLinesForWidth(const QString& text, const QFont& font, int width) {
    // The layout takes only the Unicode line separator as a forced break; one for one, so
    // positions in the layout are positions in the text.
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        if (line.textLength() > 0) lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

void wrapText(QLabel* label, double width, double minHeight, double maxHeight) {
    const QRectF before = panel::bottomLeftFrame(label);
    // The style sheet's font size counts from here on.
    label->ensurePolished();
    label->adjustSize();
    if (label->width() <= width) {
        nslog(loggableText(label->text()));
        panel::placeBottomLeft(label, before.x(), before.y());
        return;
    }
    const int lineWidth = static_cast<int>(std::floor(width));
    QStringList lines = wrapLinesForWidth(label->text(), label->font(), lineWidth);
    label->setText(joinLines(lines));
    const QFontMetrics metrics(label->font());
    if (label->sizeHint().height() > maxHeight && lines.size() > 1) {
        // A text longer than there is room for: the lines that fit, so that nothing under
        // the label is covered; the first guess from the line spacing is set right by
        // measuring.
        const auto fitting = static_cast<qsizetype>(std::floor(maxHeight / std::max(1, metrics.lineSpacing())));
        qsizetype kept = std::clamp<qsizetype>(fitting, 1, lines.size() - 1);
        for (;;) {
            QStringList shown = lines.first(kept);
            shown.last() = endedWithEllipsis(shown.last(), metrics, lineWidth);
            label->setText(joinLines(shown));
            if (kept == 1 || label->sizeHint().height() <= maxHeight) break;
            --kept;
        }
    }
    nslog(loggableText(label->text()));
    const double height = std::max<double>(minHeight, label->sizeHint().height());
    label->resize(lineWidth, static_cast<int>(std::ceil(height)));
    panel::placeBottomLeft(label, before.x(), before.y());
}
