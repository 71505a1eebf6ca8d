// The instance socket: where it lives, what a start does when it can be neither reached nor
// made, and peers that connect and never finish their line.
#include "support/CoreAgentSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/SingleInstance.h"
#include "platform/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public testsupport::IsolatedTest {};

TEST_F(SingleInstanceTest, TheSocketLivesInTheRuntimeFolder) {
    EXPECT_EQ(SingleInstance::defaultSocketPath(), home().path() + QStringLiteral("/runtime/quorrin/instance.socket"));
    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Claim::instance);
    EXPECT_TRUE(QFile::exists(home().path() + QStringLiteral("/runtime/quorrin/instance.socket")));
    EXPECT_EQ(testsupport::fileMode(home().path() + QStringLiteral("/runtime/quorrin")), 0700);
    // Nothing of it in the configuration folder.
    EXPECT_FALSE(QFile::exists(Paths::preferencesPath() + QStringLiteral("/instance.socket")));
    SingleInstance second;
    EXPECT_EQ(second.claim(), SingleInstance::Claim::handedOver);
}

TEST_F(SingleInstanceTest, WithoutXdgRuntimeDirAPrivateFolderOfTheUsersInTheTemporaryFolder) {
    testsupport::ScopedEnv unset("XDG_RUNTIME_DIR", QByteArray());
    const QString runtime = Paths::runtimeHome();
    ASSERT_FALSE(runtime.isEmpty());
    EXPECT_TRUE(runtime.startsWith(QDir::tempPath() + QStringLiteral("/runtime-"))) << runtime.toStdString();
    EXPECT_EQ(testsupport::fileMode(runtime), 0700);
}

TEST_F(SingleInstanceTest, AStartThatCanNeitherReachNorMakeTheSocketFailsAndSaysWhy) {
    // A file where the folder of the socket should be: nobody, root included, makes it.
    const QString blocker = home().path() + QStringLiteral("/runtime/quorrin");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    testsupport::LogCapture log;
    SingleInstance instance;
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::failed);
    const QString said = log.nslogLines().join(u'\n');
    EXPECT_TRUE(said.contains(QStringLiteral("cannot start")) && said.contains(blocker)) << said.toStdString();
}

// A peer that connects and sends nothing, or only part of a line, is hung up on after the
// bound; a whole line is still taken.
TEST_F(SingleInstanceTest, APeerWithoutAWholeLineIsClosedAfterTwoSeconds) {
    SingleInstance instance;
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::instance);
    int reopens = 0;
    QObject::connect(&instance, &SingleInstance::reopenRequested, [&] { ++reopens; });

    struct Case {
        const char* name;
        QByteArray sends;
        bool closedAtOnce;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"half a line", "re-op", false},
        {"a whole line", SingleInstance::kReopen, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket peer;
        peer.connectToServer(SingleInstance::defaultSocketPath());
        ASSERT_TRUE(peer.waitForConnected(5000));
        QElapsedTimer connected;
        connected.start();
        if (!c.sends.isEmpty()) {
            peer.write(c.sends);
            ASSERT_TRUE(peer.waitForBytesWritten(5000));
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 15s));
        if (!c.closedAtOnce) {
            EXPECT_GE(connected.elapsed(), 1500);
        }
    }
    EXPECT_EQ(reopens, 1);
}

// Many connections held open at once (a flood, or many starts at the same moment) with few
// descriptors left: the instance keeps listening and the next start hands over to it.
TEST_F(SingleInstanceTest, AFloodOfHeldConnectionsNeitherStopsTheChannelNorMakesASecondInstance) {
    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Claim::instance);
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    const QByteArray socketPath = QFile::encodeName(SingleInstance::defaultSocketPath());

    // Only a hundred descriptors to spare, as a user's limit leaves a busy program.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const auto openNow = static_cast<rlim_t>(QDir(QStringLiteral("/proc/self/fd")).count());
    rlimit tight = before;
    tight.rlim_cur = openNow + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};

    // Another process opens 400 connections and holds them; it says when it is done.
    constexpr int kFlood = 400;
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t flood = ::fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        rlimit plenty{};
        ::getrlimit(RLIMIT_NOFILE, &plenty);
        plenty.rlim_cur = plenty.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &plenty);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(),
                    std::min<std::size_t>(socketPath.size(), sizeof address.sun_path - 1));
        for (int i = 0; i < kFlood; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // A refused one means the channel is gone; said all the same.
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
        }
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    const struct Reap {
        pid_t pid;
        int fd;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(fd);
        }
    } reap{flood, ready[0]};
    char byte = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::read(ready[0], &byte, 1) == 1; }, 60s))
        << "the flood did not get its connections";

    // The accepted ones are let go as newer ones come; the channel still listens. The
    // flood's last connections may still fill the listen queue when it says it is done, and
    // a start facing a full queue fails (it is a listener too busy, not a dead one): the
    // start is tried again while the loop drains the queue, as a user would start again.
    EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(socketPath)));
    std::vector<SingleInstance::Claim> claims;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            SingleInstance second;
            claims.push_back(second.claim());
            return claims.back() != SingleInstance::Claim::failed;
        },
        60s));
    EXPECT_EQ(claims.back(), SingleInstance::Claim::handedOver);
    EXPECT_TRUE(testsupport::waitUntil([&] { return reopens == 1; }, 60s));
}

// A start that reaches a listener too busy to take its connection (the queue full) does
// not take the socket over: that listener is a running instance.
TEST_F(SingleInstanceTest, AStartFacingABusyListenerFailsAndLeavesItsSocket) {
    const QString path = SingleInstance::defaultSocketPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
    // A listener that accepts nothing, its queue filled by connections that wait.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        waiting.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    }
    ASSERT_EQ(errno, EAGAIN) << "the listener's queue never filled";

    testsupport::LogCapture log;
    SingleInstance start;
    EXPECT_EQ(start.claim(), SingleInstance::Claim::failed);
    EXPECT_TRUE(log.nslogLines().join(u'\n').contains(QStringLiteral("already running")))
        << log.nslogLines().join(u'\n').toStdString();
    struct stat st {};
    EXPECT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    for (int fd : waiting) ::close(fd);
    ::close(listener);
}

}  // namespace
