/*
 * Takes the resend countdown through its life: started, stepped down from 59 to 0, ended one step
 * later or reset early, and started again. A small observer counts the change signals and keeps
 * the tip shown at the latest one. Two tests call the timer's action directly, so they need not
 * wait a minute, and the last one lets the real timer make a step.
 */
#include "Quorrin/service/CodeCountdown.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// The countdown is stepped by hand: its timer's action is timeEvent, and the timer only has
// to be running at the right times.
struct Seen {
    explicit Seen(CodeCountdown& countdown) {
        QObject::connect(&countdown, &CodeCountdown::changed, [this, &countdown] {
            ++changes;
            tip = countdown.tip();
        });
    }
    int changes = 0;
    QString tip;
};

TEST(CodeCountdownTest, CountsFromFiftyNineToZeroThenIsReadyASecondLater) {
    CodeCountdown countdown;
    Seen seen(countdown);
    EXPECT_FALSE(countdown.counting());
    EXPECT_FALSE(countdown.timeSecond()->isActive());
    EXPECT_EQ(countdown.timeSecond()->interval(), 1000);
    EXPECT_FALSE(countdown.timeSecond()->isSingleShot());

    countdown.start();
    EXPECT_TRUE(countdown.counting());
    EXPECT_TRUE(countdown.timeSecond()->isActive());
    EXPECT_EQ(seen.tip, QStringLiteral("(59s)重新发送"));
    countdown.timeEvent();
    EXPECT_EQ(seen.tip, QStringLiteral("(58s)重新发送"));
    // One step was made above and 58 follow, so 59 steps lead from 59 to 0. No event loop runs in
    // between, so the active timer cannot add a step of its own.
    for (int i = 0; i < 58; ++i) countdown.timeEvent();
    EXPECT_EQ(seen.tip, QStringLiteral("(0s)重新发送"));
    EXPECT_EQ(countdown.timeNum(), 0);
    EXPECT_TRUE(countdown.counting());
    EXPECT_TRUE(countdown.timeSecond()->isActive());
    // One signal from start() and one from each of the 59 steps.
    EXPECT_EQ(seen.changes, 1 + 59);

    // The step made at 0 ends the count: the number returns to 59 instead of going below zero.
    countdown.timeEvent();
    EXPECT_FALSE(countdown.counting());
    EXPECT_FALSE(countdown.timeSecond()->isActive());
    EXPECT_EQ(countdown.timeNum(), 59);
    EXPECT_EQ(seen.changes, 1 + 60);

    // The next request counts from 59 again.
    countdown.start();
    EXPECT_EQ(seen.tip, QStringLiteral("(59s)重新发送"));
    EXPECT_TRUE(countdown.counting());
}

TEST(CodeCountdownTest, AResetStopsItAtOnceAndTheNextStartIsFromFiftyNine) {
    CodeCountdown countdown;
    Seen seen(countdown);
    countdown.start();
    for (int i = 0; i < 20; ++i) countdown.timeEvent();
    EXPECT_EQ(seen.tip, QStringLiteral("(39s)重新发送"));
    const int before = seen.changes;

    countdown.reset();
    EXPECT_FALSE(countdown.counting());
    EXPECT_FALSE(countdown.timeSecond()->isActive());
    EXPECT_EQ(countdown.timeNum(), 59);
    EXPECT_EQ(seen.changes, before + 1) << "a reset is shown";

    countdown.start();
    EXPECT_EQ(seen.tip, QStringLiteral("(59s)重新发送"));
}

TEST(CodeCountdownTest, TheRunningTimerStepsIt) {
    CodeCountdown countdown;
    Seen seen(countdown);
    countdown.start();
    // The timer's own tick, not a hand step: wait for the event, bounded.
    ASSERT_TRUE(testsupport::waitUntil([&] { return countdown.timeNum() == 58; }));
    EXPECT_EQ(seen.tip, QStringLiteral("(58s)重新发送"));
}

}  // namespace
