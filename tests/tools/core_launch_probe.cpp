// Starts or stops the core from a process of its own, as an earlier or a later run of the
// application would, so the tests can check that the core belongs to no one process.
//   core_launch_probe start | stop
#include "Quorrin/runtime/V2rayLaunch.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
        V2rayLaunch::startCore();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "stop") == 0) {
        V2rayLaunch::stopCore();
        return 0;
    }
    std::fprintf(stderr, "usage: core_launch_probe start|stop\n");
    return 2;
}
