#include "support/QrImages.h"
#include "support/TestEnvironment.h"

#include "Quorrin/profiles/QrDecoder.h"
#include "Quorrin/profiles/Scanner.h"

#include <QProcess>
#include <QTemporaryDir>

using testsupport::FakeScreens;
using testsupport::qrImage;
using testsupport::screenImage;

namespace {

// Links as the export makes them: a vmess link is base64 of a JSON record, long enough for a
// dense code; the ss link carries a percent-encoded remark.
const QString kVmess = QStringLiteral(
    "vmess://"
    "eyJ2IjoiMiIsInBzIjoiVG9reW8gMDEiLCJhZGQiOiJ2bS5leGFtcGxlLm9yZyIsInBvcnQiOiI0NDMiLCJpZCI6IjI3ODQ4NzM5LTdlNjIt"
    "NDEzOC05ZmQzLTk4ZWQyZmYwYjc4MyIsImFpZCI6IjAiLCJuZXQiOiJ3cyIsInR5cGUiOiJub25lIiwiaG9zdCI6ImNkbi5leGFtcGxlLm9y"
    "ZyIsInBhdGgiOiIvd3MiLCJ0bHMiOiJ0bHMifQ==");
const QString kScannedSs = QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzc3dvcmQtMTIz@198.51.100.7:8388#Home%20%E5%AE%B6");
const QString kSsr = QStringLiteral(
    "ssr://"
    "MTk4LjUxLjEwMC44Ojg0NDM6YXV0aF9hZXMxMjhfbWQ1OmNoYWNoYTIwOnRsczEuMl90aWNrZXRfYXV0aDpjR0Z6Y3cvP3JlbWFya3M9VTFOUw");

TEST(QrDecoderTest, ReadsGeneratedCodesExactly) {
    struct Case {
        const char* what;
        QString text;
        int moduleSize;
    };
    const std::vector<Case> cases = {
        {"vmess link", kVmess, 4},
        {"ss link", kScannedSs, 4},
        {"vmess link, small modules", kVmess, 2},
        {"text beyond Latin-1", QStringLiteral("ss://YWVzLTEyOC1nY206cA@h.example:1#东京 ünï"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage code = qrImage(c.text, c.moduleSize);
        ASSERT_FALSE(code.isNull());
        EXPECT_EQ(QrDecoder::decode(code), QStringList{c.text});
        // The same code somewhere on a larger screen, in another pixel format.
        const QImage screen =
            screenImage({{code, QPoint(333, 121)}}).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(QrDecoder::decode(screen), QStringList{c.text});
    }
}

TEST(QrDecoderTest, ReadsSeveralCodesInReadingOrderAndNothingFromEmptyImages) {
    // Placed so that the lowest code comes first in every list above: the order must come
    // from the page, not from the order of painting.
    const QImage screen = screenImage({{qrImage(QStringLiteral("bottom")), QPoint(40, 520)},
                                       {qrImage(QStringLiteral("top right")), QPoint(700, 60)},
                                       {qrImage(QStringLiteral("top left")), QPoint(60, 80)}});
    EXPECT_EQ(QrDecoder::decode(screen), (QStringList{"top left", "top right", "bottom"}));

    EXPECT_TRUE(QrDecoder::decode(QImage()).isEmpty());
    EXPECT_TRUE(QrDecoder::decode(screenImage({})).isEmpty());
}

TEST(ScannerTest, ReturnsTheFirstScreenWhoseTextBeginsWithALink) {
    using Codes = std::vector<std::pair<QString, QPoint>>;
    const QPoint left(60, 100), right(700, 100);
    struct Case {
        const char* what;
        std::vector<Codes> screens;  // an empty list stands for a screen that cannot be captured
        QString expected;
        std::vector<int> captures;  // per screen
    };
    const std::vector<Case> cases = {
        {"link on the second of two screens", {Codes{}, Codes{{kScannedSs, left}}}, kScannedSs, {1, 1}},
        {"links on two screens: the first in order wins, the second is not captured",
         {Codes{{kVmess, left}}, Codes{{kScannedSs, left}}},
         kVmess,
         {1, 0}},
        {"a link and a text on one screen: both, one per line",
         {Codes{{kSsr, left}, {QStringLiteral("hello"), right}}},
         kSsr + QStringLiteral("\nhello"),
         {1}},
        {"text read before the link: that screen gives nothing, the next is tried",
         {Codes{{QStringLiteral("hello"), left}, {kScannedSs, right}}, Codes{{kVmess, left}}},
         kVmess,
         {1, 1}},
        {"prefix in capitals", {Codes{{QStringLiteral("SS://YWVzLTEyOC1nY206cA@h:1"), left}}}, QString(), {1}},
        {"no code anywhere", {Codes{}, Codes{}}, QString(), {1, 1}},
        {"no screen", {}, QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QImage> images;
        for (const Codes& codes : c.screens) {
            std::vector<std::pair<QImage, QPoint>> painted;
            for (const auto& [text, at] : codes) painted.emplace_back(qrImage(text), at);
            images.push_back(screenImage(painted));
        }
        FakeScreens screens(images);
        EXPECT_EQ(Scanner::scanScreensForLink(screens), c.expected);
        for (std::size_t i = 0; i < c.captures.size(); ++i) EXPECT_EQ(screens.captures(int(i)), c.captures[i]) << i;
    }
}

TEST(ScannerTest, AScreenThatCannotBeCapturedIsPassedOver) {
    FakeScreens screens({QImage(), screenImage({{qrImage(kScannedSs), QPoint(10, 10)}})});
    EXPECT_EQ(Scanner::readQrText(screens, 0), QString());
    EXPECT_EQ(Scanner::scanScreensForLink(screens), kScannedSs);
}

// The whole path on a real X server: a window shows the code, the system's screens are
// grabbed and read. The test binary itself runs offscreen, so a helper program does it.
TEST(ScannerTest, ReadsACodeShownInARealWindow) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(qrImage(kVmess, 4).save(png));

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // libxkbcommon-x11 hands strndup atom names that end without a NUL; strict string
    // checks of the sanitizer builds take that for an overflow inside the library.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    probe.setProcessEnvironment(env);
    probe.start(testsupport::binDir() + QStringLiteral("/screen_qr_probe"), {png});
    ASSERT_TRUE(probe.waitForStarted(10'000));
    if (!probe.waitForFinished(30'000)) {
        probe.kill();
        probe.waitForFinished(5'000);
        FAIL() << "the probe did not finish";
    }
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(out, QStringLiteral("found\t") + kVmess + u'\n');
}

}  // namespace
