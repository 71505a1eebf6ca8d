#include "platform/AgentFiles.h"

#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AgentFiles {

QString folder() { return Paths::stateHome() + QStringLiteral("/quorrin/agents"); }

QString lockPath(const QString& label) { return folder() + QLatin1Char('/') + label + QStringLiteral(".lock"); }

QString programRecordPath(const QString& label) {
    return folder() + QLatin1Char('/') + label + QStringLiteral(".program");
}

pid_t runningSupervisor(const QString& label) {
    // Non-blocking: a FIFO in the lock's place must not hold the caller up.
    const UniqueFd fd(::open(QFile::encodeName(lockPath(label)).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return 0;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    pid_t holder = 0;
    if (::fcntl(fd.get(), F_GETLK, &query) == 0 && query.l_type != F_UNLCK) holder = query.l_pid;
    return holder;
}

bool mayBeRunning(const QString& label) {
    if (runningSupervisor(label) > 0) return true;
    struct stat record {};
    // Anything but "no such file" (a folder that cannot be read, say) counts as running.
    return ::lstat(QFile::encodeName(programRecordPath(label)).constData(), &record) == 0 || errno != ENOENT;
}

}  // namespace AgentFiles
