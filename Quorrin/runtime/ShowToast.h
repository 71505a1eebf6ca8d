#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Shows a short message in the floating toast window, replacing the toast on screen at
// once. `seconds` replaces the toast's own display time when given. Main thread only.
void showToast(const QString& message, std::optional<double> seconds = std::nullopt);

// Opens `url` with the desktop's handler; when nothing opens it (no handler for the file
// or scheme), a toast says `failure`. `done` then hears whether it was opened.
void openOrToast(const QUrl& url, const QString& failure, std::function<void(bool opened)> done = {});

// What puts a toast on screen. The menu shell installs the toast window here when it
// starts; until then toasts go nowhere. Returns the presenter that was installed before.
using ToastPresenter = std::function<void(const QString& message, std::optional<double> seconds)>;
ToastPresenter setToastPresenter(ToastPresenter presenter);
