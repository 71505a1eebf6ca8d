/*
 * Checks what an account session posts and what it leaves behind when an invite code is bound or
 * the user signs out, against a fake backend that records requests and plays scripted replies.
 * Binding goes through a helper that turns the reply signal into a return value, while sign-out is
 * a static call that is checked directly. Both work on the one shared UserInfo, so a round that
 * resets it has to be preceded by storing the account again. Each round ends by cancelling pending
 * requests, which keeps its traffic out of the next one.
 */
#include "service/ServiceTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/AccountSession.h"

#include <nlohmann/json.hpp>

#include <optional>

using testsupport::FakeBackend;

namespace {

class AccountSessionTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // An account without an address is the starting point; a test that needs one on record
        // stores the account again.
        storeAccount(QString());
    }
    // A signed-in account, with `ip` as the address on record.
    static void storeAccount(const QString& ip) {
        UserInfo& user = UserInfo::shared();
        user.logintype = 1;
        user.islogin = true;
        user.phone = QStringLiteral("a@b.cn");
        user.uuid = QStringLiteral("uuid-7");
        user.deviceid = QStringLiteral("DEV-7");
        user.ip = ip;
        UserInfo::save();
    }
    // Binds `code` and waits for the reply.
    std::optional<QString> bind(const QString& code) {
        AccountSession session;
        // Two layers tell three states apart: the outer optional is empty until a reply comes, the
        // inner one is empty when the reply carried no message. A refusal without msg therefore
        // gives a filled outer and an empty inner optional.
        std::optional<std::optional<QString>> replied;
        QObject::connect(&session, &AccountSession::bindingReplied,
                         [&](const std::optional<QString>& message) { replied = message; });
        session.bindInviteCode(code);
        EXPECT_TRUE(waitFor([&] { return replied.has_value(); }));
        // A timed-out wait also returns an empty message here; only the failed expectation above
        // tells it from a reply without one.
        return replied.value_or(std::nullopt);
    }
    // Both sign-in endpoints are added up, so a check holds whichever of them is used for the
    // stored account.
    int signIns() const { return backend->count("//auth/login_byemail") + backend->count("//auth/login_byphone"); }
};

TEST_F(AccountSessionTest, BindingSendsTheCodeAsGivenWithTheStoredUserAndDevice) {
    // Spaces at the ends, no text at all, and characters with a meaning in a form body: trimming,
    // an early return or missing encoding would each change what arrives.
    for (const QString& code : {QStringLiteral(" ab c "), QString(), QStringLiteral("R+7&x=%")}) {
        SCOPED_TRACE(code.toStdString());
        backend->clearRequests();
        bind(code);
        const std::vector<FakeBackend::Request> sent = backend->requests("//auth/binding_ref");
        ASSERT_EQ(sent.size(), 1u);
        // The full list of names is compared, so an added parameter fails just as a lost one does.
        EXPECT_EQ(sent[0].names(),
                  (QStringList{QStringLiteral("device_id"), QStringLiteral("invitecode"), QStringLiteral("uuid")}));
        EXPECT_EQ(sent[0].param("invitecode"), code);
        EXPECT_EQ(sent[0].param("uuid"), QStringLiteral("uuid-7"));
        EXPECT_EQ(sent[0].param("device_id"), QStringLiteral("DEV-7"));
        BackendRequest::cancelAll();
    }
}

TEST_F(AccountSessionTest, OnlyAnAcceptedBindingSignsInAgainAndEveryMsgIsShown) {
    struct Case {
        const char* name;
        FakeBackend::Script script;
        std::optional<QString> message;
        bool signsInAgain;
        bool logsNoRet;
    };
    const Case cases[] = {
        {"accepted", FakeBackend::Script::json({{"ret", true}, {"msg", "绑定成功"}}), QStringLiteral("绑定成功"), true,
         false},
        {"accepted without msg", FakeBackend::Script::json({{"ret", true}}), std::nullopt, true, false},
        {"refused", FakeBackend::Script::json({{"ret", false}, {"msg", "邀请码无效"}}), QStringLiteral("邀请码无效"),
         false, false},
        {"refused without msg", FakeBackend::Script::json({{"ret", false}}), std::nullopt, false, false},
        {"no ret", FakeBackend::Script::json({{"msg", "x"}}), std::nullopt, false, true},
        // A "ret" that is there but no JSON boolean counts as false.
        {"ret a number", FakeBackend::Script::json({{"ret", 1}, {"msg", "数字"}}), QStringLiteral("数字"), false,
         false},
        {"ret a text", FakeBackend::Script::json({{"ret", "true"}, {"msg", "文字"}}), QStringLiteral("文字"), false,
         false},
        {"ret null without msg", FakeBackend::Script::json({{"ret", nullptr}}), std::nullopt, false, false},
        {"not JSON", FakeBackend::Script::text("not json"), QStringLiteral("网络错误，请重试"), false, false},
        {"connection closed", FakeBackend::Script::closed(), QStringLiteral("网络错误，请重试"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->clearRequests();
        backend->script("//auth/binding_ref", c.script);
        // Only the growth during this bind is compared, so lines logged by earlier cases do not
        // matter.
        const qsizetype noRetBefore = noRetLines();
        EXPECT_EQ(bind(QStringLiteral("INV1")), c.message);
        EXPECT_EQ(noRetLines() - noRetBefore, c.logsNoRet ? 1 : 0);
        // The quiet sign-in is posted, if at all, before the reply is announced.
        if (c.signsInAgain) {
            // Posted is not yet received, so the fake backend may need a moment before it has
            // counted the sign-in.
            EXPECT_TRUE(waitFor([&] { return signIns() == 1; }));
        } else {
            // With nothing pending, no sign-in can still be on its way, so the zero count below
            // needs no wait.
            EXPECT_EQ(BackendRequest::pendingCount(), 0);
            EXPECT_EQ(signIns(), 0);
        }
        BackendRequest::cancelAll();
    }
}

TEST_F(AccountSessionTest, SignOutForgetsTheAccountAtOnceAndTakesAnAddressedDeviceOffline) {
    for (const bool addressed : {false, true}) {
        SCOPED_TRACE(addressed ? "ip on record" : "no ip");
        // The sign-out of the round before cleared the shared account.
        storeAccount(addressed ? QStringLiteral("10.0.0.1") : QString());
        backend->clearRequests();
        // Holding the reply for 30 seconds lets the checks below run while the request is still
        // unanswered.
        backend->script("//connect/offline_device", FakeBackend::Script::delayed(std::chrono::seconds(30), {}));

        AccountSession::signOut();
        // Reset without waiting for the backend; the device id stays.
        EXPECT_TRUE(UserInfo::shared().phone.isEmpty());
        EXPECT_FALSE(UserInfo::shared().islogin);
        EXPECT_EQ(UserInfo::shared().deviceid, QStringLiteral("DEV-7"));
        if (addressed) {
            EXPECT_EQ(BackendRequest::pendingCount(), 1);
            ASSERT_TRUE(waitFor([&] { return backend->count("//connect/offline_device") == 1; }));
            // The shared account is already reset by now, yet the request carries its uuid: the
            // value has to be taken before the reset.
            EXPECT_EQ(backend->first("//connect/offline_device")->param("uuid"), QStringLiteral("uuid-7"));
        } else {
            // The request would be under way from the moment it was posted.
            EXPECT_EQ(BackendRequest::pendingCount(), 0);
        }
        backend->releaseDelays();
        BackendRequest::cancelAll();
    }
}

}  // namespace
