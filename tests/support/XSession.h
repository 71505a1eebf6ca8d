#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

// A desktop of its own for a test that drives a built program on a real X server: Xvfb on
// a free display, the openbox window manager and a tray host (trayer), all children of the
// test that end with the object. xdotool plays the user.
class XSession {
public:
    // A screen of `screen` pixels; the tray host with `trayArguments` (a 24-pixel panel at the
    // top right when empty).
    explicit XSession(QSize screen = QSize(1280, 800), QStringList trayArguments = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // False (with the reason in error()) when a part did not come up within its bound.
    bool start();
    // Ends the X server at once, as a crash or a logout does; the window manager and the
    // tray host go with it.
    void killServer();

    QString display() const { return display_; }
    QString error() const { return error_; }
    // The environment of a program to run on this display, on top of `base`.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    // xdotool with `arguments` on this display; its standard output, or nothing when it
    // failed.
    std::optional<QString> xdotool(const QStringList& arguments) const;
    // The visible windows of WM_CLASS `className`.
    QStringList visibleWindows(const QString& className) const;
    // A window's place and size on the screen (inside its frame).
    QRect geometry(const QString& window) const;
    // Clicks `button` at (x, y) of `window`.
    bool click(const QString& window, int x, int y, int button = 1) const;
    // Presses `keys` ("Up", "Return", ...) one after the other in the window that has the focus,
    // or, given a `window`, sends them to that window whether or not it has the keyboard.
    bool keys(const QStringList& keys, const QString& window = QString()) const;

private:
    QSize screen_;
    QStringList trayArguments_;
    QString display_;
    QString error_;
    // Starts `program` and waits until `shown`; see start().
    bool startUntilShown(std::unique_ptr<QProcess>& process, const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& env, const std::function<bool()>& shown);

    std::unique_ptr<QProcess> server_, windowManager_, tray_;
};

}  // namespace testsupport
