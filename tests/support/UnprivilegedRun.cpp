#include "support/UnprivilegedRun.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The memory cap of RunLimits::capMemory.
constexpr long kCappedMegabytes = 768;

bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// In the child, before the program runs.
void switchUser(const UnprivilegedUser& user) {
    if (!user.switched) return;
    // Group first: once the user is switched, the groups can no longer be changed.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0)
        ::_exit(125);
}

}  // namespace

std::optional<UnprivilegedUser> unprivilegedUser() {
    if (::geteuid() != 0) return UnprivilegedUser{::geteuid(), ::getegid(), false};
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) return std::nullopt;
    return UnprivilegedUser{nobody->pw_uid, nobody->pw_gid, true};
}

bool handOverTree(const QString& path, const UnprivilegedUser& user) {
    if (!user.switched) return true;
    bool ok = ::lchown(QFile::encodeName(path).constData(), user.uid, user.gid) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) ok = ::lchown(QFile::encodeName(it.next()).constData(), user.uid, user.gid) == 0 && ok;
    return ok;
}

ProgramRun runAs(const UnprivilegedUser& user, const QString& program, const QStringList& arguments,
                 QProcessEnvironment env, const RunLimits& limits) {
    const bool sanitized = sanitizedBuild();
    if (limits.capMemory && sanitized) {
        // The sanitizer reserves far more address space than any cap would allow; its own
        // limit on the resident memory ends the program instead.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + u':') +
                                                       QStringLiteral("hard_rss_limit_mb=%1").arg(kCappedMegabytes));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    const bool capData = limits.capMemory && !sanitized;
    const bool fullDisk = limits.fullDisk;
    process.setChildProcessModifier([user, capData, fullDisk] {
        if (capData) {
            // The memory the program allocates, not the files it maps: the application's
            // store may be mapped whole up to its bound, which is above the cap, while a
            // reader that reads it into memory without end still fails fast.
            const rlim_t bytes = static_cast<rlim_t>(kCappedMegabytes) * 1024 * 1024;
            const rlimit cap{bytes, bytes};
            ::setrlimit(RLIMIT_DATA, &cap);
        }
        if (fullDisk) {
            // A write past the cap fails rather than ending the program, as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &none);
        }
        switchUser(user);
    });
    process.start(program, arguments);
    return waitForRun(process, limits.timeout);
}

void startAs(QProcess& process, const UnprivilegedUser& user, const QString& program, const QStringList& arguments,
             const QProcessEnvironment& env) {
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([user] { switchUser(user); });
    process.start(program, arguments);
}

}  // namespace testsupport
