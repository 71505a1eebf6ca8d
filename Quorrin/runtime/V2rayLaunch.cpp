#include "Quorrin/runtime/V2rayLaunch.h"

#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/runtime/SystemProxy.h"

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

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

struct SocksInbound {
    QByteArray host;
    quint16 port = 0;
};

// The first SOCKS inbound of config.json: where the core is to accept once it is up.
std::optional<SocksInbound> socksInbound(const QString& configPath) {
    // Written from a profile of the user defaults, so never larger than their bound.
    const FileContents file = readRegularFile(configPath, UserDefaults::kMaxFileBytes);
    if (!file.failure.isEmpty()) return std::nullopt;
    const nlohmann::json config = nlohmann::json::parse(file.bytes.toStdString(), nullptr, false);
    if (!config.is_object() || !config.contains("inbounds") || !config["inbounds"].is_array()) return std::nullopt;
    for (const nlohmann::json& inbound : config["inbounds"]) {
        if (!inbound.is_object() || inbound.value("protocol", nlohmann::json()) != "socks") continue;
        const nlohmann::json port = inbound.value("port", nlohmann::json());
        long long number = 0;
        if (port.is_number_integer())
            number = port.get<long long>();
        else if (port.is_string())
            number = QString::fromStdString(port.get<std::string>()).toLongLong();
        if (number <= 0 || number > 65535) return std::nullopt;
        std::string listen = "127.0.0.1";
        if (inbound.contains("listen") && inbound["listen"].is_string()) listen = inbound["listen"].get<std::string>();
        // A core that listens on every address accepts on loopback too.
        if (listen.empty() || listen == "0.0.0.0") listen = "127.0.0.1";
        if (listen == "::") listen = "::1";
        return SocksInbound{QByteArray::fromStdString(listen), static_cast<quint16>(number)};
    }
    return std::nullopt;
}

// True when a TCP connection to the inbound is accepted within a short bound.
bool accepts(const SocksInbound& inbound) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, inbound.host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(inbound.port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, inbound.host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(inbound.port);
        length = sizeof *v6;
    } else {
        return false;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected =
            ::poll(&pfd, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

// The pid of the program that quorrin-agent records for the core; 0 when none is recorded
// (the core has exited and been reaped).
long long recordedCorePid() {
    const FileContents record =
        readRegularFile(AgentFiles::programRecordPath(V2rayLaunch::kAgentLabel), AgentFiles::kMaxProgramRecordBytes);
    return record.bytes.split('\n').value(0).split(' ').value(0).trimmed().toLongLong();
}

qint64 fileSize(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Whether a line of the core's log is one of its informational lines
// ("2006/01/02 15:04:05 [Info] ..."). The core writes those from a logger of its own, which
// may put them after the line it exits with.
bool isInformationalLine(const QByteArray& line) {
    const qsizetype tag = line.indexOf(" [");
    if (tag < 0 || tag > 20) return false;
    const QByteArray level = line.mid(tag + 2);
    return level.startsWith("Info]") || level.startsWith("Debug]");
}

// Why the core ended, in its own words, from what it wrote to its log after `offset`: the
// line of a panic, which the stack trace follows, else its last line that is not an
// informational one, else its last line.
QString coreExitLine(qint64 offset) {
    // The agent makes the log; whatever stands in its place is read only when it is a file.
    const OpenedFile opened = openRegularFile(V2rayLaunch::coreLogPath());
    QFile log;
    if (opened.state != FileReadState::read ||
        !log.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !log.seek(offset))
        return {};
    QByteArray first;
    QByteArray last;
    QByteArray lastTelling;
    for (const QByteArray& raw : log.read(16 * 1024 * 1024).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("panic: ")) return QString::fromUtf8(line);
        if (line.isEmpty()) continue;
        // The agent may have started the core again meanwhile: a run begins with the line
        // the first began with, and only the first run's end tells why.
        if (first.isEmpty())
            first = line;
        else if (line == first)
            break;
        last = line;
        if (!isInformationalLine(line)) lastTelling = line;
    }
    return QString::fromUtf8(lastTelling.isEmpty() ? last : lastTelling);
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
    Paths::restrictOwnEntryMode(V2rayLaunch::bundleResourcesPath(), 0700);
    Paths::restrictOwnEntryMode(V2rayLaunch::coreConfigPath(), 0600);
    Paths::restrictOwnEntryMode(V2rayLaunch::coreLogPath(), 0600);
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

int V2rayLaunch::coreUpBoundMs() {
    const QByteArray text = qgetenv("QUORRIN_CORE_UP_BOUND_MS");
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 && value <= 3600 * 1000 ? value : kCoreUpBoundMs;
}

V2rayLaunch::CoreStartResult V2rayLaunch::loadCoreAgent(bool* loaded) {
    using namespace std::chrono_literals;
    const QString agent = agentProgramPath();
    // Whatever runs under the label goes first, so a start while the core runs restarts it
    // with the present config.json and agent file. Their outcome does not matter: removing
    // what is not loaded is normal. When nothing of the label can be running there is
    // nothing for them to stop, and the core starts two agent runs sooner.
    if (AgentFiles::mayBeRunning(kAgentLabel)) runCommandOutput(agent, {QStringLiteral("remove"), kAgentLabel});
    if (AgentFiles::mayBeRunning(kAgentLabel))
        runCommandOutput(agent, {QStringLiteral("unload"), launchAgentPlistFile()});
    const qint64 logOffset = fileSize(coreLogPath());
    const ProcessRunner::Result load =
        ProcessRunner::runAndWait(agent, {QStringLiteral("load"), QStringLiteral("-wF"), launchAgentPlistFile()});
    if (loaded) *loaded = load.succeeded();
    if (!load.succeeded()) return {false, QStringLiteral("v2ray-core cannot be started: quorrin-agent failed")};

    // The agent is loaded once the core is executed; a core that cannot use its
    // configuration exits a moment later, and the agent would start it again and again.
    // It is up when its SOCKS port accepts; without a SOCKS inbound to try, when it still
    // runs at the end of the bound.
    CoreStartResult result;
    const std::optional<SocksInbound> socks = socksInbound(coreConfigPath());
    const long long pid = recordedCorePid();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(coreUpBoundMs());
    const auto up = [&result] {
        result.supervisor = AgentFiles::runningSupervisor(kAgentLabel);
        return result;
    };
    for (;;) {
        if (socks && accepts(*socks)) return up();
        if (pid == 0 || recordedCorePid() != pid) {
            // The agent goes first: a core it started again would still be writing to the log.
            runCommandOutput(agent, {QStringLiteral("remove"), kAgentLabel});
            result = {false, coreExitLine(logOffset)};
            if (result.reason.isEmpty()) result.reason = QStringLiteral("v2ray-core exited at once");
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!socks) return up();
            result = {false, QStringLiteral("v2ray-core does not accept connections on %1:%2")
                                 .arg(QString::fromLatin1(socks->host))
                                 .arg(socks->port)};
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    runCommandOutput(agent, {QStringLiteral("remove"), kAgentLabel});
    return result;
}

V2rayLaunch::CoreStartResult V2rayLaunch::startCore() {
    // The script the server hands out sends to the SOCKS port the core is about to listen on.
    writePacFileForSocksPort();
    QString pacError;
    if (!startPacServer(&pacError)) {
        // Nothing of ours would answer at the PAC address, and whatever holds its port would
        // answer for us: as with the port check, the core is not started, and one that ran
        // is stopped.
        stopCoreBeforeStart();
        nslog(QStringLiteral("Start v2ray-core failed."));
        return {false, portConflictMessage(QStringLiteral("pac error - ") + pacError)};
    }
    secureResourcesFolder();
    bool loaded = false;
    const CoreStartResult result = loadCoreAgent(&loaded);
    nslog(loaded ? QStringLiteral("Start v2ray-core succeeded.") : QStringLiteral("Start v2ray-core failed."));
    if (!result.up) {
        nslog(QStringLiteral("v2ray-core did not come up: ") + result.reason);
        stopPacServer();
    }
    return result;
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

void V2rayLaunch::stopCoreBeforeStart() {
    if (AgentFiles::mayBeRunning(kAgentLabel) || AgentFiles::mayBeRunning(kLegacyHttpLabel)) return stopCore();
    stopPacServer();
    nslog(QStringLiteral("Stop v2ray-core succeeded."));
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
