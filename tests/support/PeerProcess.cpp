#include "support/PeerProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

bool loopbackPortAccepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::start(const QString& program, const QStringList& arguments, const QString& logPath, quint16 port,
                        std::chrono::milliseconds bound) {
    logPath_ = logPath;
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(logPath);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start(program, arguments);
    if (!process_.waitForStarted(static_cast<int>(bound.count()))) return false;
    QDeadlineTimer deadline(bound);
    while (!loopbackPortAccepts(port)) {
        // Doubles as the pause between attempts; true means the peer has already ended.
        if (process_.waitForFinished(50) || deadline.hasExpired()) return false;
    }
    return true;
}

void PeerProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

QString PeerProcess::output() const {
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace testsupport
