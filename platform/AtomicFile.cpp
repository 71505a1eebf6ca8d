#include "platform/AtomicFile.h"

#include "platform/UniqueFd.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// mkostemp() replaces this many "X" with letters and digits.
constexpr qsizetype kUniqueChars = 6;
// A writer gives up after losing its fresh temporary file to another writer's cleaning this
// many times in a row (each loss needs that writer to run in the few instructions between
// the creation and the lock).
constexpr int kMaxAttempts = 16;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` is a temporary file of the writer: `prefix` and then the unique part.
bool isTemporaryName(const char* name, const QByteArray& prefix) {
    const std::size_t length = std::strlen(name);
    if (length != static_cast<std::size_t>(prefix.size() + kUniqueChars)) return false;
    if (std::strncmp(name, prefix.constData(), static_cast<std::size_t>(prefix.size())) != 0) return false;
    for (const char* c = name + prefix.size(); *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))) return false;
    return true;
}

// A writer holds an exclusive lock on its temporary file from its creation until the file
// has been renamed over the target or removed; a temporary file whose lock can be taken was
// left by a writer that died (killed, power lost) and is removed here.
void removeStaleTemporaries(const QByteArray& folder, const QByteArray& prefix) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, prefix)) continue;
        const UniqueFd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
        // The name must still be the file just locked: its writer may have renamed it away
        // (and a new writer taken the same name) since it was opened.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

bool writeAll(int fd, const char* data, qsizetype size) {
    qsizetype written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(size - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += n;
    }
    return true;
}

// A new temporary file for `target`, created and locked, with its name in `name`.
UniqueFd lockedTemporary(const QByteArray& folder, const QByteArray& prefix, QByteArray* name) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        *name = folder + '/' + prefix + QByteArray(kUniqueChars, 'X');
        UniqueFd fd(::mkostemp(name->data(), O_CLOEXEC));
        if (!fd) return {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            // A file system without locks: no writer can take another's file either.
            if (errno != EWOULDBLOCK) return fd;
            // Another writer's cleaning has it and removes it: take another name.
            continue;
        }
        // Cleaning may have taken it and removed it before it was locked here.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) == 0 && ::lstat(name->constData(), &named) == 0 && sameFile(opened, named))
            return fd;
    }
    return {};
}

// The folder's entry of a renamed file reaches the disk with the folder's own fsync().
void syncFolder(const QByteArray& folder) {
    const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, int mode) {
    return writeFileAtomically(
        path, [&bytes](const AtomicFilePut& put) { return put(bytes.constData(), bytes.size()); }, mode);
}

bool writeFileAtomically(const QString& path, const std::function<bool(const AtomicFilePut& put)>& write, int mode) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray prefix = QFile::encodeName(QStringLiteral(".") + info.fileName() + QStringLiteral("."));
    removeStaleTemporaries(folder, prefix);

    QByteArray temporary;
    UniqueFd fd = lockedTemporary(folder, prefix, &temporary);
    if (!fd) return false;
    const int out = fd.get();
    bool ok = ::fchmod(out, static_cast<mode_t>(mode)) == 0 &&
              write([out](const char* data, qsizetype size) { return writeAll(out, data, size); }) && ::fsync(out) == 0;
    // Renamed while still locked, so that no cleaning takes the file for a dead writer's.
    if (ok) ok = ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) ::unlink(temporary.constData());
    // The data reached the disk with fsync(); closing only releases the lock.
    fd.reset();
    if (ok) syncFolder(folder);
    return ok;
}
