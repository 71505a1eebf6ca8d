#pragma once

#include "Quorrin/runtime/SystemProxy.h"
#include "Quorrin/runtime/V2rayLaunch.h"

#include <QString>

#include <memory>

// The operations of the runtime that touch the machine: the agent file, the port checks,
// the core and its PAC server, the proxy tool, the PAC file. The menu controller and the
// start-up and quit steps go through this interface, so tests can record the calls and
// their order; the real services are V2rayLaunch's. The steps of a connect, and the
// start-up's helper runs, call them on the runtime's worker thread (RuntimeWorker), one at
// a time.
class RuntimeServices {
public:
    virtual ~RuntimeServices() = default;

    virtual void ensureGandryOwnership() = 0;
    virtual void writeLaunchAgentPlist() = 0;
    // False when the ports clash or one is taken, with which and why in `why`.
    virtual bool verifyLocalPorts(QString* why) = 0;
    // Up only once the core accepts on its SOCKS port; otherwise why not.
    virtual V2rayLaunch::CoreStartResult startCore() = 0;
    virtual void stopCore() = 0;
    virtual SystemProxyResult setSystemProxy(SystemProxyMode mode, const QString& httpPort,
                                             const QString& sockPort) = 0;
    virtual bool generatePacFile(bool rewrite) = 0;
    // Before a switch to pac: true when the PAC server listens at the PAC address and serves
    // the PAC file there (written anew when it did not), so that the desktop is never pointed
    // at an address that answers nothing, or that another program answers. Otherwise false,
    // with why in `why`.
    virtual bool pacFileReady(QString* why) = 0;
    // After the PAC file was written anew: the desktop in pac mode is given the new script's
    // address (V2rayLaunch::refreshDesktopPacUrl).
    virtual SystemProxyResult refreshDesktopPac() = 0;
    // The local PAC and file server again, on the stored PAC port.
    virtual void restartPacServer() = 0;
    virtual void openCoreLog() = 0;

    // The services in use: the real ones unless a test installed others.
    static RuntimeServices& current();
    // The same, held: a step that runs off the main thread keeps the services it began with.
    static std::shared_ptr<RuntimeServices> currentShared();
    // Installs `services` (null: the real ones again). Returns what was installed before.
    static std::shared_ptr<RuntimeServices> install(std::shared_ptr<RuntimeServices> services);
    static std::shared_ptr<RuntimeServices> real();
};
