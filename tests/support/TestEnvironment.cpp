/*
 * Gives tests a process environment of their own and small tools to observe and wait. pointAt()
 * builds a folder tree and turns HOME and the XDG variables to it, for the whole process or for
 * the life of a ScopedHome. LogCapture stands in for the log sink and hands back the previous one.
 * leasedLoopbackPort() combines a claim shared by the test processes with a bind check, and
 * ClosedLoopbackPort keeps its port by staying bound.
 */
#include "support/TestEnvironment.h"

#include "support/CoreAgentSupport.h"

#include "Quorrin/runtime/SystemProxy.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

namespace testsupport {
namespace {

const QList<QByteArray> kIsolatedVariables = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                              "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

void pointAt(const QString& root) {
    QDir().mkpath(root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/data"));
    QDir().mkpath(root + QStringLiteral("/state"));
    QDir().mkpath(root + QStringLiteral("/cache"));
    QDir().mkpath(root + QStringLiteral("/runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    UserDefaults::resetStandardForTesting();
    Paths::resetForTesting();
}

}  // namespace

void isolateProcess() {
    static QTemporaryDir processHome;
    pointAt(processHome.path());
}

ScopedHome::ScopedHome() {
    for (const QByteArray& name : kIsolatedVariables) saved_.append({name, qgetenv(name.constData())});
    pointAt(dir_.path());
}

// The variables are restored while the folder still exists: dir_ is removed only after this body
// has run.
ScopedHome::~ScopedHome() {
    V2rayLaunch::forgetDesktopPacUrlForTesting();
    UserDefaults::resetStandardForTesting();
    for (const auto& [name, value] : saved_) qputenv(name.constData(), value);
    Paths::resetForTesting();
}

struct LogCapture::State {
    std::mutex mutex;
    QStringList nslog, print;
    LogSink previous;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    // The sink holds a weak pointer, so a line that arrives after the capture is gone is dropped
    // instead of written to freed memory.
    std::weak_ptr<State> weak = state_;
    state_->previous = setLogSink([weak](LogChannel channel, const QString& line) {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            (channel == LogChannel::NsLog ? s->nslog : s->print).append(line);
        }
    });
}

// Nested captures must end in the reverse order of their creation, or the sink of one already gone
// is put back.
LogCapture::~LogCapture() { setLogSink(std::move(state_->previous)); }

QStringList LogCapture::nslogLines() const {
    std::lock_guard lock(state_->mutex);
    return state_->nslog;
}

QStringList LogCapture::printLines() const {
    std::lock_guard lock(state_->mutex);
    return state_->print;
}

// The condition is checked before the deadline, so it is tested at least once, even with a zero
// timeout, and one that turned true in the last round still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool runQueuedCalls(QObject* context) {
    // Shared with the queued call, which may still run after the wait has given up and this frame
    // is gone.
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        context, [ran] { *ran = true; }, Qt::QueuedConnection);
    return waitUntil([ran] { return *ran; }, std::chrono::minutes(1));
}

int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
    // becomes 0600.
    return static_cast<int>(st.st_mode & 07777);
}

namespace {

sockaddr_in loopbackAddress(quint16 port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// The ports the system picks from for port 0 and outgoing connections.
std::pair<int, int> ephemeralPorts() {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = file.readAll().simplified().split(' ');
        if (bounds.size() == 2) return {bounds[0].toInt(), bounds[1].toInt()};
    }
    return {32768, 60999};
}

// Claims `port` among the test processes by a name in the abstract socket namespace, which
// the system frees when the process ends; the descriptor, or -1 when another one holds it.
int claimAmongTests(quint16 port) {
    // Close-on-exec keeps the claim out of programs the test starts, which could otherwise hold
    // the name after this process has ended.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = "quorrin-test-port-" + QByteArray::number(port);
    // The first byte of sun_path stays zero, which marks an abstract name, and the length counts
    // exactly the bytes used, since trailing zeros would belong to the name.
    std::memcpy(addr.sun_path + 1, name.constData(), static_cast<size_t>(name.size()));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

quint16 leasedLoopbackPort() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const auto [low, high] = ephemeralPorts();
    // Above the application's own ports (10805 to 10809 and the like), which tests take as
    // they are, and below the system's range; above it when too little is left below.
    int first = 20000;
    int last = low - 1;
    // With a range of 32768 to 60999, last is 32767 and the ports from 20000 are used; with one of
    // 1024 to 60999, last is 1023 and the search moves to 61000 to 65535.
    if (last - first < 1000) {
        first = high + 1;
        last = 65535;
    }
    if (last < first) return 0;
    const int count = last - first + 1;
    // A random start keeps parallel processes from trying the same ports in step; the modulo below
    // wraps, so each port is tried at most once: of 12768 ports from 20000, offset 12767 gives
    // 32767, then 20000.
    const int offset = static_cast<int>(QRandomGenerator::global()->bounded(count));
    for (int i = 0; i < count; ++i) {
        const auto port = static_cast<quint16>(first + (offset + i) % count);
        const int claim = claimAmongTests(port);
        if (claim < 0) continue;
        if (portBindable(port)) return port;  // the claim stays with the process
        ::close(claim);
    }
    return 0;
}

ClosedLoopbackPort::ClosedLoopbackPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr = loopbackAddress(0);
    socklen_t len = sizeof addr;
    // Binding port 0 lets the system choose, and getsockname() reads the choice back; port_ stays
    // 0 when a step fails.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
}

QString binDir() { return QStringLiteral(QUORRIN_BIN_DIR); }

}  // namespace testsupport
