#pragma once

#include <QString>
#include <QStringList>

class QFont;
class QLabel;

// Breaks a text into the lines it takes in `font` within `width` pixels, as measured: between
// words where it can (after a blank, between Chinese characters), inside a word only where
// the word alone is wider than a line, as a long path is. A line feed of the text ends its
// line. Every character stays on a line, a blank at a break ending the line before it, so
// the lines joined give the text back. No lines for an empty text.
QStringList wrapLinesForWidth(const QString& text, const QFont& font, int width);

// Wraps the label's text to `width` in the label's own font and sizes the label. A text
// that fits as it stands keeps its size. Otherwise the text gets a line feed where each
// line breaks and the label is `width` wide and as high as its lines need, at least
// `minHeight`; the lines below `maxHeight` are left out, the last one shown ending in "…".
// Its bottom-left corner stays where it was.
void wrapText(QLabel* label, double width, double minHeight, double maxHeight);
