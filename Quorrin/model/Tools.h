#pragma once

#include "platform/RegularFile.h"

#include <QString>
#include <QStringList>

#include <optional>

// Runs `program` with `arguments` (no shell unless the program is one) and gives what it
// wrote to standard output, less its last character (a CR LF pair counts as one), so a
// one-line answer compares equal to its word. Standard error is not captured. Nothing
// when the program cannot be started or its output is not UTF-8.
std::optional<QString> runCommandOutput(const QString& program, const QStringList& arguments);

// The text of UTF-8 bytes; nothing when they are not valid UTF-8.
std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes);

// The longest text from outside (a remark from a link) shown whole in a menu or a table row.
inline constexpr qsizetype kMaxShownOutsideChars = 60;

// A text from outside as a menu or a table row shows it; the text itself is kept as it came.
// Line breaks and tabs become blanks, other control characters (NUL included) U+FFFD, the
// bidirectional embeddings, overrides and isolates are dropped (so no name can show itself
// reversed), and a text longer than kMaxShownOutsideChars is cut and ends in "…".
QString shownOutsideText(const QString& text);

// The application's version; "" when the build has none.
QString currentAppVersion();

// URL-safe base64 to text. A text holding ":" is returned unchanged. "-" and "_" read as
// "+" and "/", missing "=" padding is added, and anything outside the alphabet fails, as do
// bytes that are not UTF-8.
std::optional<QString> decodeBase64Text(const QString& text);

class Tools {
public:
    Tools() = delete;

    // The application's version, as sent to the backend.
    static QString bundleShortVersion();

    // Opens an http, https or mailto URL with the desktop's default handler. Other texts,
    // including the empty one, are ignored: these texts come from the backend.
    static void openLink(const QString& text);
};
