#include "Quorrin/runtime/ShowToast.h"

#include "platform/UrlOpener.h"

#include <utility>

namespace {

ToastPresenter& presenter() {
    static ToastPresenter p;
    return p;
}

}  // namespace

void showToast(const QString& message, std::optional<double> seconds) {
    if (presenter()) presenter()(message, seconds);
}

void openOrToast(const QUrl& url, const QString& failure, std::function<void(bool opened)> done) {
    UrlOpener::openOrReport(url, [failure, done = std::move(done)](bool opened) {
        if (!opened) showToast(failure);
        if (done) done(opened);
    });
}

ToastPresenter setToastPresenter(ToastPresenter next) { return std::exchange(presenter(), std::move(next)); }
