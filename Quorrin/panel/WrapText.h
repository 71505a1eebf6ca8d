#pragma once

#include <QString>

class QLabel;

// Breaks a text into lines that fit a width, from the width the text takes on one line.
// `fittedWidth` is that one-line width, so the characters per line are estimated from the
// average character width: n = width / (fittedWidth / characters), at least 1. A text
// without blanks is cut every n characters; a text with blanks is broken between words
// (each word is followed by a blank, and a line feed starts a new line when the next word
// would pass n). Answers nothing when the text stays as it is: empty, a width of 0 or
// less, or a text that already fits.
struct WrappedText {
    QString text;
    bool wrapped = false;
};
WrappedText wrapTextForWidth(const QString& text, double width, double fittedWidth);

// Wraps the label's text to `width` and sizes the label: (width, height) when the text was
// wrapped, else the size that fits its one line. Its bottom-left corner stays where it was.
void wrapText(QLabel* label, double width, double height);
