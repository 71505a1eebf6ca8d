/*
 * Forwards the runtime's machine operations to V2rayLaunch and holds the one process-wide slot
 * that decides which implementation callers get. The slot fills itself with the real services on
 * first use; install swaps its content, and current and currentShared read it.
 */
#include "Quorrin/runtime/RuntimeServices.h"

#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/V2rayLaunch.h"

#include <utility>

namespace {

class RealRuntimeServices final : public RuntimeServices {
public:
    void ensureGandryOwnership() override { V2rayLaunch::ensureGandryOwnership(); }
    void writeLaunchAgentPlist() override { V2rayLaunch::writeLaunchAgentPlist(); }
    bool verifyLocalPorts(QString* why) override { return V2rayLaunch::verifyLocalPorts(why); }
    V2rayLaunch::CoreStartResult startCore() override { return V2rayLaunch::startCore(); }
    void stopCore() override { V2rayLaunch::stopCore(); }
    SystemProxyResult setSystemProxy(SystemProxyMode mode, const QString& httpPort, const QString& sockPort) override {
        return V2rayLaunch::setSystemProxy(mode, httpPort, sockPort);
    }
    bool generatePacFile(bool rewrite) override { return V2rayLaunch::GeneratePACFile(rewrite); }
    // The server is checked first: when it isn't ready, writePacFile isn't called and whatever
    // pacServerReady left in `why` is kept. The text below is set for a failed write, and `why`
    // may be null there.
    bool pacFileReady(QString* why) override {
        if (!V2rayLaunch::pacServerReady(why)) return false;
        if (V2rayLaunch::writePacFile(false)) return true;
        if (why) *why = QStringLiteral("the PAC file could not be written: ") + V2rayLaunch::PACFilePath();
        return false;
    }
    SystemProxyResult refreshDesktopPac() override { return V2rayLaunch::refreshDesktopPacUrl(); }
    void restartPacServer() override { V2rayLaunch::startPacServer(); }
    void openCoreLog() override { V2rayLaunch::openCoreLog(); }
};

// Returns the slot itself by reference, so that install can exchange its content.
std::shared_ptr<RuntimeServices>& installed() {
    static std::shared_ptr<RuntimeServices> services = RuntimeServices::real();
    return services;
}

}  // namespace

std::shared_ptr<RuntimeServices> RuntimeServices::real() { return std::make_shared<RealRuntimeServices>(); }

// This reference doesn't keep the services alive: after an install they last only as long as
// somebody holds the returned pointer or one from currentShared.
RuntimeServices& RuntimeServices::current() { return *installed(); }

std::shared_ptr<RuntimeServices> RuntimeServices::currentShared() { return installed(); }

std::shared_ptr<RuntimeServices> RuntimeServices::install(std::shared_ptr<RuntimeServices> services) {
    if (!services) services = real();
    return std::exchange(installed(), std::move(services));
}
