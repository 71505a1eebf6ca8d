/*
 * Checks the sign-in controller from typed account and password to outcome: local refusal of empty
 * fields, the one request that is sent, and how the reply is read. An empty field is reported by
 * the return value of signIn, everything later by the finished signal. The fixture's helper covers
 * the second path, while the empty-field test calls the controller directly. An accepted reply
 * also fills the shared UserInfo and starts the sign-in chain, so the table of replies resets
 * models, scripts and recorded requests for every row.
 */
#include "service/ServiceTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/SignIn.h"

#include <nlohmann/json.hpp>

#include <optional>

using testsupport::FakeBackend;

namespace {

class SignInControllerTest : public ServiceTest {
protected:
    // Signs in and waits for the outcome.
    std::optional<SignInOutcome> signIn(const QString& account, const QString& password) {
        // A new controller for each call, connected before signIn so that the outcome cannot be
        // missed.
        SignInController controller;
        std::optional<SignInOutcome> outcome;
        QObject::connect(&controller, &SignInController::finished, [&](const SignInOutcome& o) { outcome = o; });
        // No value here means both fields were accepted and a request is on its way. The checks
        // are EXPECT because ASSERT cannot be used in a function that returns a value; on a
        // time-out the result is empty, and callers assert on it.
        EXPECT_EQ(controller.signIn(account, password), std::nullopt);
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
        return outcome;
    }
};

// An @ anywhere selects the e-mail endpoint, and everything else goes to the phone endpoint,
// without a check of the format: "@" is an e-mail account and a single blank a phone account.
TEST_F(SignInControllerTest, SendsTheAccountAsTypedToTheEndpointItsAtSignChooses) {
    struct Case {
        const char* name;
        QString account;
        std::string endpoint;
        QString parameter;
    };
    const Case cases[] = {
        {"e-mail", QStringLiteral("a@b"), "//auth/login_byemail", QStringLiteral("email")},
        {"@ alone", QStringLiteral("@"), "//auth/login_byemail", QStringLiteral("email")},
        {"e-mail with query characters", QStringLiteral("u+1&x=y #%@é.cn"), "//auth/login_byemail",
         QStringLiteral("email")},
        {"phone digits", QStringLiteral("13800138000"), "//auth/login_byphone", QStringLiteral("phone")},
        {"one blank is a phone account", QStringLiteral(" "), "//auth/login_byphone", QStringLiteral("phone")},
    };
    // Contains characters that are special in a query, such as +, &, = and %, so a missing or
    // doubled encoding would change what the backend reads.
    const QString password = QStringLiteral("p+w&=d %é#");
    forbidInLog(password);
    // Both endpoints refuse, so no row starts the chain and exactly one request per row can be
    // expected.
    for (const char* endpoint : {"//auth/login_byemail", "//auth/login_byphone"}) {
        backend->script(endpoint, FakeBackend::Script::json({{"ret", false}, {"msg", "账号或密码错误"}}));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->clearRequests();
        const std::optional<SignInOutcome> outcome = signIn(c.account, password);
        const std::vector<FakeBackend::Request> sent = backend->requests();
        // Asserted, not just expected, because the lines below index the first request.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path, c.endpoint);
        // These two and nothing else: no device id, no uuid.
        QStringList names{c.parameter, QStringLiteral("passwd")};
        // The expected names must be in alphabetical order to match: {phone, passwd} becomes
        // {passwd, phone}, while {email, passwd} already is.
        names.sort();
        EXPECT_EQ(sent[0].names(), names);
        EXPECT_EQ(sent[0].param(c.parameter.toStdString()), c.account);
        EXPECT_EQ(sent[0].param("passwd"), password);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->signingIn);
        EXPECT_EQ(outcome->message, QStringLiteral("账号或密码错误"));
        EXPECT_FALSE(UserInfo::shared().islogin);
    }
}

// The account is checked first, so with both fields empty only the account is reported.
TEST_F(SignInControllerTest, AnEmptyAccountOrPasswordIsRefusedAndNothingIsSent) {
    struct Case {
        QString account, password;
        EmptyField expected;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("pw"), {EmptyField::Field::Account, QStringLiteral("请正确填写邮箱/手机")}},
        {QString(), QString(), {EmptyField::Field::Account, QStringLiteral("请正确填写邮箱/手机")}},
        {QStringLiteral("a@b"), QString(), {EmptyField::Field::Password, QStringLiteral("请正确填写密码")}},
    };
    // One controller serves all rows, so a refusal must leave it ready for the next attempt.
    SignInController controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account.toStdString() + "/" + c.password.toStdString());
        EXPECT_EQ(controller.signIn(c.account, c.password), c.expected);
        // A request is under way from the moment it is posted: none is.
        EXPECT_EQ(BackendRequest::pendingCount(), 0);
    }
    EXPECT_TRUE(backend->requests().empty());
}

// Three kinds of failure are told apart. A reply that is not JSON, a closed connection or an
// acceptance without the account gives the network message. A refusal passes on its msg, even an
// empty one. A missing or non-boolean ret, or a refusal without msg, gives no message and logs one
// "error: no ret" line.
TEST_F(SignInControllerTest, TheReplyDecidesBetweenTheChainAMessageAndNothing) {
    struct Case {
        const char* name;
        std::optional<FakeBackend::Script> script;  // none: the default, an accepted sign-in
        bool signingIn;
        std::optional<QString> message;
        bool logsNoRet;
    };
    const QString network = QStringLiteral("网络错误，请重试");
    const Case cases[] = {
        {"accepted", std::nullopt, true, std::nullopt, false},
        {"accepted without the account", FakeBackend::Script::json({{"ret", true}, {"msg", "ok"}}), false, network,
         false},
        {"refused", FakeBackend::Script::json({{"ret", false}, {"msg", "账号已停用"}}), false,
         QStringLiteral("账号已停用"), false},
        {"refused with an empty msg", FakeBackend::Script::json({{"ret", false}, {"msg", ""}}), false, QString(),
         false},
        {"refused without msg", FakeBackend::Script::json({{"ret", false}}), false, std::nullopt, true},
        {"no ret", FakeBackend::Script::json({{"msg", "维护中"}}), false, std::nullopt, true},
        {"ret not a truth value", FakeBackend::Script::json({{"ret", "true"}, {"msg", "x"}}), false, std::nullopt,
         true},
        {"a bare value", FakeBackend::Script::json(true), false, std::nullopt, true},
        {"not JSON", FakeBackend::Script::text("<html>busy</html>"), false, network, false},
        {"connection closed", FakeBackend::Script::closed(), false, network, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing through the test, so only the lines added by this row are
        // compared.
        const qsizetype noRetBefore = noRetLines();
        // Brings back the default accepted reply, which rows without a script rely on. Resetting
        // the models matters from the second row on, as the first one leaves an account signed in.
        backend->resetScripts();
        backend->clearRequests();
        resetModels();
        if (c.script) backend->script("//auth/login_byphone", *c.script);
        const std::optional<SignInOutcome> outcome = signIn(QStringLiteral("13800138000"), QStringLiteral("pw"));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->signingIn, c.signingIn);
        EXPECT_EQ(outcome->message, c.message);
        EXPECT_EQ(noRetLines() - noRetBefore, c.logsNoRet ? 1 : 0);
        // Only an accepted account is stored, and only it starts the chain; the sign-in starts
        // neither the version check nor the order list.
        EXPECT_EQ(UserInfo::shared().islogin, c.signingIn);
        EXPECT_EQ(UserInfo::shared().phone, c.signingIn ? QStringLiteral("13800138000") : QString());
        expectChainOnlyWhen(c.signingIn);
        // An ASSERT inside expectChainOnlyWhen leaves only that helper, so the loop can go on with
        // requests under way; cancelling them keeps them out of the next row.
        BackendRequest::cancelAll();
    }
}

}  // namespace
