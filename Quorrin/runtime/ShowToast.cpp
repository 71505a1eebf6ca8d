#include "Quorrin/runtime/ShowToast.h"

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

ToastPresenter setToastPresenter(ToastPresenter next) { return std::exchange(presenter(), std::move(next)); }
