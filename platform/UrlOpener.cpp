#include "platform/UrlOpener.h"

#include "platform/ProcessRunner.h"

#include <QCoreApplication>
#include <QProcess>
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

void openOrReport(const QUrl& url, std::function<void(bool opened)> done) {
    const auto tell = [done](bool opened) {
        if (done) done(opened);
    };
    Opener opener;
    {
        std::lock_guard lock(openerMutex());
        opener = currentOpener();
    }
    if (opener) return tell(opener(url));
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) return tell(false);
    // xdg-open runs in the background of a small fixed script that reports its exit status
    // when it ends within five seconds and success when it is still running then (it may
    // be the handler itself by now); the handler outlives the script either way. The URL
    // is a positional parameter, never part of the script.
    static const QString script = QStringLiteral(
        "\"$0\" \"$1\" </dev/null >/dev/null 2>&1 & p=$!; n=0; "
        "while [ $n -lt 50 ] && kill -0 $p 2>/dev/null; do sleep 0.1; n=$((n+1)); done; "
        "kill -0 $p 2>/dev/null && exit 0; wait $p");
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, tell](int exitCode, QProcess::ExitStatus status) {
        tell(status == QProcess::NormalExit && exitCode == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        tell(false);
        process->deleteLater();
    });
    process->start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), script, xdgOpen, QString::fromUtf8(url.toEncoded())});
}

Opener setOpenerForTesting(Opener opener) {
    std::lock_guard lock(openerMutex());
    Opener previous = std::move(currentOpener());
    currentOpener() = std::move(opener);
    return previous;
}

}  // namespace UrlOpener
