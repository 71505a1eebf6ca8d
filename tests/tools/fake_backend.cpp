// Serves the fake backend of the tests on 127.0.0.1, for trying the account panel by hand:
//
//     fake_backend [port] [--use]
//
// It answers every endpoint with the tests' default account until stopped (Ctrl-C). With
// --use it also stores its address as the "backendBaseUrl" setting of the current user's
// defaults, so Quorrin started afterwards signs in here; remove that setting to go back.

#include "support/FakeBackend.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    bool use = false;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == QLatin1String("--use")) {
            use = true;
            continue;
        }
        bool ok = false;
        const uint value = argument.toUInt(&ok);
        if (!ok || value > 65535) {
            std::fprintf(stderr, "usage: fake_backend [port] [--use]\n");
            return 2;
        }
        port = static_cast<quint16>(value);
    }

    testsupport::FakeBackend backend(port);
    if (!backend.running()) {
        std::fprintf(stderr, "fake_backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    if (use) {
        backend.useAsBackend();
        UserDefaults::standard().synchronize();
    }
    std::printf("fake backend: %s\n", backend.baseUrl().toUtf8().constData());
    std::fflush(stdout);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return 1;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // What was asked, by endpoint only: the queries carry passwords.
    std::size_t shown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto requests = backend.requests();
        for (; shown < requests.size(); ++shown)
            std::printf("%s %s\n", requests[shown].method.c_str(), requests[shown].path.c_str());
        std::fflush(stdout);
    });
    poll.start(200);
    return app.exec();
}
