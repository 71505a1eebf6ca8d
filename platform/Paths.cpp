#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

namespace {

struct Computed {
    QString home, configHome, dataHome, stateHome, programs, installedResources;
};

std::mutex& pathsMutex() {
    static std::mutex m;
    return m;
}

std::optional<Computed>& cache() {
    static std::optional<Computed> c;
    return c;
}

QString envDir(const char* name, const QString& fallback) {
    const QString v = qEnvironmentVariable(name);
    // The XDG rules ignore relative paths.
    if (!v.isEmpty() && QDir::isAbsolutePath(v)) return QDir::cleanPath(v);
    return fallback;
}

QString executableDir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.symLinkTarget().isEmpty() ? QDir::currentPath() : QFileInfo(self.symLinkTarget()).absolutePath();
}

Computed compute() {
    Computed c;
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    c.home = QDir::cleanPath(home);
    c.configHome = envDir("XDG_CONFIG_HOME", c.home + QStringLiteral("/.config"));
    c.dataHome = envDir("XDG_DATA_HOME", c.home + QStringLiteral("/.local/share"));
    c.stateHome = envDir("XDG_STATE_HOME", c.home + QStringLiteral("/.local/state"));
    // The build tree keeps every program in one folder with the resources beside them; an
    // installation puts the helpers and the resources where the build configured them,
    // found from the running program's folder.
    const QString binaries = executableDir();
    const QString buildTree = binaries + QStringLiteral("/resources");
    if (QFileInfo(buildTree).isDir()) {
        c.programs = binaries;
        c.installedResources = buildTree;
    } else {
        c.programs = QDir::cleanPath(binaries + QStringLiteral("/" QUORRIN_BIN_TO_TOOLS));
        c.installedResources = QDir::cleanPath(binaries + QStringLiteral("/" QUORRIN_BIN_TO_RESOURCES));
    }
    return c;
}

const Computed& paths() {
    std::lock_guard lock(pathsMutex());
    if (!cache()) cache() = compute();
    return *cache();
}

}  // namespace

namespace Paths {

QString home() { return paths().home; }
QString configHome() { return paths().configHome; }
QString dataHome() { return paths().dataHome; }
QString stateHome() { return paths().stateHome; }

QString runtimeHome() {
    const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!set.isEmpty() && QDir::isAbsolutePath(set)) return QDir::cleanPath(set);
    // A session without one: a private folder of our own in the shared temporary folder,
    // where anyone could have made that name first.
    const uid_t uid = ::geteuid();
    const passwd* user = ::getpwuid(uid);
    const QString name = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(uid);
    const QString fallback = QDir::tempPath() + QStringLiteral("/runtime-") + name;
    const QByteArray path = QFile::encodeName(fallback);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return {};
    return fallback;
}

QString bundleResourcesPath() { return dataHome() + QStringLiteral("/quorrin/Resources"); }
QString coreConfigPath() { return bundleResourcesPath() + QStringLiteral("/config.json"); }
QString logsPath() { return stateHome() + QStringLiteral("/quorrin"); }
QString launchAgentsPath() { return configHome() + QStringLiteral("/quorrin/LaunchAgents"); }
QString preferencesPath() { return configHome() + QStringLiteral("/quorrin"); }
QString userDefaultsPath() { return preferencesPath() + QStringLiteral("/com.zantor.mac.Quorrin.plist"); }
QString installedResourcesPath() { return paths().installedResources; }
QString programsPath() { return paths().programs; }

bool ensureDirectory(const QString& path, int mode) {
    if (!QDir().mkpath(path)) return false;
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

void resetForTesting() {
    std::lock_guard lock(pathsMutex());
    cache().reset();
}

}  // namespace Paths
