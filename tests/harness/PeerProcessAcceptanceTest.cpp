// Peers that take their port on the command line: a start counts only when the program
// itself listens, and a port found in use is traded for another, a bounded number of times.
#include "support/PeerProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <vector>

namespace {

using namespace std::chrono_literals;

class PeerProcessAcceptanceTest : public testsupport::IsolatedTest {
protected:
    QString file(const QString& name) const { return home().path() + u'/' + name; }
};

// Something else already listens on the port, and the program ends saying so: that is no start.
TEST_F(PeerProcessAcceptanceTest, AnotherListenerOnThePortIsNoStart) {
    testsupport::ListeningSocket other;
    ASSERT_TRUE(other.ok());
    testsupport::PeerProcess peer;
    EXPECT_FALSE(peer.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("echo 'listen tcp 127.0.0.1:%1: bind: address already in use'; exit 1").arg(other.port())},
        file(QStringLiteral("peer.log")), other.port()));
    EXPECT_TRUE(peer.portWasInUse()) << peer.output().toStdString();
}

TEST_F(PeerProcessAcceptanceTest, APortFoundInUseIsTradedForAnother) {
    enum Attempt { serves, findsPortInUse, failsOtherwise };
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;  // what the program does on each start
        bool comesUp;
    };
    const std::vector<Case> cases = {
        {"comes up at once", {serves}, true},
        {"port in use, then free", {findsPortInUse, serves}, true},
        {"port in use four times", {findsPortInUse, findsPortInUse, findsPortInUse, findsPortInUse, serves}, true},
        {"another failure is not retried", {failsOtherwise}, false},
        {"port in use every time",
         {findsPortInUse, findsPortInUse, findsPortInUse, findsPortInUse, findsPortInUse},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<quint16> ports;
        const QString config = file(QStringLiteral("core.json"));
        testsupport::PeerProcess peer;
        const quint16 port = peer.startOnOwnPort(
            QStringLiteral("/bin/sh"),
            [&](quint16 port) {
                ports.push_back(port);
                const Attempt attempt = ports.size() <= c.attempts.size() ? c.attempts[ports.size() - 1] : serves;
                testsupport::writeFile(config, QStringLiteral(R"({"log": {"loglevel": "warning"},
  "inbounds": [{"listen": "127.0.0.1", "port": %1, "protocol": "socks", "settings": {"udp": false}}],
  "outbounds": [{"protocol": "freedom"}]})")
                                                   .arg(port)
                                                   .toUtf8());
                QString script = QStringLiteral("exec /usr/bin/v2ray -config '%1'").arg(config);
                if (attempt == findsPortInUse)
                    script = QStringLiteral("echo 'bind: Address already in use' >&2; exit 1");
                else if (attempt == failsOtherwise)
                    script = QStringLiteral("echo 'failed to read config' >&2; exit 1");
                return QStringList{QStringLiteral("-c"), script};
            },
            file(QStringLiteral("peer.log")));
        EXPECT_EQ(ports.size(), c.attempts.size());
        if (!c.comesUp) {
            EXPECT_EQ(port, 0);
            continue;
        }
        ASSERT_FALSE(ports.empty());
        EXPECT_EQ(port, ports.back()) << peer.output().toStdString();
        EXPECT_TRUE(testsupport::loopbackPortAccepts(port));
        // Each attempt on a port of its own.
        for (std::size_t i = 0; i + 1 < ports.size(); ++i) EXPECT_NE(ports[i], ports.back());
    }
}

// A port for a program that cannot bind port 0 is free to listen on, and no two are alike.
TEST_F(PeerProcessAcceptanceTest, LeasedPortsCanBeListenedOnAndAreNotRefusedPorts) {
    const testsupport::ClosedLoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    EXPECT_FALSE(testsupport::loopbackPortAccepts(closed.port()));
    // Held: a server cannot take it while the test needs it refused.
    testsupport::ListeningSocket taker("127.0.0.1", closed.port());
    EXPECT_FALSE(taker.ok());

    std::vector<quint16> leased;
    for (int i = 0; i < 3; ++i) {
        leased.push_back(testsupport::leasedLoopbackPort());
        ASSERT_NE(leased.back(), 0);
        testsupport::ListeningSocket server("127.0.0.1", leased.back());
        EXPECT_TRUE(server.ok()) << leased.back();
    }
    EXPECT_NE(leased[0], leased[1]);
    EXPECT_NE(leased[1], leased[2]);
    EXPECT_NE(leased[0], leased[2]);
}

}  // namespace
