#include "support/PeerProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/Tools.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

QString kiltern(const QStringList& args) {
    return runCommandOutput(testsupport::binDir() + QStringLiteral("/Kiltern"), args).value_or(QStringLiteral("(no output)"));
}

QString checkPort(const QString& host, const QString& port) {
    return kiltern({QStringLiteral("-cmd"), QStringLiteral("port"), QStringLiteral("-h"), host, QStringLiteral("-p"), port});
}

const QStringList kHosts = {QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"), QStringLiteral("localhost")};

TEST(KilternTest, OkForAFreePortAndAReasonForAHeldOne) {
    const QString free = QString::number(testsupport::leasedLoopbackPort());
    testsupport::ListeningSocket held;
    ASSERT_TRUE(held.ok());
    const QString heldPort = QString::number(held.port());
    for (const QString& host : kHosts) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_EQ(checkPort(host, free), QStringLiteral("ok"));
        EXPECT_EQ(checkPort(host, "0" + free), QStringLiteral("ok"));
        EXPECT_EQ(checkPort(host, heldPort),
                  QStringLiteral("cannot listen on ") + host + u':' + heldPort + QStringLiteral(": Address already in use"));
    }
}

TEST(KilternTest, RefusesWhatIsNotAPortOrACommand) {
    struct Case {
        QStringList args;
        QString expected;
    };
    const QString usage = QStringLiteral("usage: Kiltern -cmd port -h <host> -p <port>");
    const std::vector<Case> cases = {
        {{"-cmd", "port", "-h", "127.0.0.1", "-p", "0"}, "invalid port: 0"},
        {{"-cmd", "port", "-h", "127.0.0.1", "-p", "65536"}, "invalid port: 65536"},
        {{"-cmd", "port", "-h", "127.0.0.1", "-p", "-1"}, "invalid port: -1"},
        {{"-cmd", "port", "-h", "127.0.0.1", "-p", "80x"}, "invalid port: 80x"},
        {{"-cmd", "port", "-h", "127.0.0.1", "-p", ""}, "invalid port: "},
        {{"-cmd", "port", "-h", "127.0.0.1", "-p", "1\n2"}, "invalid port: 1?2"},
        {{"-cmd", "port", "-h", "127.0.0.1"}, usage},
        {{"-cmd", "port", "-h", "127.0.0.1", "-p"}, usage},
        {{"-cmd", "scan", "-h", "127.0.0.1", "-p", "80"}, "unknown command: scan"},
        {{"-x", "1"}, usage},
        {{}, usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        EXPECT_EQ(kiltern(c.args), c.expected);
    }
}

sockaddr_in loopback(quint16 port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// The core's listeners reuse addresses, so when the core has served connections and
// stopped, the port is free for its next start although those connections linger in
// TIME_WAIT; Kiltern must say so too.
TEST(KilternTest, APortInTimeWaitIsFree) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const quint16 port = ntohs(addr.sin_port);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // The side that closes first keeps TIME_WAIT: here the server side, on `port`.
    ::close(accepted);
    char byte;
    EXPECT_EQ(::read(client, &byte, 1), 0);
    ::close(client);
    ::close(listener);

    // A plain bind still fails, so the port really lingers.
    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in again = loopback(port);
    EXPECT_NE(::bind(plain, reinterpret_cast<sockaddr*>(&again), sizeof again), 0);
    ::close(plain);
    EXPECT_EQ(checkPort(QStringLiteral("127.0.0.1"), QString::number(port)), QStringLiteral("ok"));
}

TEST(KilternTest, APortTheCoreListensOnIsBusy) {
    QTemporaryDir dir;
    const QString config = dir.path() + QStringLiteral("/config.json");
    testsupport::PeerProcess core;
    const quint16 port = core.startOnOwnPort(
        QStringLiteral("/usr/bin/v2ray"),
        [&](quint16 port) {
            testsupport::writeFile(config, QStringLiteral(R"({"log": {"loglevel": "warning"},
  "inbounds": [{"listen": "127.0.0.1", "port": %1, "protocol": "socks", "settings": {"udp": true}}],
  "outbounds": [{"protocol": "freedom"}]})")
                                               .arg(port)
                                               .toUtf8());
            return QStringList{QStringLiteral("-config"), config};
        },
        dir.path() + QStringLiteral("/core.log"));
    ASSERT_NE(port, 0) << "the core did not listen: " << core.output().toStdString();
    for (const QString& host : kHosts) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_EQ(checkPort(host, QString::number(port)), QStringLiteral("cannot listen on ") + host + u':' +
                                                              QString::number(port) +
                                                              QStringLiteral(": Address already in use"));
    }
    core.stop();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return checkPort(QStringLiteral("127.0.0.1"), QString::number(port)) == QLatin1String("ok"); }, 10s));
}

}  // namespace
