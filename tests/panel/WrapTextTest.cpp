/*
 * Checks how text is cut into lines by its measured width, how a label is resized around those
 * lines, and how widget positions convert to coordinates counted up from the parent's bottom edge.
 * The line-breaking cases call the splitter directly, while the label cases go through a real
 * QLabel inside a sized parent. Both use the same pinned font, so widths can be measured in the
 * test instead of being written down as numbers.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/WrapText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <cmath>

namespace {

// One installed CJK family at a pixel size, so widths are the same on every machine.
QFont pinnedFont() {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // A pixel size does not vary with the screen's DPI, as a point size would.
    font.setPixelSize(15);
    return font;
}

TEST(WrapText, BreaksBetweenWordsByMeasuredWidthAndInsideAWordOnlyWhereItMust) {
    // Whole pixels that hold the text; the layout works in fractions of one.
    const QFontMetricsF metrics(pinnedFont());
    // Rounding up makes the result wide enough for the text, and one pixel less is always too
    // narrow: an advance of 71.3 gives 72, and 71 no longer holds it.
    const auto widthOf = [&](const char* text) {
        return static_cast<int>(std::ceil(metrics.horizontalAdvance(QString::fromUtf8(text))));
    };
    // The expected lines joined together give the text back: a blank or line feed stays at the end
    // of the line it closes.
    struct Case {
        const char* name;
        const char* text;
        int width;
        QStringList expected;
    };
    const Case cases[] = {
        {"fits on one line", "hello world", widthOf("hello world"), {QStringLiteral("hello world")}},
        {"one pixel short: breaks at the blank",
         "hello world",
         widthOf("hello world") - 1,
         {QStringLiteral("hello "), QStringLiteral("world")}},
        {"a word wider than a line is cut",
         "aaaaaaaaaa",
         widthOf("aaaaa"),
         {QStringLiteral("aaaaa"), QStringLiteral("aaaaa")}},
        {"a long word starts on a line of its own",
         "ab aaaaaaaaaa",
         widthOf("aaaaa"),
         {QStringLiteral("ab "), QStringLiteral("aaaaa"), QStringLiteral("aaaaa")}},
        {"Chinese breaks between characters",
         "网络错误请重试",
         widthOf("网络错"),
         {QStringLiteral("网络错"), QStringLiteral("误请重"), QStringLiteral("试")}},
        {"a line feed ends its line", "ab\ncd", widthOf("ab cd"), {QStringLiteral("ab\n"), QStringLiteral("cd")}},
        {"narrow letters fill a line more than wide ones",
         "iiiiiiiiiiii WWWWWW",
         widthOf("WWWW"),
         {QStringLiteral("iiiiiiiiiiii "), QStringLiteral("WWWW"), QStringLiteral("WW")}},
        {"empty text", "", 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty text must give an empty list, not a list holding one empty line.
        EXPECT_EQ(wrapLinesForWidth(QString::fromUtf8(c.text), pinnedFont(), c.width), c.expected);
    }
}

TEST(WrapText, LabelGrowsToItsLinesWithinTheRoomItHas) {
    QWidget parent;
    parent.resize(400, 640);
    auto* label = new QLabel(&parent);
    // Plain text keeps the line feeds that wrapping inserts as line breaks; rich text would treat
    // them as blanks.
    label->setTextFormat(Qt::PlainText);
    label->setFont(pinnedFont());
    label->move(40, 100);

    label->setText(QStringLiteral("ok"));
    wrapText(label, 320, 80, 400);
    EXPECT_EQ(label->text(), QStringLiteral("ok"));
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_LT(label->width(), 320);

    // Taken after the first wrap, since that call has already resized the label.
    const QRectF before = panel::bottomLeftFrame(label);
    label->setText(QString(80, QLatin1Char('x')));
    wrapText(label, 320, 80, 400);
    EXPECT_TRUE(label->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(label->size(), QSize(320, 80)) << "two lines take less than the least height";
    // The bottom-left corner stays where it was.
    EXPECT_EQ(panel::bottomLeftFrame(label).topLeft(), before.topLeft());

    const QString many = QString(400, QLatin1Char('x'));
    label->setText(many);
    wrapText(label, 320, 80, 400);
    // The text had no line feeds of its own, so taking them out shows that wrapping lost and added
    // no other character.
    EXPECT_EQ(QString(label->text()).remove(QLatin1Char('\n')), many);
    EXPECT_GT(label->height(), 80);
    EXPECT_EQ(label->height(), label->sizeHint().height());

    // More lines than the room holds: those that fit, the last ending in an ellipsis.
    label->setText(many);
    wrapText(label, 320, 80, 100);
    EXPECT_LE(label->height(), 100);
    // The lines kept need no more height than the label has, so none is clipped.
    EXPECT_LE(label->sizeHint().height(), label->height());
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), 320);
}

TEST(PanelGeometry, BottomLeftOriginRoundTrips) {
    QWidget parent;
    parent.resize(400, 640);
    auto* child = new QWidget(&parent);
    child->resize(100, 40);
    panel::placeBottomLeft(child, 150, 84);
    // Qt's y counts from the top: 640 - 84 - 40.
    EXPECT_EQ(child->geometry(), QRect(150, 516, 100, 40));
    EXPECT_EQ(panel::bottomLeftFrame(child), QRectF(150, 84, 100, 40));

    auto* row = new QWidget(&parent);
    row->resize(320, 46);
    panel::placeBottomLeft(row, 40, 360);
    auto* field = new QWidget(&parent);
    field->resize(200, 30);
    // Counted from the bottom, the row's middle is 360 + 46 / 2 = 383, and half the field's height
    // below that is 383 - 15 = 368.
    EXPECT_EQ(panel::centredOn(row, field), 368);
}

}  // namespace
