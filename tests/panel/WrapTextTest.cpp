#include "support/TestEnvironment.h"

#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/WrapText.h"

#include <QLabel>
#include <QWidget>

namespace {

struct WrapCase {
    const char* name;
    QString text;
    double width;
    double fittedWidth;
    QString expected;
    bool wrapped;
};

// The fitted width is 10 per character in every case, so `width` / 10 characters fit a line.
TEST(WrapText, BreaksAtWordsOrEveryNCharacters) {
    const WrapCase cases[] = {
        {"two words, ten per line", QStringLiteral("hello world"), 100, 110, QStringLiteral("hello \nworld "), true},
        {"25 characters, no blank", QStringLiteral("abcdefghijklmnopqrstuvwxy"), 100, 250,
         QStringLiteral("abcdefghij\nklmnopqrst\nuvwxy"), true},
        {"exactly two lines, no trailing break", QStringLiteral("abcdefghijklmnopqrst"), 100, 200,
         QStringLiteral("abcdefghij\nklmnopqrst"), true},
        {"long first word starts with a break", QStringLiteral("abcdefghijkl mn"), 100, 150,
         QStringLiteral("\nabcdefghijkl \nmn "), true},
        {"words fill a line before breaking", QStringLiteral("ab cd ef gh ij"), 60, 140,
         QStringLiteral("ab cd \nef gh \nij "), true},
        {"Chinese without blanks", QStringLiteral("网络错误请重试网络错误"), 30, 110, QStringLiteral("网络错\n误请重\n试网络\n错误"),
         true},
        {"fits already", QStringLiteral("hello"), 320, 50, QStringLiteral("hello"), false},
        {"width equal to the fitted width fits", QStringLiteral("hello"), 50, 50, QStringLiteral("hello"), false},
        {"zero width", QStringLiteral("hello world"), 0, 110, QStringLiteral("hello world"), false},
        {"negative width", QStringLiteral("hello world"), -5, 110, QStringLiteral("hello world"), false},
        {"empty text", QString(), 10, 0, QString(), false},
        // Under one average character: one character per line, and the wrap ends.
        {"width under one character, no blank", QStringLiteral("abc"), 4, 30, QStringLiteral("a\nb\nc"), true},
        {"width under one character, words", QStringLiteral("ab c"), 4, 40, QStringLiteral("\nab \nc "), true},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WrappedText result = wrapTextForWidth(c.text, c.width, c.fittedWidth);
        EXPECT_EQ(result.text, c.expected);
        EXPECT_EQ(result.wrapped, c.wrapped);
    }
}

TEST(WrapText, LabelTakesTheBoxSizeOnlyWhenWrapped) {
    QWidget parent;
    parent.resize(400, 640);
    auto* label = new QLabel(&parent);
    label->setTextFormat(Qt::PlainText);
    label->move(40, 100);

    label->setText(QStringLiteral("ok"));
    wrapText(label, 320, 80);
    EXPECT_EQ(label->text(), QStringLiteral("ok"));
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_LT(label->width(), 320);

    const QRectF before = panel::bottomLeftFrame(label);
    label->setText(QString(80, QLatin1Char('x')));
    wrapText(label, 320, 80);
    EXPECT_TRUE(label->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(label->size(), QSize(320, 80));
    // The bottom-left corner stays where it was.
    EXPECT_EQ(panel::bottomLeftFrame(label).topLeft(), before.topLeft());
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
    EXPECT_EQ(panel::centredOn(row, field), 368);
}

}  // namespace
