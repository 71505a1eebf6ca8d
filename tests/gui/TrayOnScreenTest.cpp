#include "support/TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

namespace {

QRect rectFrom(const QString& line) {
    const QStringList n = line.section(u'\t', 1).split(u' ');
    return n.size() == 4 ? QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()) : QRect();
}

// The toast and the menu on a real X server: the toast floats centred above the others as a
// dark panel, the menu is drawn. The test binary runs offscreen, so a helper program shows them.
TEST(TrayOnScreenTest, TheToastAndTheMenuShowOnARealScreen) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
    const QString dir = testsupport::binDir() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    const QString png = dir + QStringLiteral("/xvfb-toast-and-menu.png");
    QFile::remove(png);

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // libxkbcommon-x11 hands strndup atom names without a final NUL; strict string checks of
    // the sanitizer builds take that for an overflow inside the library.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    probe.setProcessEnvironment(env);
    probe.start(testsupport::binDir() + QStringLiteral("/tray_screen_probe"), {png});
    ASSERT_TRUE(probe.waitForStarted(10'000));
    // The probe waits up to 40 s for the screen to show both (see tray_screen_probe).
    if (!probe.waitForFinished(120'000)) {
        probe.kill();
        probe.waitForFinished(5'000);
        FAIL() << "the probe did not finish";
    }
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    // The import prints lines of its own; the probe's two are found by their words.
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QStringList toastLines = lines.filter(QRegularExpression(QStringLiteral("^toast\t")));
    const QStringList menuLines = lines.filter(QRegularExpression(QStringLiteral("^menu\t")));
    ASSERT_EQ(toastLines.size(), 1);
    ASSERT_EQ(menuLines.size(), 1);
    const QRect toast = rectFrom(toastLines[0]);
    const QRect menu = rectFrom(menuLines[0]);
    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());

    EXPECT_EQ(toast.height(), 90);
    EXPECT_NEAR(toast.center().x(), shot.width() / 2, 2);
    EXPECT_NEAR(toast.center().y(), shot.height() / 2, 2);
    // Inside the panel, left of the text: dark; just beside it, the light backdrop.
    const QColor panel = shot.pixelColor(toast.x() + 12, toast.center().y());
    EXPECT_LT(panel.lightness(), 60) << panel.name().toStdString();
    const QColor beside = shot.pixelColor(toast.x() - 6, toast.center().y());
    EXPECT_GT(beside.lightness(), 200) << beside.name().toStdString();
    // The menu is drawn in its light background colour somewhere near its left edge.
    ASSERT_TRUE(menu.isValid());
    const QColor menuBackground = shot.pixelColor(menu.x() + 4, menu.y() + menu.height() - 4);
    EXPECT_GT(menuBackground.lightness(), 150) << menuBackground.name().toStdString();
}

}  // namespace
