// The switch's readiness check for the PAC file beside the PAC server, in a process of their
// own, so that a test can run them as a user whose file modes apply (root reads anything).
//   pac_ready_probe
// Starts the PAC server on the "localPacPort" setting, runs the real readiness check the
// switch to pac runs, prints "ready true" or "ready false" on a line of its own, and serves
// until its standard input closes.
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/RuntimeServices.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    V2rayLaunch::startPacServer();
    if (!V2rayLaunch::webServer().isListening()) {
        std::fprintf(stderr, "pac_ready_probe: the PAC server did not start\n");
        return 1;
    }
    const bool ready = RuntimeServices::real()->pacFileReady(nullptr);
    std::printf("ready %s\n", ready ? "true" : "false");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    V2rayLaunch::stopPacServer();
    return 0;
}
