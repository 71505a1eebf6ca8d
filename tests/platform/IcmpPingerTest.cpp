#include "support/TestEnvironment.h"

#include "platform/IcmpPinger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

using testsupport::waitUntil;

namespace {

// Every reply a pinger delivered, with the thread it came on.
struct Received {
    std::vector<PingReply> replies;
    bool offMainThread = false;
    qint64 firstAfterMs = -1;  // since start()
};

std::shared_ptr<Pinger> startPinger(PingService& service, const QString& address, Received& received,
                                    const PingerSettings& settings = PingerSettings{}) {
    auto pinger = service.makePinger(address, address, settings);
    auto clock = std::make_shared<QElapsedTimer>();
    pinger->setReplyHandler([&received, clock](const PingReply& reply) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) received.offMainThread = true;
        if (received.replies.empty()) received.firstAfterMs = clock->elapsed();
        received.replies.push_back(reply);
    });
    clock->start();
    pinger->start();
    return pinger;
}

// Opens what the process may open, or skips: without root, CAP_NET_RAW or a ping group no
// ICMP socket exists, and that path has its own test below.
// An echo's duration stays below the time-out of its request (5 s by default): beyond it the
// request reports "timed out" instead. The error checks beside tell an echo from a time-out;
// this bound only catches a duration in the wrong unit, however busy the machine.
constexpr double kEchoBoundSeconds = 5.0;

#define REQUIRE_ICMP_SOCKET(service)      \
    if ((service).socketKind().isEmpty()) \
        GTEST_SKIP() << "no ICMP socket here: " << (service).openError().toStdString();

TEST(IcmpPingerTest, LoopbackAnswersOnTheMainThreadUntilStopped) {
    IcmpPingService service;
    REQUIRE_ICMP_SOCKET(service);
    EXPECT_EQ(service.lookupIPv4("127.0.0.1"), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(service.lookupIPv4("localhost").value_or(QString()).startsWith("127."));
    EXPECT_FALSE(service.lookupIPv4(""));

    Received received;
    const auto pinger = startPinger(service, "127.0.0.1", received);
    ASSERT_TRUE(waitUntil([&] { return !received.replies.empty(); }, std::chrono::seconds(30)));
    const PingReply& first = received.replies.front();
    EXPECT_FALSE(first.error) << first.error.value_or(QString()).toStdString();
    EXPECT_TRUE(std::isfinite(first.duration));
    EXPECT_GE(first.duration, 0.0);
    EXPECT_LT(first.duration, kEchoBoundSeconds);
    EXPECT_FALSE(received.offMainThread);

    // A request every interval: more replies keep coming.
    ASSERT_TRUE(waitUntil([&] { return received.replies.size() >= 3; }, std::chrono::seconds(30)));
    pinger->stop();
    const std::size_t atStop = received.replies.size();
    waitUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(received.replies.size(), atStop);
}

// The worker takes starts and stops in the order they were made, however many come
// before it looks: a pinger stopped and started again at once pings on, and stopping one
// pinger leaves the others of the service pinging.
TEST(IcmpPingerTest, StartsAndStopsTakeEffectInTheirOrder) {
    IcmpPingService service;
    REQUIRE_ICMP_SOCKET(service);
    const PingerSettings quick{.payloadSize = 64, .interval = std::chrono::milliseconds(100)};
    Received restarted;
    Received stopped;
    Received other;
    const auto again = startPinger(service, "127.0.0.1", restarted, quick);
    again->stop();
    again->start();
    const auto gone = startPinger(service, "127.0.0.2", stopped, quick);
    gone->stop();
    const auto stays = startPinger(service, "127.0.0.3", other, quick);

    ASSERT_TRUE(waitUntil([&] { return restarted.replies.size() >= 3 && other.replies.size() >= 3; },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(stopped.replies.empty());
    again->stop();
    const std::size_t otherBefore = other.replies.size();
    EXPECT_TRUE(waitUntil([&] { return other.replies.size() >= otherBefore + 3; }, std::chrono::seconds(30)));
    stays->stop();
}

TEST(IcmpPingerTest, OneServicePingsManyHostsAndTwoServicesKeepTheirRepliesApart) {
    IcmpPingService first;
    IcmpPingService second;
    REQUIRE_ICMP_SOCKET(first);
    // Each pinger stops at its first reply, as the sweep's do, so anything a pinger got
    // that was not its own would show up as a second reply.
    constexpr int kHosts = 40;
    std::vector<Received> received(2 * kHosts);
    std::vector<std::shared_ptr<Pinger>> pingers;
    for (int i = 0; i < 2 * kHosts; ++i) {
        IcmpPingService& service = i < kHosts ? first : second;
        const QString address = QStringLiteral("127.0.0.%1").arg(1 + i % kHosts);
        auto pinger = service.makePinger(address, address, PingerSettings{});
        Received& mine = received[static_cast<std::size_t>(i)];
        pinger->setReplyHandler([&mine, weak = std::weak_ptr<Pinger>(pinger)](const PingReply& reply) {
            mine.replies.push_back(reply);
            if (const auto p = weak.lock()) p->stop();
        });
        pinger->start();
        pingers.push_back(pinger);
    }
    pingers.clear();  // started pingers keep themselves alive until stopped
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(received.begin(), received.end(), [](const Received& r) { return !r.replies.empty(); });
        },
        std::chrono::seconds(30)));
    waitUntil([] { return false; }, std::chrono::milliseconds(700));
    for (const Received& r : received) {
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_FALSE(r.replies.front().error);
        EXPECT_LT(r.replies.front().duration, kEchoBoundSeconds);
    }
}

TEST(IcmpPingerTest, AnAddressThatNeverAnswersReportsItsTimeOut) {
    IcmpPingService service;
    REQUIRE_ICMP_SOCKET(service);
    // A documentation address (TEST-NET-2): nothing on any network answers it.
    PingerSettings settings;
    settings.timeout = std::chrono::milliseconds(1500);
    Received received;
    const auto pinger = startPinger(service, "198.51.100.7", received, settings);
    ASSERT_TRUE(waitUntil([&] { return !received.replies.empty(); }, std::chrono::seconds(30)));
    pinger->stop();
    const PingReply& reply = received.replies.front();
    if (!std::isfinite(reply.duration))
        GTEST_SKIP() << "no route for the request here: " << reply.error.value_or(QString()).toStdString();
    EXPECT_EQ(reply.error, QStringLiteral("timed out"));
    EXPECT_GE(reply.duration, 1.5);
    // The time-out set here, not the default 5 s one.
    EXPECT_LT(reply.duration, 5.0);
    EXPECT_GE(received.firstAfterMs, 1500);
}

// The unprivileged path, the one an ordinary user's desktop takes. Where this machine's
// ping_group_range leaves out our group, the service is made in a private network namespace
// of one thread (as root), whose loopback and ping_group_range are its own: the machine's
// settings stay untouched.
std::unique_ptr<IcmpPingService> datagramService(QString& why) {
    auto here = std::make_unique<IcmpPingService>(IcmpPingService::Sockets::DatagramOnly);
    if (!here->socketKind().isEmpty()) return here;
    why = here->openError();
    std::unique_ptr<IcmpPingService> made;
    std::thread([&made, &why] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why += QStringLiteral("; no private network namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strcpy(loopback.ifr_name, "lo");
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                        (loopback.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
        if (fd >= 0) ::close(fd);
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
        if (!up || !range.open(QIODevice::WriteOnly) || range.write("0 2147483647\n") < 0) {
            why += QStringLiteral("; cannot set up the private network namespace");
            return;
        }
        range.close();
        made = std::make_unique<IcmpPingService>(IcmpPingService::Sockets::DatagramOnly);
    }).join();
    return made;
}

TEST(IcmpPingerTest, DatagramSocketAnswersToo) {
    QString why;
    const std::unique_ptr<IcmpPingService> service = datagramService(why);
    if (!service || service->socketKind().isEmpty()) GTEST_SKIP() << why.toStdString();
    EXPECT_EQ(service->socketKind(), QStringLiteral("datagram"));
    std::vector<Received> received(3);
    std::vector<std::shared_ptr<Pinger>> pingers;
    for (std::size_t i = 0; i < received.size(); ++i)
        pingers.push_back(startPinger(*service, QStringLiteral("127.0.0.%1").arg(i + 1), received[i]));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(received.begin(), received.end(), [](const Received& r) { return !r.replies.empty(); });
        },
        std::chrono::seconds(30)));
    for (const auto& p : pingers) p->stop();
    for (const Received& r : received) {
        EXPECT_FALSE(r.replies.front().error);
        EXPECT_LT(r.replies.front().duration, kEchoBoundSeconds);
    }
}

TEST(IcmpPingerTest, WithoutASocketEveryHostReportsAnErrorAtOnce) {
    struct Case {
        IcmpPingService::Sockets sockets;
        QString address;
        QString error;
    };
    const std::vector<Case> cases = {
        {IcmpPingService::Sockets::None, "127.0.0.1", "no ICMP socket"},
        {IcmpPingService::Sockets::RawOrDatagram, "not-an-address", "not an IPv4 address: not-an-address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        IcmpPingService service(c.sockets);
        // At once, not after a request's time-out: that is set far beyond the wait below.
        PingerSettings settings;
        settings.timeout = std::chrono::hours(1);
        Received received;
        const auto pinger = startPinger(service, c.address, received, settings);
        ASSERT_TRUE(waitUntil([&] { return !received.replies.empty(); }, std::chrono::seconds(60)));
        pinger->stop();
        EXPECT_EQ(received.replies.front().error, c.error);
        EXPECT_TRUE(std::isnan(received.replies.front().duration));
        EXPECT_FALSE(received.offMainThread);
    }
}

}  // namespace
