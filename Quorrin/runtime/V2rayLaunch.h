#pragma once

#include <QString>

#include <sys/types.h>

// Runs the V2Ray core as a per-user agent, never as a child of the application: the agent
// file describes it, quorrin-agent loads and unloads it and keeps it alive, so the core
// outlives the application until someone stops it. Every operation reports its outcome in
// the log only.
namespace V2rayLaunch {

// The agent's label, and its file's name without ".plist".
inline const QString kAgentLabel = QStringLiteral("com.zantor.mac.v2ray-core");
// A label that stopping the core removes as well; nothing here ever writes it.
inline const QString kLegacyHttpLabel = QStringLiteral("com.zantor.mac.http.plist");

// The resources folder: the helper programs, "v2ray-core/", "config.json", "pac/".
QString bundleResourcesPath();
// The core's standard output and error: <logs>/v2ray-core.log.
QString coreLogPath();
// The LaunchAgents folder, with a final "/".
QString launchAgentsDirPath();
// launchAgentsDirPath() + "com.zantor.mac.v2ray-core.plist".
QString launchAgentPlistFile();
// bundleResourcesPath() + "/config.json", the core's "-config" argument.
QString coreConfigPath();
// The program that loads and unloads agents (quorrin-agent, installed beside us).
QString agentProgramPath();

// What a core start came to.
struct CoreStartResult {
    // The core accepts connections on the SOCKS port of config.json (or there is none).
    bool up = true;
    // Why not, for the user: the core's own last line when it exited, else what failed.
    QString reason;
    // The supervisor that quorrin-agent left keeping the core up, when it is up (0 when none
    // is known): the core ends with it.
    pid_t supervisor = 0;
};

// How long a started core may take before its SOCKS port accepts; after that the start
// has failed. QUORRIN_CORE_UP_BOUND_MS replaces it (the tests give a sanitized core on a
// busy machine longer, and a short one to the test of the bound itself).
inline constexpr int kCoreUpBoundMs = 10000;
int coreUpBoundMs();

// Writes the agent file (creating the LaunchAgents folder when missing).
void writeLaunchAgentPlist();
// Starts the PAC and file server and (re)loads the agent, so a start while the core
// runs restarts it with the present config.json; then waits until the core accepts on its
// SOCKS port. A core that exits first, or does not accept within coreUpBoundMs(), is not
// left to be restarted over and over: its agent is removed and the server stopped. A PAC
// server that cannot listen fails the start before the agent is loaded (a core that ran is
// stopped), with the port in the reason. The PAC file is written anew first when the SOCKS
// port it holds is not the one the core takes.
CoreStartResult startCore();
// The part of startCore that runs the helper programs and waits for the core: the agent's
// remove, unload (each only when something of the label may run) and load, then the wait.
// Touches no state of the application, so it may run off the main thread. `loaded` tells
// whether the load succeeded.
CoreStartResult loadCoreAgent(bool* loaded);
// Stops the PAC and file server and unloads the agent; returns once the core is gone
// and its ports are free.
void stopCore();
// stopCore as a core start's port check needs it: when nothing of either label can be
// running, only the server is stopped, without the three agent runs that would find
// nothing to stop.
void stopCoreBeforeStart();
// Opens the core log with the desktop's default application, creating it when absent; a
// toast says so when nothing opens it.
void openCoreLog();
// Empties the core log.
void clearCoreLog();

// The local PAC and file server, the PAC file and the system proxy switching have
// headers of their own: PacServer.h, PacFile.h, SystemProxy.h.

}  // namespace V2rayLaunch
