/*
 * Sends toast messages to one replaceable presenter, moving calls from other threads to the
 * application's thread first. With no presenter installed a message is dropped without a log line.
 */
#include "Quorrin/runtime/ShowToast.h"

#include "platform/UrlOpener.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace {

ToastPresenter& presenter() {
    static ToastPresenter p;
    return p;
}

}  // namespace

void showToast(const QString& message, std::optional<double> seconds) {
    // A port check of a connect runs off the main thread; the toast is a window.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // Queued, so the caller doesn't wait; both values are captured as copies because the
        // caller's may be gone when the call runs.
        QMetaObject::invokeMethod(
            app, [message, seconds] { showToast(message, seconds); }, Qt::QueuedConnection);
        return;
    }
    if (presenter()) presenter()(message, seconds);
}

void openOrToast(const QUrl& url, const QString& failure, std::function<void(bool opened)> done) {
    // On failure the toast comes before `done`, which may be empty.
    UrlOpener::openOrReport(url, [failure, done = std::move(done)](bool opened) {
        if (!opened) showToast(failure);
        if (done) done(opened);
    });
}

ToastPresenter setToastPresenter(ToastPresenter next) { return std::exchange(presenter(), std::move(next)); }
