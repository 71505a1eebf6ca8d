#include "platform/Paths.h"

#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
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

// What `path` names now, a symbolic link itself rather than what it leads to, held without
// opening it for reading: whatever its mode, and a FIFO without waiting for a writer.
UniqueFd openWithoutFollowing(const QString& path) {
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// Sets the mode of what `fd` holds, whatever its name leads to by then. A descriptor of
// O_PATH takes no fchmod(); its name under /proc/self/fd reaches the same file.
bool setModeOfOpened(int fd, mode_t mode) {
    return ::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), mode) == 0;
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
    // Checked and tightened through one descriptor, so a name swapped in between is not.
    const UniqueFd folder = openWithoutFollowing(fallback);
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
    if ((st.st_mode & 077) != 0 && !setModeOfOpened(folder.get(), 0700)) return {};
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
    const UniqueFd folder = openWithoutFollowing(path);
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0) return false;
    // A symbolic link the user put there leads to a folder of theirs: it is used as it is.
    if (S_ISLNK(st.st_mode)) return QFileInfo(path).isDir();
    return S_ISDIR(st.st_mode) && setModeOfOpened(folder.get(), static_cast<mode_t>(mode));
}

bool restrictOwnEntryMode(const QString& path, int mode) {
    const UniqueFd entry = openWithoutFollowing(path);
    struct stat st {};
    if (!entry || ::fstat(entry.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    // A file of two names is also somebody's elsewhere.
    const bool ours = S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
    return ours && setModeOfOpened(entry.get(), static_cast<mode_t>(mode));
}

void resetForTesting() {
    std::lock_guard lock(pathsMutex());
    cache().reset();
}

}  // namespace Paths
