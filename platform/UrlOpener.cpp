#include "platform/UrlOpener.h"

#include "platform/ProcessRunner.h"

#include <QStandardPaths>

#include <mutex>

namespace UrlOpener {
namespace {

std::mutex& openerMutex() {
    static std::mutex m;
    return m;
}

Opener& currentOpener() {
    static Opener opener;
    return opener;
}

bool openWithXdg(const QUrl& url) {
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) return false;
    return ProcessRunner::startDetached(xdgOpen, {QString::fromUtf8(url.toEncoded())});
}

}  // namespace

bool open(const QUrl& url) {
    Opener opener;
    {
        std::lock_guard lock(openerMutex());
        opener = currentOpener();
    }
    return opener ? opener(url) : openWithXdg(url);
}

Opener setOpenerForTesting(Opener opener) {
    std::lock_guard lock(openerMutex());
    Opener previous = std::move(currentOpener());
    currentOpener() = std::move(opener);
    return previous;
}

}  // namespace UrlOpener
