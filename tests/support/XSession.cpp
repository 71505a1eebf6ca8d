/*
 * Runs a private X desktop for tests: an Xvfb server, then the openbox window manager, then the
 * trayer panel. start() learns the display number from the server first, because the environment
 * of the later programs is built from it, and on failure leaves the reason in error_. Once the
 * desktop is up, windows are found, measured, clicked and typed into by running xdotool, one
 * process for each command. The destructor and killServer() end the programs, in different orders.
 */
#include "support/XSession.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

void end(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

}  // namespace

XSession::XSession(QSize screen, QStringList trayArguments)
    : screen_(screen), trayArguments_(std::move(trayArguments)) {
    if (trayArguments_.isEmpty()) {
        trayArguments_ = {QStringLiteral("--edge"),   QStringLiteral("top"),     QStringLiteral("--align"),
                          QStringLiteral("right"),    QStringLiteral("--widthtype"), QStringLiteral("request"),
                          QStringLiteral("--height"), QStringLiteral("24"),      QStringLiteral("--SetDockType"),
                          QStringLiteral("true")};
    }
}

XSession::~XSession() {
    end(tray_);
    end(windowManager_);
    end(server_);
}

QProcessEnvironment XSession::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("DISPLAY"), display_);
    // A toolkit that finds a Wayland display may prefer it to DISPLAY, and an inherited authority
    // file belongs to another server.
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    base.remove(QStringLiteral("XAUTHORITY"));
    return base;
}

bool XSession::start() {
    // Xvfb picks a free display itself and writes its number to the descriptor -displayfd
    // names, here its standard output.
    server_ = std::make_unique<QProcess>();
    // Standard output must carry the display number alone; standard error stays apart for the
    // error message.
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    server_->start(QStringLiteral("/usr/bin/Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(screen_.width()).arg(screen_.height()), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server_->waitForStarted(10000)) {
        error_ = QStringLiteral("Xvfb does not start");
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(20s);
    // The number may arrive in pieces, so only the newline shows that it is complete: "9" and then
    // "9" with a newline make display :99.
    while (!number.contains('\n') && !deadline.hasExpired()) {
        if (!server_->waitForReadyRead(200) && server_->state() == QProcess::NotRunning) break;
        number += server_->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        error_ = QStringLiteral("Xvfb names no display: ") + QString::fromUtf8(server_->readAllStandardError());
        return false;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    const QProcessEnvironment env = environment(QProcessEnvironment::systemEnvironment());
    // The window manager first, then the tray, as on a desktop. Each is up once its window
    // is (the window manager's check window, the tray's panel); one that ends before that is
    // started again, a bounded number of times, and what it said is kept for the report.
    if (!startUntilShown(windowManager_, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, env,
                         [&] {
                             return xdotool({QStringLiteral("search"), QStringLiteral("--class"),
                                             QStringLiteral("openbox")})
                                 .has_value();
                         })) {
        return false;
    }
    return startUntilShown(tray_, QStringLiteral("trayer"), trayArguments_, env,
                           [&] { return !visibleWindows(QStringLiteral("trayer")).isEmpty(); });
}

// Starts the program and restarts it when it ends early, all inside the polled condition, so every
// poll first looks after the process and then asks shown().
bool XSession::startUntilShown(std::unique_ptr<QProcess>& process, const QString& program,
                               const QStringList& arguments, const QProcessEnvironment& env,
                               const std::function<bool()>& shown) {
    int starts = 0;
    QString ends;
    bool gaveUp = false;
    // Ends the wait when the window shows or when the program cannot be started again.
    const bool ended = waitUntil(
        [&] {
            if (!process || process->state() == QProcess::NotRunning) {
                if (process) {
                    // Read now, because the new QProcess below replaces the ended one and its
                    // output with it.
                    ends += QStringLiteral(" [ended: status %1 code %2 %3]")
                                .arg(process->exitStatus())
                                .arg(process->exitCode())
                                .arg(QString::fromUtf8(process->readAllStandardError()).trimmed());
                }
                process = std::make_unique<QProcess>();
                // Three starts are the limit: when the third one ends, the next poll gives up.
                // Returning true stops waitUntil() at once, and gaveUp tells this apart from a
                // shown window.
                if (starts == 3) return gaveUp = true;
                ++starts;
                process->setProcessEnvironment(env);
                process->setStandardOutputFile(QProcess::nullDevice());
                process->start(QStringLiteral("/usr/bin/") + program, arguments);
                if (!process->waitForStarted(10000)) return gaveUp = true;
            }
            return shown();
        },
        60s);
    if (!ended || gaveUp) {
        // The program's own words go in last, so a %n in them is not taken for a marker.
        error_ = QStringLiteral("%1 shows no window on %2 (started %3 times)%4").arg(program, display_).arg(starts).arg(ends);
        return false;
    }
    return true;
}

// Ends the server first, unlike the destructor, so that clients still running lose their display.
// server_ keeps the ended process and display_ its value.
void XSession::killServer() {
    if (server_ && server_->state() != QProcess::NotRunning) {
        server_->kill();
        server_->waitForFinished(5000);
    }
    end(tray_);
    end(windowManager_);
}

std::optional<QString> XSession::xdotool(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    process.start(QStringLiteral("/usr/bin/xdotool"), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList XSession::visibleWindows(const QString& className) const {
    const std::optional<QString> out =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), className});
    // xdotool prints one window id per line; a failed search and one without a match both give an
    // empty list.
    return out ? out->split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

QRect XSession::geometry(const QString& window) const {
    const std::optional<QString> out =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!out) return {};
    const auto value = [&](const char* name) {
        // The anchors match whole lines, so X is not found inside another name, and the sign
        // allows for a window left of or above the screen: X=-5 gives -5. A missing line gives -1.
        const QRegularExpression line(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(name)),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(*out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

bool XSession::click(const QString& window, int x, int y, int button) const {
    // Move and click go in one xdotool run, with x and y counted from the window's corner; button
    // 1 is the left one, 3 the right.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                    QString::number(y), QStringLiteral("click"), QString::number(button)})
        .has_value();
}

bool XSession::keys(const QStringList& keys, const QString& window) const {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")};
    // Options must stand before the key names. Without a window the keys go to whichever one has
    // the focus.
    if (!window.isEmpty()) arguments << QStringLiteral("--window") << window;
    arguments += keys;
    return xdotool(arguments).has_value();
}

}  // namespace testsupport
