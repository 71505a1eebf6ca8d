#include "Quorrin/runtime/V2rayLaunch.h"

#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/ShowToast.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "platform/AgentFiles.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

void chmodIfPresent(const QString& path, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Never through a link: only our own files get their modes changed.
    if (::lstat(name.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) ::chmod(name.constData(), mode);
}

}  // namespace

QString V2rayLaunch::bundleResourcesPath() { return Paths::bundleResourcesPath(); }

QString V2rayLaunch::coreLogPath() { return Paths::logsPath() + QStringLiteral("/v2ray-core.log"); }

QString V2rayLaunch::launchAgentsDirPath() { return Paths::launchAgentsPath() + QLatin1Char('/'); }

QString V2rayLaunch::launchAgentPlistFile() { return launchAgentsDirPath() + kAgentLabel + QStringLiteral(".plist"); }

QString V2rayLaunch::coreConfigPath() { return Paths::coreConfigPath(); }

QString V2rayLaunch::agentProgramPath() { return Paths::programsPath() + QStringLiteral("/quorrin-agent"); }

// The resources folder holds the server credentials (config.json) and the core log holds
// server addresses: the folder is the user's alone and so are those files. The programs
// in it are links to the installed ones and keep their own modes.
static void secureResourcesFolder() {
    chmodIfPresent(V2rayLaunch::bundleResourcesPath(), 0700);
    chmodIfPresent(V2rayLaunch::coreConfigPath(), 0600);
    chmodIfPresent(V2rayLaunch::coreLogPath(), 0600);
}

void V2rayLaunch::writeLaunchAgentPlist() {
    const QString folder = launchAgentsDirPath();
    // The folder above LaunchAgents also holds the user defaults; keep it private.
    if (!QFileInfo::exists(folder)) {
        Paths::ensureDirectory(Paths::preferencesPath(), 0700);
        Paths::ensureDirectory(folder, 0700);
    }

    const QString agentFile = launchAgentPlistFile();
    const QString label = QFileInfo(agentFile).completeBaseName();
    const QVariantMap agent{
        {QStringLiteral("Label"), label},
        {QStringLiteral("WorkingDirectory"), bundleResourcesPath()},
        {QStringLiteral("StandardOutPath"), coreLogPath()},
        {QStringLiteral("StandardErrorPath"), coreLogPath()},
        {QStringLiteral("ProgramArguments"),
         QStringList{QStringLiteral("./v2ray-core/v2ray"), QStringLiteral("-config"), coreConfigPath()}},
        {QStringLiteral("KeepAlive"), true},
    };
    nslog(agentFile);
    const QByteArray xml = PropertyList::toXml(agent);
    if (xml.isEmpty() || !writeFileAtomically(agentFile, xml, 0644)) {
        nslog(QStringLiteral("launchAgentPlistFile write faild."));
        return;
    }
    secureResourcesFolder();
}

void V2rayLaunch::startCore() {
    startPacServer();
    secureResourcesFolder();
    const QString agent = agentProgramPath();
    // Whatever runs under the label goes first, so a start while the core runs restarts it
    // with the present config.json and agent file. Their outcome does not matter: removing
    // what is not loaded is normal. When nothing of the label can be running there is
    // nothing for them to stop, and the core starts two agent runs sooner.
    if (AgentFiles::mayBeRunning(kAgentLabel)) runCommandOutput(agent, {QStringLiteral("remove"), kAgentLabel});
    if (AgentFiles::mayBeRunning(kAgentLabel))
        runCommandOutput(agent, {QStringLiteral("unload"), launchAgentPlistFile()});
    const ProcessRunner::Result load =
        ProcessRunner::runAndWait(agent, {QStringLiteral("load"), QStringLiteral("-wF"), launchAgentPlistFile()});
    nslog(load.succeeded() ? QStringLiteral("Start v2ray-core succeeded.")
                           : QStringLiteral("Start v2ray-core failed."));
}

void V2rayLaunch::stopCore() {
    stopPacServer();
    const QString agent = agentProgramPath();
    runCommandOutput(agent, {QStringLiteral("remove"), kAgentLabel});
    runCommandOutput(agent, {QStringLiteral("remove"), kLegacyHttpLabel});
    const ProcessRunner::Result unload =
        ProcessRunner::runAndWait(agent, {QStringLiteral("unload"), launchAgentPlistFile()});
    nslog(unload.succeeded() ? QStringLiteral("Stop v2ray-core succeeded.")
                             : QStringLiteral("Stop v2ray-core failed."));
}

void V2rayLaunch::openCoreLog() {
    const QString log = coreLogPath();
    if (!QFileInfo::exists(log)) {
        // Something to open, even before the core has ever run.
        Paths::ensureDirectory(Paths::logsPath(), 0700);
        writeFileAtomically(log, QByteArray(), 0600);
    }
    const auto said = [](bool opened) {
        nslog(opened ? QStringLiteral("open logs succeeded.") : QStringLiteral("open logs failed."));
    };
    if (!QFileInfo::exists(log)) {
        showToast(QStringLiteral("The log cannot be made: ") + log);
        return said(false);
    }
    openOrToast(QUrl::fromLocalFile(log), QStringLiteral("No application here opens the log: ") + log, said);
}

void V2rayLaunch::clearCoreLog() {
    // Emptied in place, not replaced: a running core keeps appending to the file it was
    // given, so a new file would never see its output again.
    Paths::ensureDirectory(Paths::logsPath(), 0700);
    const QByteArray log = QFile::encodeName(coreLogPath());
    const int fd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        nslog(QStringLiteral("clear logs failed."));
        return;
    }
    ::close(fd);
}
