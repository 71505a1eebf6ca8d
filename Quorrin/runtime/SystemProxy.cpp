#include "Quorrin/runtime/SystemProxy.h"
#include "Quorrin/runtime/V2rayLaunch.h"

#include "Quorrin/model/Settings.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/ShowToast.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr std::array<const char*, 6> kModeNames = {"global", "off", "manual", "pac", "backup", "restore"};

std::function<void()>& coreStopper() {
    static std::function<void()> stopper = [] { V2rayLaunch::stopCoreBeforeStart(); };
    return stopper;
}

// The PAC URL of the last switch to pac, while that is what the desktop has; "" otherwise.
// A connect switches from its worker thread, a PAC file refresh from the main thread.
std::mutex& handedPacUrlMutex() {
    static std::mutex m;
    return m;
}
QString& handedPacUrl() {
    static QString url;
    return url;
}

// "<owner> <group>" of the file itself (a symbolic link is not followed), as a long
// listing shows them: names, or the numbers when the system knows no name. "" when the
// file cannot be read.
QString ownerAndGroup(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* pwFound = nullptr;
    group gr{};
    group* grFound = nullptr;
    const QString owner = (::getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &pwFound) == 0 && pwFound)
                              ? QString::fromLocal8Bit(pwFound->pw_name)
                              : QString::number(st.st_uid);
    const QString groupName = (::getgrgid_r(st.st_gid, &gr, buffer.data(), buffer.size(), &grFound) == 0 && grFound)
                                  ? QString::fromLocal8Bit(grFound->gr_name)
                                  : QString::number(st.st_gid);
    return owner + u' ' + groupName;
}

// Gandry says why it refuses in one line on standard error, its last; the end of what it
// wrote is all that is kept of it.
constexpr qsizetype kKeptToolErrorBytes = 4096;

// Why a run of Gandry failed, in words for the user.
QString proxyToolFailure(const ProcessRunner::Result& run) {
    if (!run.started) return QStringLiteral("Gandry cannot be started");
    if (run.timedOut) return QStringLiteral("Gandry did not finish in time");
    if (!run.exited) return QStringLiteral("Gandry ended abnormally");
    QList<QByteArray> lines = run.errorTail.split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    if (!lines.isEmpty()) return loggableText(QString::fromUtf8(lines.last().trimmed()));
    return QStringLiteral("Gandry failed with exit status ") + QString::number(run.exitStatus);
}

}  // namespace

QString systemProxyModeName(SystemProxyMode mode) {
    return QString::fromLatin1(kModeNames[static_cast<std::size_t>(mode)]);
}

SystemProxyMode systemProxyModeFromName(const QString& name) {
    for (std::size_t i = 0; i < kModeNames.size(); ++i)
        if (name == QLatin1String(kModeNames[i])) return static_cast<SystemProxyMode>(i);
    return SystemProxyMode::manual;
}

namespace V2rayLaunch {

QString cmdScriptPath() { return Paths::bundleResourcesPath() + QStringLiteral("/cmd.sh"); }

QString desktopPacUrl() {
    // Read now rather than at first use: a port saved in the preferences applies to the
    // very next switch.
    const QString url =
        QStringLiteral("http://127.0.0.1:") + settingText(SettingsKey::localPacPort) + QStringLiteral("/pac/proxy.js");
    // Hashed as it is read, however large; a FIFO or a device in its place is not read.
    const OpenedFile opened = openRegularFile(PACFilePath());
    QFile script;
    if (opened.state != FileReadState::read ||
        !script.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return url;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!digest.addData(&script)) return url;
    return url + QStringLiteral("?v=") + QString::fromLatin1(digest.result().toHex().left(12));
}

SystemProxyResult setSystemProxy(SystemProxyMode mode, const QString& httpPort, const QString& sockPort) {
    const QString pacUrl = desktopPacUrl();
    // Backup leaves the desktop as it is; every other mode replaces what it was given.
    {
        const std::lock_guard lock(handedPacUrlMutex());
        if (mode == SystemProxyMode::pac)
            handedPacUrl() = pacUrl;
        else if (mode != SystemProxyMode::backup)
            handedPacUrl().clear();
    }
    const QString name = systemProxyModeName(mode);
    // Empty ports stay empty arguments: Gandry reads its arguments by position.
    const ProcessRunner::Result result = ProcessRunner::runKeepingErrorTail(
        Paths::bundleResourcesPath() + QStringLiteral("/Gandry"),
        {QStringLiteral("-mode"), name, QStringLiteral("-pac-url"), pacUrl, QStringLiteral("-http-port"), httpPort,
         QStringLiteral("-sock-port"), sockPort},
        kKeptToolErrorBytes);
    nslog(QStringLiteral("setSystemProxy ") + name +
          (result.succeeded() ? QStringLiteral(" succeeded.") : QStringLiteral(" failed.")));
    if (result.succeeded()) return {};
    return {false, proxyToolFailure(result)};
}

SystemProxyResult refreshDesktopPacUrl() {
    {
        const std::lock_guard lock(handedPacUrlMutex());
        if (handedPacUrl().isEmpty() || handedPacUrl() == desktopPacUrl()) return {};
    }
    return setSystemProxy(SystemProxyMode::pac, QString(), QString());
}

QString notGivenBackMessage(const QString& before, const SystemProxyResult& restored) {
    QString message = QStringLiteral(
                          "The desktop's proxy settings could not be given back, so programs may still "
                          "use the stopped proxy: ") +
                      restored.reason;
    if (!before.isEmpty()) message = before + QLatin1Char('\n') + message;
    return message;
}

void forgetDesktopPacUrlForTesting() {
    const std::lock_guard lock(handedPacUrlMutex());
    handedPacUrl().clear();
}

void ensureGandryOwnership() {
    const QString script = cmdScriptPath();
    if (!QFileInfo::exists(script)) return;
    const QString owner = ownerAndGroup(Paths::bundleResourcesPath() + QStringLiteral("/Gandry"));
    nslog(QStringLiteral("Permission is ") + owner);
    if (owner == QLatin1String("root admin")) {
        nslog(QStringLiteral("Permission is ok"));
        return;
    }
    runCommandOutput(QStringLiteral("/bin/chmod"), {QStringLiteral("755"), script});
    nslog(QStringLiteral("res:"));
    // The script would have to run with administrator rights through a system prompt; this
    // desktop offers no such facility to the application, so the privileged run cannot be
    // prepared and start-up goes on without it.
    print(QStringLiteral("error scriptObject"));
}

bool checkPort(const QString& host, const QString& port, const QString& name, QString* why) {
    const QString kiltern = Paths::bundleResourcesPath() + QStringLiteral("/Kiltern");
    const QFileInfo info(kiltern);
    if (info.exists() && !info.isExecutable())
        runCommandOutput(QStringLiteral("/bin/chmod"), {QStringLiteral("+x"), kiltern});
    // The host and the port come from the settings: each is an argument of its own, so no
    // shell ever reads them.
    const QString output = runCommandOutput(kiltern, {QStringLiteral("-cmd"), QStringLiteral("port"),
                                                      QStringLiteral("-h"), host, QStringLiteral("-p"), port})
                               .value_or(QString());
    const QString command = QStringLiteral("./Kiltern -cmd port -h ") + host + QStringLiteral(" -p ") + port;
    nslog(QStringLiteral("checkPort: res=(") + loggableText(output) + QStringLiteral(") cmd=(") + command + u')');
    if (output == QLatin1String("ok")) return true;
    const QString said = name + QStringLiteral(" error - ") + output;
    showToast(said, 5);
    if (why) *why = said;
    return false;
}

bool verifyLocalPorts(QString* why) {
    // Neither the core nor our own server may hold a port while the ports are tested.
    if (coreStopper()) coreStopper()();
    stopPacServer();

    const QString sockPort = settingText(SettingsKey::localSockPort);
    const QString sockHost = settingText(SettingsKey::localSockHost);
    const QString httpPort = settingText(SettingsKey::localHttpPort);
    const QString httpHost = settingText(SettingsKey::localHttpHost);
    const QString pacPort = settingText(SettingsKey::localPacPort);

    const auto clash = [why](const QString& said) {
        showToast(said, 2);
        if (why) *why = said;
        return false;
    };
    // Compared as texts, as they are stored.
    if (sockPort == httpPort) return clash(QStringLiteral("the ports (sock,http) cannot be the same: ") + httpPort);
    if (httpPort == pacPort) return clash(QStringLiteral("the ports (http,pac) cannot be the same:") + pacPort);
    if (sockPort == pacPort) return clash(QStringLiteral("the ports (sock,pac) cannot be the same:") + pacPort);
    if (!checkPort(sockHost, sockPort, QStringLiteral("socks"), why)) return false;
    if (!checkPort(httpHost, httpPort, QStringLiteral("http"), why)) return false;
    return checkPort(QStringLiteral("0.0.0.0"), pacPort, QStringLiteral("pac"), why);
}

QString portConflictMessage(const QString& why) {
    const QString conflict = QStringLiteral("端口冲突");
    return why.isEmpty() ? conflict : conflict + QStringLiteral(": ") + why;
}

std::function<void()> setCoreStopper(std::function<void()> stopper) {
    return std::exchange(coreStopper(), std::move(stopper));
}

}  // namespace V2rayLaunch
