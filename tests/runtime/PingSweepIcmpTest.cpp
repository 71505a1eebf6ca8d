/*
 * Runs the ping sweep against loopback hosts and checks what it stores, prints and shows as its
 * menu title. Each test starts from two valid profiles, launches the sweep with one call, then
 * waits for it to report that it is no longer running before judging the results. The stored
 * speeds are read back through the profile list, while a log capture supplies the printed lines.
 * The menu hooks and the ping service factory are set through static calls, so teardown has to
 * clear them for the next test.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/PingSpeed.h"
#include "platform/IcmpPinger.h"

#include <QRegularExpression>

using testsupport::IsolatedTest;
using testsupport::LogCapture;
using testsupport::waitUntil;

namespace {

// The sweep with the real echo service, on loopback addresses only.
class PingSweepIcmpTest : public IsolatedTest {
protected:
    LogCapture log_;
    int rebuilds_ = 0;

    void SetUp() override {
        IsolatedTest::SetUp();
        PingSpeed::setMenuHooks({.rebuildServerMenu = [this] { ++rebuilds_; }});
        for (const QString address : {"127.0.0.1", "127.0.0.2"})
            V2rayServer::addProfile(address,
                                    QStringLiteral(R"({"outbounds":[{"protocol":"socks","settings":{"servers":)"
                                                   R"([{"address":"%1","port":1080}]}}]})")
                                        .arg(address),
                                    true, QString(), QString());
    }

    // The hooks capture the fixture or a test's locals by reference, so they must not stay set
    // once the test is over.
    void TearDown() override {
        PingService::setFactory({});
        PingSpeed::setMenuHooks({});
        IsolatedTest::TearDown();
    }

    // Speeds come in the order of the profile list, with invalid profiles left out; each item is
    // loaded by name instead of taking the speed from the listed profile.
    static QStringList storedSpeeds() {
        QStringList speeds;
        for (const auto& p : V2rayServer::profiles())
            if (p->isValid) speeds << V2rayItem::loadByName(p->name)->speed;
        return speeds;
    }
};

TEST_F(PingSweepIcmpTest, LoopbackProfilesGetTheirLatency) {
    if (IcmpPingService().socketKind().isEmpty()) GTEST_SKIP() << "no ICMP socket here";
    PingSpeed::pingSpeed();
    ASSERT_TRUE(waitUntil([] { return !PingSpeed::inPing(); }));
    ASSERT_TRUE(waitUntil([] { return !storedSpeeds().contains("-1ms"); }, std::chrono::seconds(3)));
    // One to three digits, then exactly two decimals: "0.05ms" matches, "-1ms" and "1000.00ms" do
    // not.
    static const QRegularExpression fast(QStringLiteral("^\\d{1,3}\\.\\d\\dms$"));
    for (const QString& speed : storedSpeeds()) EXPECT_TRUE(fast.match(speed).hasMatch()) << speed.toStdString();
    // The start line alone: a "ping error" line for either host would fail this.
    EXPECT_EQ(log_.printLines(), QStringList{"ping start"});
}

// "In Testing" ends with the last stored result: when the title goes back, every host has
// answered and every result is in storage, the one of a host that never answers too (its
// echo times out, or cannot be sent).
TEST_F(PingSweepIcmpTest, TheTitleGoesBackWhenEveryResultIsStored) {
    if (IcmpPingService().socketKind().isEmpty()) GTEST_SKIP() << "no ICMP socket here";
    const QString silent = QStringLiteral("198.51.100.1");  // documentation range: nothing answers
    V2rayServer::addProfile(
        silent,
        QStringLiteral(R"({"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"%1","port":1080}]}}]})")
            .arg(silent),
        true, QString(), QString());
    std::optional<QString> title = QStringLiteral("Ping");
    QStringList speedsAtEnd;
    QStringList printedAtEnd;
    PingSpeed::setMenuHooks({.pingItemTitle = [&title] { return title; },
                             .setPingItemTitle =
                                 [&](const QString& now) {
                                     title = now;
                                     // Other titles only update the variable; the return to "Ping"
                                     // takes the snapshot inside the hook, before any later store
                                     // or print can get into it.
                                     if (now != QLatin1String("Ping")) return;
                                     speedsAtEnd = storedSpeeds();
                                     printedAtEnd = log_.printLines();
                                 }});
    PingSpeed::pingSpeed();
    // The title must have changed by the time the call returns.
    ASSERT_NE(title, QStringLiteral("Ping"));
    ASSERT_TRUE(waitUntil([] { return !PingSpeed::inPing(); }, std::chrono::seconds(30)));

    // Also fails if the title never went back, since the list is then still empty.
    ASSERT_EQ(speedsAtEnd.size(), 3);
    static const QRegularExpression fast(QStringLiteral("^\\d{1,3}\\.\\d\\dms$"));
    for (const QString& speed : speedsAtEnd.mid(0, 2)) EXPECT_TRUE(fast.match(speed).hasMatch()) << speed.toStdString();
    EXPECT_TRUE(
        printedAtEnd.filter(QRegularExpression("^ping error " + QRegularExpression::escape(silent) + ' ')).size() == 1)
        << printedAtEnd.join(u'|').toStdString();
    // Nothing of this sweep is stored after its end.
    EXPECT_EQ(storedSpeeds(), speedsAtEnd);
}

TEST_F(PingSweepIcmpTest, WithoutAnIcmpSocketEveryHostReportsAndTheSweepFinishes) {
    PingService::setFactory([] { return std::make_shared<IcmpPingService>(IcmpPingService::Sockets::None); });
    PingSpeed::pingSpeed();
    // Three lines are the start plus one error for each of the two profiles.
    ASSERT_TRUE(waitUntil([this] { return log_.printLines().size() == 3 && !PingSpeed::inPing(); }));
    EXPECT_EQ(log_.printLines(), (QStringList{"ping start", "ping error 127.0.0.1 no ICMP socket",
                                              "ping error 127.0.0.2 no ICMP socket"}));
    EXPECT_EQ(storedSpeeds(), (QStringList{"-1ms", "-1ms"}));
}

}  // namespace
