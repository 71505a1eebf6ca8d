/*
 * Starts a helper program, waits until that very process listens on its port, and kills it when
 * the object goes. Readiness is read from the kernel's tables under /proc instead of by
 * connecting: the port gives the inodes of listening sockets, and the process's open descriptors
 * show whether it holds one of them. startOnOwnPort() wraps start() in a retry that relies on the
 * log file, which portWasInUse() reads once the process has ended.
 */
#include "support/PeerProcess.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>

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

namespace {

// The inodes of the sockets listening on TCP `port`, from the system's socket tables.
QSet<QByteArray> listeningInodes(quint16 port) {
    QSet<QByteArray> inodes;
    // The tables give the port as four upper-case hex digits after the address: 8080 becomes
    // ":1F90" and 80 becomes ":0050".
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // the column names
        while (!file.atEnd()) {
            // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // 0A is the listening state; connections that share the local port have other states
            // and are left out.
            if (fields.size() > 9 && fields[1].endsWith(wanted) && fields[3] == "0A") inodes.insert(fields[9]);
        }
    }
    return inodes;
}

}  // namespace

bool processListensOn(qint64 pid, quint16 port) {
    const QSet<QByteArray> inodes = listeningInodes(port);
    if (inodes.isEmpty() || pid <= 0) return false;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // Links to sockets point at no file in the file system, so QDir lists them under System.
    const QStringList fds = QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        char target[64] = {};
        const ssize_t length = ::readlink(QFile::encodeName(folder + u'/' + fd).constData(), target, sizeof target - 1);
        if (length <= 0) continue;
        const QByteArray link(target, length);  // "socket:[12345]"
        // Cuts off the 8 characters before the number and the bracket after it: "socket:[12345]"
        // has 14 characters, so 14 - 9 = 5 remain, "12345".
        if (link.startsWith("socket:[") && link.endsWith(']') && inodes.contains(link.mid(8, link.size() - 9)))
            return true;
    }
    return false;
}

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::start(const QString& program, const QStringList& arguments, const QString& logPath, quint16 port,
                        std::chrono::milliseconds bound) {
    logPath_ = logPath;
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Each start truncates the log, so output() holds the words of the latest run alone and
    // portWasInUse() is not misled by an earlier one.
    process_.setStandardOutputFile(logPath);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start(program, arguments);
    if (!process_.waitForStarted(static_cast<int>(bound.count()))) return false;
    // A second full bound begins here, so with the default 15 seconds a call can last about 30.
    QDeadlineTimer deadline(bound);
    while (!processListensOn(process_.processId(), port)) {
        // Doubles as the pause between attempts; true means the peer has already ended.
        if (process_.waitForFinished(50) || deadline.hasExpired()) return false;
    }
    return true;
}

quint16 PeerProcess::startOnOwnPort(const QString& program, const std::function<QStringList(quint16 port)>& arguments,
                                    const QString& logPath, std::chrono::milliseconds bound) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = leasedLoopbackPort();
        if (port == 0) return 0;
        if (start(program, arguments(port), logPath, port, bound)) return port;
        // A peer that runs without listening must be ended first, since portWasInUse() is true
        // only for a process that is not running and the next start() needs the same QProcess
        // free.
        stop();
        if (!portWasInUse()) return 0;
    }
    return 0;
}

bool PeerProcess::portWasInUse() const {
    return process_.state() == QProcess::NotRunning &&
           output().contains(QLatin1String("address already in use"), Qt::CaseInsensitive);
}

void PeerProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

quint16 startVmessServer(PeerProcess& server, const QString& folder, const QString& userId) {
    const QString path = folder + QStringLiteral("/server.json");
    return server.startOnOwnPort(
        QStringLiteral("/usr/bin/v2ray"),
        [&](quint16 port) {
            const QString config = QStringLiteral(R"({"log": {"loglevel": "info"},
            "inbounds": [{"listen": "127.0.0.1", "port": %1, "protocol": "vmess",
                          "settings": {"clients": [{"id": "%2", "alterId": 0}]}}],
            "outbounds": [{"protocol": "freedom", "settings": {}}]})")
                                       .arg(port)
                                       .arg(userId);
            // The file is rewritten at each attempt, because the port is part of it.
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(config.toUtf8());
            return QStringList{QStringLiteral("-config"), path};
        },
        folder + QStringLiteral("/server.log"));
}

QString PeerProcess::output() const {
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace testsupport
