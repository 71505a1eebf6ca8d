#include "Quorrin/runtime/V2rayLaunch.h"

// The local PAC and file server is not built yet: starting and stopping it do nothing for
// now, so the core's start and stop already call them in their place.
void V2rayLaunch::startPacServer() {}

void V2rayLaunch::stopPacServer() {}
