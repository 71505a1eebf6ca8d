#pragma once

#include <QString>

#include <functional>

// The system proxy modes. The lower-case name is the text form: it is what Gandry gets
// after "-mode" and what the "runMode" setting stores. Gandry numbers the modes its own
// way, so only the names ever cross to it.
enum class SystemProxyMode {
    global = 0,   // the system proxies point at the local HTTP and SOCKS ports
    off = 1,      // start-up
    manual = 2,   // the manual run mode
    pac = 3,      // the PAC run mode
    backup = 4,   // save the current settings before switching them
    restore = 5,  // put the saved settings back
};

QString systemProxyModeName(SystemProxyMode mode);
// A stored name that is none of the six reads as manual.
SystemProxyMode systemProxyModeFromName(const QString& name);

// What a run of the proxy tool came to.
struct SystemProxyResult {
    bool succeeded = true;
    // Why not, for the user: the tool's own last line on standard error when it refused,
    // else what went wrong with the run itself.
    QString reason;
};

namespace V2rayLaunch {

// bundleResourcesPath + "/cmd.sh": an installer script that this build does not ship.
QString cmdScriptPath();

// Runs Gandry from the resources folder with exactly eight arguments ("-mode", the mode's
// name, "-pac-url", desktopPacUrl(), "-http-port", httpPort, "-sock-port", sockPort), waits
// for it and logs whether it succeeded. Callers pass "" for both ports in every mode but
// global. The tool's standard output goes where ours goes; its standard error too, and
// the end of it is kept for the reason of a refusal.
SystemProxyResult setSystemProxy(SystemProxyMode mode, const QString& httpPort, const QString& sockPort);

// The PAC URL handed to the desktop: "http://127.0.0.1:" + the "localPacPort" setting as it
// is now + "/pac/proxy.js", followed by "?v=" and a short digest of the PAC file's content
// when there is a PAC file. PAC runners keep a script by its URL for as long as they run
// (GNOME's for the whole session), so a new script has to come under a new URL; the file
// server ignores the query.
QString desktopPacUrl();

// Called after the PAC file was written: when this process last switched the desktop to
// pac, and the script's URL has changed since, switches it to pac once more so that every
// PAC client fetches the new script. The outcome of that run; success when none was needed.
SystemProxyResult refreshDesktopPacUrl();

// What the user is told when the proxy tool could not give the desktop its settings back
// (`restored` failed): `before` (the reason of what went wrong first, when there was one),
// then that the desktop may still point at the local proxy, with the tool's reason.
QString notGivenBackMessage(const QString& before, const SystemProxyResult& restored);

// Forgets which PAC URL the desktop was given. For tests, with each fresh HOME.
void forgetDesktopPacUrlForTesting();

// Checks that Gandry has the owner the installer script gives it. Without the installer
// script in the resources folder (none is shipped) it does nothing at all. With one, it
// logs Gandry's owner and group; when they are not "root admin" it makes the script
// executable and prints "error scriptObject": this desktop has no prompt through which the
// application could run the script with administrator rights.
void ensureGandryOwnership();

// Asks Kiltern whether host:port can be listened on. True when it answers "ok"; otherwise
// shows the toast "<name> error - <answer>" for 5 seconds, puts its text in `why` and answers
// false.
bool checkPort(const QString& host, const QString& port, const QString& name, QString* why = nullptr);

// Stops the core and the PAC/file server, then checks that the SOCKS, HTTP and PAC ports
// differ (as texts) and that each can be listened on, stopping at the first failure. On a
// failure `why` gets the text of its toast, which names the port.
bool verifyLocalPorts(QString* why = nullptr);

// What the panel's message box says of ports that cannot be used: "端口冲突", then `why`
// (which port, and what was found) when there is one.
QString portConflictMessage(const QString& why);

// How verifyLocalPorts stops the core before it tests the ports:
// V2rayLaunch::stopCoreBeforeStart unless a test installs its own. Returns the stopper installed before.
std::function<void()> setCoreStopper(std::function<void()> stopper);

}  // namespace V2rayLaunch
