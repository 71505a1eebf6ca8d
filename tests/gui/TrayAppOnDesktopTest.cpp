// The built Quorrin on a desktop of its own: an X server (Xvfb, 1366 × 768), a window manager
// (openbox) and a tray host (trayer). A left click on the tray icon opens the menu; the panel,
// once closed, comes back with a second start, in front and active. The pointer and keys are
// driven with xdotool; screen pictures are taken with the screen_grab tool.
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <memory>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// A background program of the test, ended (and waited for) when it goes.
class Background {
public:
    Background(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
               const QString& logFile = QString()) {
        process_.setProcessEnvironment(env);
        if (!logFile.isEmpty()) {
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.setStandardOutputFile(logFile);
        }
        process_.start(program, arguments);
        process_.waitForStarted(10'000);
    }
    ~Background() { quit(); }
    // Ends the program with a SIGTERM, as a session would; its exit code, -1 when it did not
    // end of its own (it is then killed: no leak report can come from it).
    int quit() {
        if (process_.state() == QProcess::NotRunning) return exitCode();
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(30'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
            return -1;
        }
        return exitCode();
    }
    QProcess& process() { return process_; }

private:
    int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
    QProcess process_;
};

class TrayAppOnDesktop : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        for (const char* program : {"Xvfb", "openbox", "trayer", "xdotool"}) {
            if (tool(program).isEmpty()) GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh)";
        }
        shots_ = testsupport::binDir() + QStringLiteral("/../screenshots");
        QDir().mkpath(shots_);
    }

    // Runs xdotool on the test's display; its output, trimmed.
    QString xdotool(const QStringList& arguments) {
        const testsupport::ProgramRun run = testsupport::runProgram(tool("xdotool"), arguments, env_);
        return run.out.trimmed();
    }
    // The visible windows whose name is exactly `name`.
    QStringList visibleWindowsNamed(const QString& name) {
        return xdotool({"search", "--onlyvisible", "--name", u'^' + name + u'$'}).split(u'\n', Qt::SkipEmptyParts);
    }
    QRect geometryOf(const QString& window) {
        // "WINDOW=..\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=.."
        const QStringList lines = xdotool({"getwindowgeometry", "--shell", window}).split(u'\n');
        QMap<QString, int> v;
        for (const QString& line : lines) v[line.section(u'=', 0, 0)] = line.section(u'=', 1).toInt();
        return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
    }
    // The panel's window: visible, named "Quorrin", 400 × 640.
    QString panelWindow() {
        for (const QString& id : visibleWindowsNamed(QStringLiteral("Quorrin"))) {
            if (geometryOf(id).size() == QSize(400, 640)) return id;
        }
        return QString();
    }
    QImage grab(const QString& name) {
        const QString png = shots_ + u'/' + name + QStringLiteral(".png");
        QFile::remove(png);
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // As for the program itself: libxkbcommon-x11 trips the sanitizer's strict string checks.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
        const testsupport::ProgramRun run =
            testsupport::runProgram(testsupport::binDir() + QStringLiteral("/screen_grab"), {png}, env);
        EXPECT_TRUE(run.finished && run.exitStatus == 0) << run.err.toStdString();
        return QImage(png);
    }

    QString shots_;
    QProcessEnvironment env_;
};

TEST_F(TrayAppOnDesktop, ALeftClickOpensTheMenuAndASecondStartBringsTheClosedPanelBack) {
    const QString home = this->home().path();
    testsupport::XSession x(QSize(1366, 768),
                            {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                             "--transparent", "false", "--tint", "0x404040", "--SetDockType", "true"});
    ASSERT_TRUE(x.start()) << x.error().toStdString();
    env_ = x.environment(testsupport::isolatedProgramEnvironment());
    const QString trayWindow = x.visibleWindows(QStringLiteral("trayer")).value(0);
    ASSERT_FALSE(trayWindow.isEmpty());

    QProcessEnvironment app = env_;
    app.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.insert(QStringLiteral("QUORRIN_PROXY_STORE"), QStringLiteral("file:") + home + QStringLiteral("/ns.plist"));
    // See TrayOnScreenTest: libxkbcommon-x11 hands unterminated atom names to strndup.
    app.insert(QStringLiteral("ASAN_OPTIONS"),
               app.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    const QString program = testsupport::binDir() + QStringLiteral("/Quorrin");
    const QString log = home + QStringLiteral("/quorrin.log");
    Background quorrin(program, {}, app, log);
    const auto said = [&] { return QString::fromUtf8(testsupport::readFile(log)); };
    // Start-up shows the panel, and the tray host takes the icon: the tray grows to hold it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panelWindow().isEmpty(); }, 60s)) << said().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return geometryOf(trayWindow).width() >= 16; }, 20s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return said().contains(QStringLiteral("Stop v2ray-core")); }, 30s));

    // A left click on the icon opens the menu: a new window of the program, taller than any
    // other but the panel, just under the click.
    const QRect icon = geometryOf(trayWindow);
    const QStringList before = xdotool({"search", "--onlyvisible", "--class", "Quorrin"}).split(u'\n');
    xdotool({"mousemove", "--sync", QString::number(icon.center().x()), QString::number(icon.center().y())});
    xdotool({"click", "1"});
    QRect menu;
    QString menuWindow;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const QString& id : xdotool({"search", "--onlyvisible", "--class", "Quorrin"}).split(u'\n')) {
                const QRect frame = geometryOf(id);
                if (!before.contains(id) && frame.height() > 300 && frame.size() != QSize(400, 640)) {
                    menu = frame;
                    menuWindow = id;
                }
            }
            return menu.isValid();
        },
        10s))
        << said().toStdString();
    EXPECT_LT(std::abs(menu.top() - icon.bottom()), 40);
    // Mapped is not painted: the screen is grabbed again until the menu's light background
    // shows near its bottom left corner.
    QImage withMenu;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            withMenu = grab(QStringLiteral("desktop-tray-left-click-menu"));
            return !withMenu.isNull() && withMenu.pixelColor(menu.x() + 6, menu.bottom() - 6).lightness() > 150;
        },
        60s))
        << (withMenu.isNull() ? "no picture"
                              : withMenu.pixelColor(menu.x() + 6, menu.bottom() - 6).name().toStdString());
    // It closes on Escape, sent to its window: typed, the key would reach whatever has the
    // focus until the menu has grabbed the keyboard.
    xdotool({"key", "--window", menuWindow, "Escape"});
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return !xdotool({"search", "--onlyvisible", "--class", "Quorrin"}).split(u'\n').contains(menuWindow);
        },
        20s));

    // The panel is closed from its title bar's key; a second start brings it back in front.
    const QString panel = panelWindow();
    xdotool({"windowactivate", "--sync", panel});
    xdotool({"key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return panelWindow().isEmpty(); }, 10s));
    grab(QStringLiteral("desktop-panel-closed"));

    const testsupport::ProgramRun second = testsupport::runProgram(program, {}, app);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(second.err.contains(QStringLiteral("already running"))) << second.err.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panelWindow().isEmpty(); }, 10s)) << said().toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return xdotool({"getactivewindow"}) == panelWindow(); }, 10s));
    const QRect back = geometryOf(panelWindow());
    const QImage shot = grab(QStringLiteral("desktop-panel-back"));
    ASSERT_FALSE(shot.isNull());
    // The panel's dark screen is on top where it stands.
    EXPECT_LT(shot.pixelColor(back.x() + 10, back.center().y()).lightness(), 100);
    EXPECT_EQ(quorrin.process().state(), QProcess::Running);
    // A whole quit, with nothing leaked on the way (a leak report fails the exit code).
    EXPECT_EQ(quorrin.quit(), 0) << said().toStdString();
}

}  // namespace
