/*
 * Builds a fresh table of cases, each pairing raw text that holds control characters or runs too
 * long with the one-line form expected on screen.
 */
#pragma once

#include <QString>

#include <vector>

namespace guitest {

// Remarks as links anyone can send carry them, and how a menu or a table row must show each.
struct OutsideRemark {
    const char* what;
    QString stored;
    QString shown;
};

inline std::vector<OutsideRemark> outsideRemarks() {
    // These direction controls vanish from the expected text and leave no space behind.
    const QChar rlo(0x202E);
    const QChar lri(0x2066);
    const QChar pdi(0x2069);
    // Tab, CR and LF each become one space, so CRLF gives two. The limit of 60 counts the
    // ellipsis: 47104 characters shrink to 59 plus U+2026, while exactly 60 stay uncut.
    return {
        {"right-to-left override", QStringLiteral("live") + rlo + QStringLiteral("txt.exe"),
         QStringLiteral("livetxt.exe")},
        {"isolate", lri + QStringLiteral("Tokyo") + pdi, QStringLiteral("Tokyo")},
        {"tab", QStringLiteral("Tokyo\tCtrl+Q"), QStringLiteral("Tokyo Ctrl+Q")},
        {"newline", QStringLiteral("line one\r\nline two"), QStringLiteral("line one  line two")},
        {"NUL", QStringLiteral("before") + QChar(0) + QStringLiteral("after"),
         QStringLiteral("before") + QChar(QChar::ReplacementCharacter) + QStringLiteral("after")},
        {"46 KB", QString(46 * 1024, u'x'), QString(59, u'x') + QChar(0x2026)},
        {"60 characters, shown whole", QString(60, u'y'), QString(60, u'y')},
        {"plain", QStringLiteral("大阪 2"), QStringLiteral("大阪 2")},
    };
}

}  // namespace guitest
