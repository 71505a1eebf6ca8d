/*
 * Runs the account form controller against a fake backend, for registration and for password
 * reset, and checks both the requests that go out and the replies signalled back. A table holds
 * the endpoints and texts in which the two flows differ, and the tests loop over it. A call
 * returns at once with either a refused empty field or nothing; the outcome follows through
 * signals, which watch() stores for the tests to wait on. Scripts and recorded requests live in
 * the shared backend, so they have to be cleared or replaced between cases.
 */
#include "service/ServiceTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/AccountForm.h"

#include <nlohmann/json.hpp>

#include <optional>

using testsupport::FakeBackend;

namespace {

// The two flows with the texts they use, written out here.
struct FlowCase {
    const char* name;
    // A pointer to the factory function and not a finished Flow, so each form is built from a
    // newly made one and the table runs no controller code when it is initialised.
    AccountFormController::Flow (*flow)();
    std::string codeByEmail, codeByPhone, submitByEmail, submitByPhone;
    // Works in both directions: invitecode must be among the parameters when this is true and must
    // be missing when it is false.
    bool sendsInvite;
    QString emptyPassword;
};

// The paths are compared as the backend received them, so the double slash at the front is part of
// what is expected.
const FlowCase kFlows[] = {
    {"registration", &AccountFormController::registration, "//auth/verifycode_bymail", "//auth/verifycode_byphone",
     "//auth/register_byemail", "//auth/register_byphone", true, QStringLiteral("请正确填写密码")},
    {"password reset", &AccountFormController::passwordReset, "//auth/verifycode_resetpwdbymail",
     "//auth/verifycode_resetpwdbyphone", "//auth/resetpwd_byemail", "//auth/resetpwd_byphone", false,
     QStringLiteral("请正确填写新密码")},
};

class AccountFormControllerTest : public ServiceTest {
protected:
    struct Replies {
        // The outer optional tells whether the signal came, the inner one is the message it
        // carried. A reply without a message sets the outer and leaves the inner empty, which a
        // single optional could not tell from no reply yet.
        std::optional<std::optional<QString>> code;
        std::optional<SignInOutcome> submitted;
    };
    // The lambdas keep a reference to replies, which must stay valid as long as the form may still
    // signal. Call this before the first request, so that no signal is missed.
    static void watch(AccountFormController& form, Replies& replies) {
        QObject::connect(&form, &AccountFormController::codeReplied,
                         [&replies](const std::optional<QString>& m) { replies.code = m; });
        QObject::connect(&form, &AccountFormController::submitted,
                         [&replies](const SignInOutcome& o) { replies.submitted = o; });
    }
};

TEST_F(AccountFormControllerTest, CodeAndFormGoToTheFlowsEndpointsWithExactlyTheirParameters) {
    struct AccountCase {
        const char* name;
        QString account;
        bool email;
    };
    // The +, &, = and space in these values have a meaning of their own in form encoding, so they
    // arrive unchanged only if they are escaped. The email flag picks the expected endpoint and
    // parameter name.
    const AccountCase accounts[] = {
        {"e-mail", QStringLiteral("x+y@mail.cn"), true},
        {"phone", QStringLiteral("+86 138&0013=8000"), false},
    };
    for (const FlowCase& f : kFlows) {
        for (const AccountCase& a : accounts) {
            SCOPED_TRACE(std::string(f.name) + ", " + a.name);
            backend->clearRequests();
            const std::string parameter = a.email ? "email" : "phone";
            AccountFormController form(f.flow());
            Replies replies;
            watch(form, replies);

            // nullopt means that no field was refused and the request is on its way; its result
            // comes later through codeReplied.
            ASSERT_EQ(form.requestCode(a.account), std::nullopt);
            ASSERT_TRUE(waitFor([&] { return replies.code.has_value(); }));
            const std::vector<FakeBackend::Request> code = backend->requests();
            ASSERT_EQ(code.size(), 1u);
            EXPECT_EQ(code[0].path, a.email ? f.codeByEmail : f.codeByPhone);
            // The whole list of names is compared, so a parameter too many fails as well as a
            // missing one.
            EXPECT_EQ(code[0].names(), QStringList{QString::fromStdString(parameter)});
            EXPECT_EQ(code[0].param(parameter), a.account);

            // By default the backend accepts the form and a sign-in follows. The refusal prevents
            // that, so the last recorded request below is the form's own.
            backend->script(a.email ? f.submitByEmail : f.submitByPhone,
                            FakeBackend::Script::json({{"ret", false}, {"msg", "验证码错误"}}));
            backend->clearRequests();
            // The invite code is sent as typed by the flow that asks for one, empty or not,
            // and never by the other.
            for (const QString& invite : {QString(), QStringLiteral(" R 7+& ")}) {
                // Without this reset the wait below would end at once on the outcome of the round
                // before.
                replies.submitted.reset();
                ASSERT_EQ(form.submit({a.account, QStringLiteral("12 34"), QStringLiteral("s3cr+t&=#"), invite}),
                          std::nullopt);
                ASSERT_TRUE(waitFor([&] { return replies.submitted.has_value(); }));
                const FakeBackend::Request sent = backend->requests().back();
                EXPECT_EQ(sent.path, a.email ? f.submitByEmail : f.submitByPhone);
                QStringList names{QString::fromStdString(parameter), QStringLiteral("passwd"), QStringLiteral("code")};
                if (f.sendsInvite) names << QStringLiteral("invitecode");
                // The names are gathered in a different order than they are compared in; for a
                // registration by e-mail, sorting gives code, email, invitecode, passwd.
                names.sort();
                EXPECT_EQ(sent.names(), names);
                EXPECT_EQ(sent.param(parameter), a.account);
                EXPECT_EQ(sent.param("passwd"), QStringLiteral("s3cr+t&=#"));
                EXPECT_EQ(sent.param("code"), QStringLiteral("12 34"));
                if (f.sendsInvite) {
                    EXPECT_EQ(sent.param("invitecode"), invite);
                }
                EXPECT_EQ(replies.submitted->message, QStringLiteral("验证码错误"));
                EXPECT_FALSE(replies.submitted->signingIn);
            }
            // Drops the scripted refusal, so the next case starts from the backend's default
            // replies.
            backend->resetScripts();
        }
    }
}

TEST_F(AccountFormControllerTest, EmptyFieldsAreRefusedInOrderAndNothingIsSent) {
    const QString a = QStringLiteral("a@b"), c = QStringLiteral("1234"), p = QStringLiteral("pw");
    const EmptyField account{EmptyField::Field::Account, QStringLiteral("请正确填写邮箱/手机")};
    const EmptyField code{EmptyField::Field::Code, QStringLiteral("请正确填写验证码")};
    for (const FlowCase& f : kFlows) {
        SCOPED_TRACE(f.name);
        const EmptyField password{EmptyField::Field::Password, f.emptyPassword};
        AccountFormController form(f.flow());
        EXPECT_EQ(form.requestCode(QString()), account);
        EXPECT_FALSE(form.countdown()->counting()) << "no countdown for a refused code request";
        struct Case {
            AccountFormInput input;
            EmptyField expected;
        };
        // The first empty field in the order account, code, password is the one reported: with
        // everything empty that is the account, with code and password empty it is the code. An
        // empty invite code is no reason to refuse, as the test above submits one.
        const Case cases[] = {
            {{QString(), c, p, QString()}, account},
            {{QString(), QString(), QString(), QString()}, account},
            {{a, QString(), p, QString()}, code},
            {{a, QString(), QString(), QString()}, code},
            {{a, c, QString(), QStringLiteral("invite")}, password},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.expected.message.toStdString());
            EXPECT_EQ(form.submit(k.input), k.expected);
        }
        // Checked beside the backend's own record, since a request that was only just issued might
        // not have arrived there yet.
        EXPECT_EQ(BackendRequest::pendingCount(), 0);
    }
    EXPECT_TRUE(backend->requests().empty());
}

TEST_F(AccountFormControllerTest, EveryCodeReplyIsShownAndTheCountdownGoesOn) {
    struct Case {
        const char* name;
        FakeBackend::Script script;
        std::optional<QString> message;
        // A missing msg is what gets logged here, not a missing ret: a reply with only msg logs
        // nothing, one with only ret does.
        bool logsNoRet;
    };
    const Case cases[] = {
        {"sent", FakeBackend::Script::json({{"ret", true}, {"msg", "验证码已发送"}}), QStringLiteral("验证码已发送"),
         false},
        {"refused", FakeBackend::Script::json({{"ret", false}, {"msg", "账号不存在"}}), QStringLiteral("账号不存在"),
         false},
        {"no ret, with msg", FakeBackend::Script::json({{"msg", "稍后再试"}}), QStringLiteral("稍后再试"), false},
        {"no msg", FakeBackend::Script::json({{"ret", true}}), std::nullopt, true},
        {"not an object", FakeBackend::Script::json(nlohmann::json::array({1})), std::nullopt, true},
        {"not JSON", FakeBackend::Script::text("busy"), QStringLiteral("网络错误，请重试"), false},
        {"connection closed", FakeBackend::Script::closed(), QStringLiteral("网络错误，请重试"), false},
    };
    for (const FlowCase& f : kFlows) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            // The count of these lines carries over from case to case, so each one is measured
            // against the count just before it.
            const qsizetype noRetBefore = noRetLines();
            backend->script(f.codeByPhone, c.script);
            AccountFormController form(f.flow());
            Replies replies;
            watch(form, replies);
            ASSERT_EQ(form.requestCode(QStringLiteral("13800138000")), std::nullopt);
            // The countdown begins with the request, before a reply has come.
            EXPECT_TRUE(form.countdown()->counting());
            ASSERT_TRUE(waitFor([&] { return replies.code.has_value(); }));
            EXPECT_EQ(*replies.code, c.message);
            EXPECT_EQ(noRetLines() - noRetBefore, c.logsNoRet ? 1 : 0);
            // A refused or failed request does not stop the countdown, so the outcome gives no
            // earlier second try.
            EXPECT_TRUE(form.countdown()->counting());
            EXPECT_TRUE(form.countdown()->timeSecond()->isActive());
        }
    }
}

TEST_F(AccountFormControllerTest, AnAcceptedFormSignsInAndOthersSayWhyOrNothing) {
    struct Case {
        const char* name;
        std::optional<FakeBackend::Script> script;  // none: the default, the account accepted
        bool signingIn;
        std::optional<QString> message;
    };
    // A true ret is not enough: without the account it is reported as a network error. Without ret
    // there is no message at all, even though the reply has a msg.
    const Case cases[] = {
        {"accepted", std::nullopt, true, std::nullopt},
        {"refused", FakeBackend::Script::json({{"ret", false}, {"msg", "验证码已过期"}}), false,
         QStringLiteral("验证码已过期")},
        {"no ret", FakeBackend::Script::json({{"msg", "x"}}), false, std::nullopt},
        {"accepted without the account", FakeBackend::Script::json({{"ret", true}}), false,
         QStringLiteral("网络错误，请重试")},
        {"no reply", FakeBackend::Script::closed(), false, QStringLiteral("网络错误，请重试")},
    };
    for (const FlowCase& f : kFlows) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            // A case that signs in changes the shared user state, and islogin would otherwise
            // still be true in the next one.
            resetModels();
            // The accepted case brings no script and relies on the backend's default replies.
            backend->resetScripts();
            backend->clearRequests();
            if (c.script) backend->script(f.submitByEmail, *c.script);
            AccountFormController form(f.flow());
            Replies replies;
            watch(form, replies);
            ASSERT_EQ(form.submit({QStringLiteral("reader@example.com"), QStringLiteral("1234"), QStringLiteral("pw"),
                                   QString()}),
                      std::nullopt);
            ASSERT_TRUE(waitFor([&] { return replies.submitted.has_value(); }));
            EXPECT_EQ(replies.submitted->signingIn, c.signingIn);
            EXPECT_EQ(replies.submitted->message, c.message);
            EXPECT_EQ(UserInfo::shared().islogin, c.signingIn);
            expectChainOnlyWhen(c.signingIn);
            // An accepted form may leave sign-in requests under way; cancelling them keeps late
            // replies out of the next case.
            BackendRequest::cancelAll();
        }
    }
}

}  // namespace
