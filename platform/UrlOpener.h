#pragma once

#include <QUrl>

#include <functional>

// Opens a URL with the desktop's default handler (xdg-open, started detached with the URL
// as its single argument). Tests replace the opener to see what would be opened.
namespace UrlOpener {

using Opener = std::function<bool(const QUrl&)>;

bool open(const QUrl& url);
// Installs `opener` in place of xdg-open; an empty one restores it. Returns the previous.
Opener setOpenerForTesting(Opener opener);

}  // namespace UrlOpener
