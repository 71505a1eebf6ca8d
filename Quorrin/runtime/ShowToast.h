#pragma once

#include <QString>

#include <functional>
#include <optional>

// Shows a short message in the floating toast window, replacing the toast on screen at
// once. `seconds` replaces the toast's own display time when given. Main thread only.
void showToast(const QString& message, std::optional<double> seconds = std::nullopt);

// What puts a toast on screen. The menu shell installs the toast window here when it
// starts; until then toasts go nowhere. Returns the presenter that was installed before.
using ToastPresenter = std::function<void(const QString& message, std::optional<double> seconds)>;
ToastPresenter setToastPresenter(ToastPresenter presenter);
