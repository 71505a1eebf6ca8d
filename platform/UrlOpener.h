#pragma once

#include <QUrl>

#include <functional>

// Opens a URL with the desktop's default handler (xdg-open, started detached with the URL
// as its single argument). Tests replace the opener to see what would be opened.
namespace UrlOpener {

using Opener = std::function<bool(const QUrl&)>;

bool open(const QUrl& url);
// Opens `url` as open() does and tells `done` on the calling thread's event loop whether
// something opened it: false when there is no xdg-open or it ended with a failure within
// a few seconds (no handler for the file or scheme); a handler still running then counts
// as opened. With a test opener installed, `done` runs at once with its answer.
void openOrReport(const QUrl& url, std::function<void(bool opened)> done);
// Installs `opener` in place of xdg-open; an empty one restores it. Returns the previous.
Opener setOpenerForTesting(Opener opener);

}  // namespace UrlOpener
