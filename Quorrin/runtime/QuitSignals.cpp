#include "Quorrin/runtime/QuitSignals.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace {

// The handler may only write a byte; the event loop reads it and quits on the main thread.
int g_pipe[2] = {-1, -1};

extern "C" void onQuitSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

struct DisplayLossHook {
    std::function<void()> steps;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    std::atomic<bool> ran{false};
};

// "The X11 connection broke (error 1). Did the X11 server die?" and, from the Xlib I/O error
// handler, "The X11 connection broke: I/O error (code 1)".
bool announcesDisplayLoss(const QString& message) {
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

DisplayLossHook& displayLossHook() {
    static DisplayLossHook hook;
    return hook;
}

// The xcb plugin reports a broken connection with a warning and then calls exit(1) at once,
// on the event loop's thread (its own check before each round of X events, and the Xlib
// I/O error handler). The warning is the last moment at which the program still stands.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    DisplayLossHook& hook = displayLossHook();
    if (hook.previous) hook.previous(type, context, message);
    if (type != QtWarningMsg || !announcesDisplayLoss(message) || !hook.steps) return;
    const QCoreApplication* app = QCoreApplication::instance();
    // Only the main thread may touch the menu and the runtime; the plugin exits from there.
    if (!app || QThread::currentThread() != app->thread()) return;
    if (hook.ran.exchange(true)) return;
    nslog(QStringLiteral("the display is gone: quitting"));
    hook.steps();
}

}  // namespace

namespace QuitSignals {

bool install() {
    if (g_pipe[0] >= 0) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return false;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1) {
        }
        nslog(QStringLiteral("quit on signal %1").arg(static_cast<int>(byte)));
        requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int signal : std::array{SIGTERM, SIGINT, SIGHUP}) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

void requestQuit() { QCoreApplication::exit(0); }

void runBeforeDisplayLossExit(std::function<void()> steps) {
    DisplayLossHook& hook = displayLossHook();
    hook.steps = std::move(steps);
    if (hook.steps && !hook.installed) {
        hook.previous = qInstallMessageHandler(onQtMessage);
        hook.installed = true;
    } else if (!hook.steps && hook.installed) {
        qInstallMessageHandler(hook.previous);
        hook.previous = nullptr;
        hook.installed = false;
    }
}

}  // namespace QuitSignals
