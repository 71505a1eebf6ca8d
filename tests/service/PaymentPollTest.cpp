/*
 * Follows one payment poll from its start through the status replies to its end, with a fake
 * backend in place of the real one. The poll reports by signals, which the fixture counts, and by
 * its state and timer; a paid reply also updates the stored account. Most tests slow the timer
 * down and make each poll by hand, so the number of requests is known, while one lets the timer
 * run at its real pace. The trade number given at the last start decides whether a late reply
 * still counts.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/PaymentPoll.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeBackend;
using State = PaymentPoll::State;

namespace {

const std::string kStatusEndpoint = "//payment_aopf2f/status";
const QString kOldClassExpire = QStringLiteral("2027-06-30 23:59:59");
const QString kNewClassExpire = QStringLiteral("2027-12-16 23:59:59");
// Class and expiry both differ from the old account's, so a check can tell an updated account from
// an untouched one.
const json kPaid = {{"ret", true}, {"result", 1}, {"class", 3}, {"class_expire", "2027-12-16 23:59:59"}};

class PaymentPollTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        UserInfo::shared().logintype = 2;
        UserInfo::shared().uuid = QString::fromLatin1(FakeBackend::kUuid);
        storeOldClass();
        QObject::connect(&poll, &PaymentPoll::paid, [this] { ++paid; });
        QObject::connect(&poll, &PaymentPoll::refused,
                         [this](const std::optional<QString>& msg) { refusals.push_back(msg); });
    }

    // An expired account of class 1, stored.
    static void storeOldClass() {
        UserInfo& user = UserInfo::shared();
        // All three fields change when a new class is taken over: the class goes from 1 to 3, the
        // expiry moves on and the expired flag is cleared.
        user.userclass = 1;
        user.class_expire = kOldClassExpire;
        user.expire = true;
        UserInfo::save();
    }
    // Starts polling `tradeno` with its timer held back, so the test makes every poll.
    void startQuiet(const QString& tradeno) {
        // The interval is changed only after start(), because start() sets it to 1000 ms again.
        // One hour is 3,600,000 ms, far longer than a test runs and well within an int.
        poll.start(tradeno);
        poll.timer()->setInterval(int(std::chrono::milliseconds(1h).count()));
    }
    // One poll, and its reply handled.
    void pollOnce() {
        poll.pollNow();
        // Settling handles the reply before the caller looks at the state; without it the checks
        // would still see the poll as it was before.
        ASSERT_TRUE(settle());
    }
    std::vector<QString> polledTradenos() const {
        std::vector<QString> out;
        for (const FakeBackend::Request& request : backend->requests(kStatusEndpoint)) {
            // Each request is checked while it is collected: the trade number is the only
            // parameter sent.
            EXPECT_EQ(request.names(), QStringList{QStringLiteral("tradeno")});
            out.push_back(request.param("tradeno"));
        }
        return out;
    }
    // The account as stored.
    static UserInfo storedAccount() {
        // The shared account is emptied before it is loaded, so a value that was changed in memory
        // but never saved does not pass. The shared account holds the loaded values afterwards.
        UserInfo::shared() = UserInfo{};
        UserInfo::load();
        return UserInfo::shared();
    }

    // The same poll serves all cases of a test, so start() must also work again after a payment
    // that was paid or refused.
    PaymentPoll poll;
    int paid = 0;
    // An empty entry is a refusal that came without a msg, which is not the same as no refusal.
    std::vector<std::optional<QString>> refusals;
};

TEST_F(PaymentPollTest, EachReplyMovesThePaymentAsItSays) {
    enum class Account { Kept, NewClass };
    // Paid needs "ret" true and the number 1 as result; 1.0 counts, the text "1" does not. The
    // account changes only when class and class_expire are both usable, but the payment counts as
    // paid without them. Only "ret" false refuses it. Other replies, and no reply, leave the poll
    // running.
    const struct {
        const char* name;
        std::optional<std::string> body;  // none: no reply at all
        State state;
        int paid;
        std::vector<std::optional<QString>> refusals;
        Account account;
    } cases[] = {
        // clang-format off
        {"paid", kPaid.dump(), State::Paid, 1, {}, Account::NewClass},
        {"paid, class as a whole float", R"({"ret":true,"result":1.0,"class":3.0,"class_expire":"2027-12-16 23:59:59"})",
         State::Paid, 1, {}, Account::NewClass},
        {"paid without class", R"({"ret":true,"result":1,"class_expire":"2027-12-16 23:59:59"})", State::Paid, 1, {},
         Account::Kept},
        {"paid without class_expire", R"({"ret":true,"result":1,"class":3})", State::Paid, 1, {}, Account::Kept},
        {"paid with class as a text", R"({"ret":true,"result":1,"class":"3","class_expire":"2027-12-16 23:59:59"})",
         State::Paid, 1, {}, Account::Kept},
        {"unpaid", R"({"ret":true,"result":0})", State::Polling, 0, {}, Account::Kept},
        {"another result", R"({"ret":true,"result":2})", State::Polling, 0, {}, Account::Kept},
        {"result as a text", R"({"ret":true,"result":"1"})", State::Polling, 0, {}, Account::Kept},
        {"accepted without result", R"({"ret":true})", State::Polling, 0, {}, Account::Kept},
        {"paid result without ret", R"({"result":1,"class":3,"class_expire":"x"})", State::Polling, 0, {},
         Account::Kept},
        {"a bare truth value", "true", State::Polling, 0, {}, Account::Kept},
        {"not json", "not json", State::Polling, 0, {}, Account::Kept},
        {"refused", R"({"ret":false,"msg":"订单已关闭"})", State::Refused, 0, {QStringLiteral("订单已关闭")},
         Account::Kept},
        {"refused without msg", R"({"ret":false})", State::Refused, 0, {std::nullopt}, Account::Kept},
        {"no reply", std::nullopt, State::Polling, 0, {}, Account::Kept},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Storing the old class again undoes a paid case before this one; otherwise its new class
        // would be taken for the work of this reply.
        storeOldClass();
        paid = 0;
        refusals.clear();
        backend->clearRequests();
        // Only the request meant to go unanswered gives up early: an answer never has to race
        // the time-out.
        BackendRequest::setTransferTimeout(c.body ? BackendRequest::kDefaultTransferTimeout : 400ms);
        if (c.body) {
            backend->script(kStatusEndpoint, FakeBackend::Script{*c.body});
        } else {
            // 30 seconds is far beyond the 400 ms allowed for this request, so it gives up before
            // any answer is sent.
            backend->script(kStatusEndpoint, FakeBackend::Script::delayed(30s, {}));
        }

        startQuiet(QStringLiteral("QR-A"));
        pollOnce();
        EXPECT_EQ(polledTradenos(), std::vector<QString>{QStringLiteral("QR-A")});
        EXPECT_EQ(poll.state(), c.state);
        // The poll goes on exactly while nothing has ended the payment.
        EXPECT_EQ(poll.timer()->isActive(), c.state == State::Polling);
        EXPECT_EQ(paid, c.paid);
        EXPECT_EQ(refusals, c.refusals);
        // Read back from storage after the signals were checked. Kept means that all three fields
        // still have their old values, so a half-done update fails.
        const UserInfo stored = storedAccount();
        if (c.account == Account::NewClass) {
            EXPECT_EQ(stored.userclass, 3);
            EXPECT_EQ(stored.class_expire, kNewClassExpire);
            EXPECT_FALSE(stored.expire);
        } else {
            EXPECT_EQ(stored.userclass, 1);
            EXPECT_EQ(stored.class_expire, kOldClassExpire);
            EXPECT_TRUE(stored.expire);
        }
        // Lets go of the reply held back in the case without an answer.
        backend->releaseDelays();
    }
}

TEST_F(PaymentPollTest, PollsOnceASecondUntilStoppedAndANewStartPollsTheNewTradeNumber) {
    backend->script(kStatusEndpoint, FakeBackend::Script::json({{"ret", true}, {"result", 0}}));
    // Started without the helper that slows the timer, so the interval checked below is the one
    // that start() sets.
    poll.start(QStringLiteral("QR-E"));
    EXPECT_EQ(poll.state(), State::Polling);
    EXPECT_EQ(poll.timer()->objectName(), QStringLiteral("paystateTimer"));
    EXPECT_EQ(poll.timer()->interval(), 1000);
    EXPECT_FALSE(poll.timer()->isSingleShot());
    // The timer asks by itself, over and over.
    ASSERT_TRUE(waitFor([&] { return backend->count(kStatusEndpoint) >= 2; }));
    EXPECT_EQ(polledTradenos()[1], QStringLiteral("QR-E"));

    // Leaving the screen stops the timer; nothing is asked from then on.
    poll.stop();
    EXPECT_FALSE(poll.timer()->isActive());
    EXPECT_EQ(poll.state(), State::Stopped);

    poll.start(QStringLiteral("QR-F"));
    EXPECT_TRUE(poll.timer()->isActive());
    EXPECT_EQ(poll.timer()->interval(), 1000);
    // The requests for QR-E are still on record, so back() has an element to return even before
    // the first poll for QR-F.
    ASSERT_TRUE(waitFor([&] { return polledTradenos().back() == QStringLiteral("QR-F"); }));
    // The reply to the new poll is handled first, so the state below is the one after an unpaid
    // answer.
    ASSERT_TRUE(settle());
    EXPECT_EQ(poll.state(), State::Polling);
    EXPECT_EQ(paid, 0);
}

TEST_F(PaymentPollTest, AReplyAboutAnEarlierTradeNumberMovesNothing) {
    const struct {
        const char* name;
        json reply;
    } cases[] = {
        {"paid", kPaid},
        {"refused", {{"ret", false}, {"msg", "订单已关闭"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeOldClass();
        // A backend of its own: the earlier payment's reply is held back until released.
        backend = std::make_unique<FakeBackend>();
        backend->useAsBackend();
        // The first request gets the held reply, and requests after it are answered as unpaid.
        backend->scriptOnce(kStatusEndpoint, FakeBackend::Script::delayed(30s, c.reply));
        backend->script(kStatusEndpoint, FakeBackend::Script::json({{"ret", true}, {"result", 0}}));
        startQuiet(QStringLiteral("QR-OLD"));
        poll.pollNow();
        // The old request must have reached the backend before the new start. Otherwise the held
        // reply could go to a request of the new payment.
        ASSERT_TRUE(waitFor([&] { return backend->count(kStatusEndpoint) == 1; }));

        // No poll is made for the new number yet, so the reply released next can only be the old
        // one.
        startQuiet(QStringLiteral("QR-NEW"));
        backend->releaseDelays();
        ASSERT_TRUE(settle());
        EXPECT_EQ(poll.state(), State::Polling);
        EXPECT_TRUE(poll.timer()->isActive());
        EXPECT_EQ(paid, 0);
        EXPECT_TRUE(refusals.empty());
        EXPECT_EQ(storedAccount().userclass, 1);

        // The new payment's own answers still count.
        backend->scriptOnce(kStatusEndpoint, FakeBackend::Script::json(c.reply));
        // The same reply as before, now asked for by the new payment. It ends the poll this time,
        // which shows that the trade number made the difference and not the content.
        pollOnce();
        EXPECT_EQ(polledTradenos().back(), QStringLiteral("QR-NEW"));
        // Covers both cases: the state is Paid in one and Refused in the other.
        EXPECT_NE(poll.state(), State::Polling);
        paid = 0;
        refusals.clear();
    }
}

TEST_F(PaymentPollTest, AReplyAboutTheCurrentPaymentCountsAfterThePollStopped) {
    backend->scriptOnce(kStatusEndpoint, FakeBackend::Script::delayed(30s, kPaid));
    startQuiet(QStringLiteral("QR-A"));
    poll.pollNow();
    // The poll is stopped only once its request is under way, so the answer is sure to come after
    // the stop.
    ASSERT_TRUE(waitFor([&] { return backend->count(kStatusEndpoint) == 1; }));
    poll.stop();
    EXPECT_EQ(poll.state(), State::Stopped);

    backend->releaseDelays();
    // Stopping ends the timer but does not drop the request. A user who leaves the screen just
    // after paying still gets the new class.
    ASSERT_TRUE(waitFor([&] { return paid == 1; }));
    // The late reply moves the state from Stopped to Paid, and the timer stays off.
    EXPECT_EQ(poll.state(), State::Paid);
    EXPECT_FALSE(poll.timer()->isActive());
    EXPECT_EQ(storedAccount().userclass, 3);
}

}  // namespace
