#include "platform/RegularFile.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

QString regularFileError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

OpenedFile openRegularFile(const QString& path) {
    OpenedFile opened;
    // Non-blocking, so a FIFO is opened without waiting for a writer; what is opened is
    // then judged by its descriptor, not by a name that could change in between.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        // Only a name that is not there is absent. EACCES from a folder that may not be
        // searched says nothing about the file in it.
        opened.state = error == ENOENT || error == ENOTDIR ? FileReadState::missing : FileReadState::unreachable;
        opened.reason = regularFileError(error);
        opened.failure = QStringLiteral("cannot read %1: %2").arg(path, opened.reason);
        return opened;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        opened.state = FileReadState::unreachable;
        opened.reason = regularFileError(errno);
        opened.failure = QStringLiteral("cannot read %1: %2").arg(path, opened.reason);
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.state = FileReadState::notRegular;
        opened.reason = S_ISDIR(info.st_mode) ? QStringLiteral("a folder") : QStringLiteral("not a regular file");
        opened.failure = S_ISDIR(info.st_mode) ? QStringLiteral("%1 is a folder, not a file").arg(path)
                                               : QStringLiteral("%1 is not a regular file").arg(path);
        return opened;
    }
    // Reads of a regular file do not block anyway; the flag goes for the callers' sake.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    opened.fd = std::move(fd);
    opened.state = FileReadState::read;
    opened.size = static_cast<qint64>(info.st_size);
    return opened;
}

FileContents readRegularFile(const QString& path, qint64 maxBytes) {
    OpenedFile opened = openRegularFile(path);
    if (opened.state != FileReadState::read) return {QByteArray(), opened.failure, opened.state};
    const auto failed = [](const QString& why, FileReadState state) { return FileContents{QByteArray(), why, state}; };
    const QString tooLarge = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
    if (opened.size > maxBytes) return failed(tooLarge, FileReadState::tooLarge);

    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(opened.size));
    qsizetype filled = 0;
    for (;;) {
        // One byte more than the bound tells a file that grew since it was opened.
        if (filled == bytes.size()) {
            if (filled > maxBytes) return failed(tooLarge, FileReadState::tooLarge);
            bytes.resize(std::min<qint64>(maxBytes + 1, filled + 65536));
        }
        const ssize_t got =
            ::read(opened.fd.get(), bytes.data() + filled, static_cast<std::size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return failed(QStringLiteral("cannot read %1: %2").arg(path, regularFileError(errno)),
                          FileReadState::unreachable);
        if (got == 0) break;
        filled += got;
    }
    if (filled > maxBytes) return failed(tooLarge, FileReadState::tooLarge);
    bytes.truncate(filled);
    return {bytes, QString(), FileReadState::read};
}

FileContents readRegularFile(const QString& path) {
    OpenedFile opened = openRegularFile(path);
    if (opened.state != FileReadState::read) return {QByteArray(), opened.failure, opened.state};
    QFile file;
    if (!file.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {QByteArray(), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()),
                FileReadState::unreachable};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {QByteArray(), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()),
                FileReadState::unreachable};
    return {bytes, QString(), FileReadState::read};
}
