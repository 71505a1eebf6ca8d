/*
 * Runs outside text through loggableText and compares the result with the exact string expected in
 * the log. The table covers escaping and the length bound, and a separate case puts a surrogate
 * pair across that bound.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

TEST(LoggableText, EscapesControlsAndBoundsWhatItCopies) {
    const struct {
        const char* what;
        QString outside;
        QString logged;
    } cases[] = {
        {"plain", QStringLiteral("busy, try later"), QStringLiteral("busy, try later")},
        {"line breaks and tab", QStringLiteral("a\r\nfake: line\tb"), QStringLiteral("a\\r\\nfake: line\\tb")},
        {"NUL, escape and DEL", QStringLiteral("a") + QChar(0) + QChar(0x1B) + QStringLiteral("[2J") + QChar(0x7F),
         QStringLiteral("a\\u0000\\u001B[2J\\u007F")},
        {"bidi override and isolate", QStringLiteral("x") + QChar(0x202E) + QStringLiteral("y") + QChar(0x2067),
         QStringLiteral("x\\u202Ey\\u2067")},
        {"non-ASCII kept", QStringLiteral("东京 ü"), QStringLiteral("东京 ü")},
        {"at the bound", QString(kMaxLoggedOutsideChars, u'm'), QString(kMaxLoggedOutsideChars, u'm')},
        {"10 MB", QString(10 * 1024 * 1024, u'm'),
         QString(kMaxLoggedOutsideChars, u'm') +
             QStringLiteral("... (%1 more characters)").arg(10 * 1024 * 1024 - kMaxLoggedOutsideChars)},
    };
    // The 10 MB row keeps the first kMaxLoggedOutsideChars characters and reports 10485760 minus
    // that bound as the rest; text of exactly the bound gets no such note.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loggableText(c.outside), c.logged);
    }
    // A pair of surrogates is never cut in half.
    const QString emoji = QString(kMaxLoggedOutsideChars - 1, u'e') + QString::fromUtf8("😀") + QStringLiteral("tail");
    // The emoji takes two UTF-16 units, the first being the last one inside the bound. The cut
    // moves back before it, so its 2 units and the 4 of "tail" make the 6 reported.
    const QString logged = loggableText(emoji);
    EXPECT_TRUE(logged.startsWith(QString(kMaxLoggedOutsideChars - 1, u'e') + QStringLiteral("...")))
        << logged.toStdString();
    EXPECT_TRUE(logged.endsWith(QStringLiteral("(6 more characters)"))) << logged.toStdString();
}

}  // namespace
