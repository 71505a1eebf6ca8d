/*
 * Types and clicks through the login, registration and password reset screens, then checks which
 * queries reach a test backend and what the screens show afterwards. A typical test silences the
 * loading screen's timer, scripts the backend's replies, opens a screen through the panel window,
 * fills its fields by object name and clicks a button. It then looks at the waiting overlay, waits
 * for the request and for the message box that the reply brings up, and closes that box before
 * going on. Boxes come in two kinds, one belonging to a screen and one shared by the panel, and
 * the tests check which of them speaks. The last tests follow the requests after an accepted
 * sign-in up to the main screen.
 */
#include "support/PanelBackendFixture.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/CodeCountdown.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/LoginViewController.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/RegisterViewController.h"
#include "Quorrin/panel/ResetPwdViewController.h"
#include "Quorrin/panel/WaitingViewController.h"
#include "platform/NotificationHub.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

using testsupport::coveredByWaiting;
using testsupport::visibleMessages;

using Query = QList<QPair<QString, QString>>;

class SignInScreens : public testsupport::PanelBackendFixture {
protected:
    // Looks a child up by its object name at any depth, so renaming a control in a screen breaks
    // these tests at run time, not at compile time. A missing control, or one of another type than
    // T, records a failure with its name and yields null. EXPECT is used because ASSERT needs a
    // function that returns void.
    template <class T = QWidget>
    T* control(QWidget* screen, const char* name) {
        T* found = screen->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Types `text` into the field key by key, as a keyboard would (any character, so QTest's
    // ASCII-only key clicks are not used).
    void type(QWidget* screen, const char* name, const QString& text) {
        // The characters go in at the cursor and nothing is cleared first, so text already in the
        // field stays. The line edit takes its input from the event's text, which is why an
        // unknown key code is enough. Iteration is by UTF-16 unit, so a character outside the
        // basic plane would arrive as two events.
        QLineEdit* field = control<QLineEdit>(screen, name);
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &release);
        }
    }
    // The button is looked up as a plain QWidget, so one helper serves the eye, code and submit
    // controls whatever their class.
    void click(QWidget* screen, const char* name) { QTest::mouseClick(control(screen, name), Qt::LeftButton); }

    // The queries of the requests to `endpoint` so far, sorted by name.
    QList<Query> queriesTo(const QString& endpoint) { return backend().queriesTo(endpoint); }
    // True at once if the endpoint was asked earlier in the test, so this can only detect a first
    // request. A test that sends to one endpoint repeatedly has to compare counts instead, as the
    // login test does.
    bool waitForRequest(const QString& endpoint) {
        return testsupport::waitUntil([&] { return !queriesTo(endpoint).isEmpty(); }, 10s);
    }

    // Shows the window without the loading screen's sign-in, so only the test's own requests
    // reach the backend.
    static void quietStart(PannelWindowController& window) {
        // The timer is stopped straight after the show, before the test waits for anything,
        // because its sign-in would add requests that the tests count or rule out.
        window.show();
        if (window.loadingView()) window.loadingView()->signInTimer()->stop();
    }

    // Gives null both for a box that does not exist yet and for one that is hidden, so waiting for
    // a non-null result means waiting for the box to be shown. isHidden() reads the box's own flag
    // and does not depend on its parents being on screen. The window is a parameter because the
    // login test builds windows of its own instead of using panel().
    static MessageBoxViewController* panelBoxOf(PannelWindowController& window) {
        MessageBoxViewController* box = window.messagebox();
        return box && !box->isHidden() ? box : nullptr;
    }

    // The same rule for the box that belongs to one screen, so a test can tell which of the two
    // boxes carries a message.
    static MessageBoxViewController* screenBox(BaseViewController* screen) {
        MessageBoxViewController* box = screen->messageboxViewController();
        return box && !box->isHidden() ? box : nullptr;
    }
    MessageBoxViewController* panelBox() { return panelBoxOf(panel()); }
};

// With ret false the sign-in ends here: the screen stays and the msg text is what the box has to
// show.
const QString kRefusal = QStringLiteral(R"({"ret":false,"msg":"账号或密码错误"})");

// --- Login -----------------------------------------------------------------------------

// Which endpoint and parameter each account goes to is the sign-in controller's (its unit
// test has the table); the screen sends what its fields hold.
struct AccountCase {
    const char* name;
    QString account;
    QString endpoint;
    QString parameter;
};

// The first account holds characters with a meaning inside a query (+, &, =, #, %), a blank and a
// non-ASCII letter, so it arrives whole only if it is encoded. The second is a single blank, which
// is not empty: it has to pass the check for empty fields and go out untrimmed.
const AccountCase kAccounts[] = {
    {"e-mail with query characters", QStringLiteral("u+1&x=y #%@é.cn"), QStringLiteral("//auth/login_byemail"),
     QStringLiteral("email")},
    {"one blank is a phone account", QStringLiteral(" "), QStringLiteral("//auth/login_byphone"),
     QStringLiteral("phone")},
};

// How the password gets in: through the masked field, through the clear field after one click on
// the eye, or half in each with the eye clicked twice.
enum class Entry { Masked, Clear, Switched };

// Runs two accounts by three ways of entry, six rounds in all. The password ends in the round
// number, 0 to 5, so a query left over from an earlier round cannot pass for the current one.
TEST_F(SignInScreens, LoginSendsTheAccountAndTheShownPasswordExactly) {
    backend().answer(QStringLiteral("//auth/login_byemail"), kRefusal);
    backend().answer(QStringLiteral("//auth/login_byphone"), kRefusal);
    const std::pair<Entry, const char*> entries[] = {
        {Entry::Masked, "masked"}, {Entry::Clear, "clear"}, {Entry::Switched, "switched"}};
    int round = 0;
    for (const AccountCase& account : kAccounts) {
        for (const auto& [entry, entryName] : entries) {
            SCOPED_TRACE(testing::Message() << account.name << ", " << entryName);
            // A fresh screen each round: the login screen keeps what was typed.
            PannelWindowController window;
            PannelWindowController::setShared(&window);
            quietStart(window);
            window.showLogin();
            LoginViewController* login = window.loginView();
            const QString password = QStringLiteral("p+w&=d %é#") + QString::number(round++);

            type(login, "inputText", account.account);
            switch (entry) {
                case Entry::Masked:
                    type(login, "secureText", password);
                    break;
                case Entry::Clear:
                    click(login, "btnEye");
                    EXPECT_EQ(control(login, "btnEye")->property("imageName").toString(), QStringLiteral("img_eye1"));
                    type(login, "passwdText", password);
                    break;
                // In round 2 the password is "p+w&=d %é#2": "p+w&" goes into the masked field and
                // "=d %é#2" into the clear one. The result is whole only if each switch carries
                // the text over and leaves the cursor behind it, since type() inserts at the
                // cursor.
                case Entry::Switched:
                    type(login, "secureText", password.left(4));
                    click(login, "btnEye");
                    type(login, "passwdText", password.mid(4));
                    click(login, "btnEye");
                    EXPECT_EQ(control<QLineEdit>(login, "secureText")->text(), password);
                    EXPECT_EQ(control(login, "btnEye")->property("imageName").toString(), QStringLiteral("img_eye2"));
                    break;
            }
            // Three rounds share one endpoint and the backend keeps their queries, so the count is
            // taken before the click and the wait is for it to grow.
            const qsizetype before = queriesTo(account.endpoint).size();
            click(login, "btnLogin");
            // Looked at directly after the click, before any waiting: the overlay has to be up by
            // the time the click handler returns, not when the reply comes.
            EXPECT_TRUE(coveredByWaiting(login));
            EXPECT_EQ(login->loadingViewController()->tipsInfo()->text(), QStringLiteral("正在登录"));
            ASSERT_TRUE(testsupport::waitUntil([&] { return queriesTo(account.endpoint).size() > before; }));
            // The backend lists parameters sorted by name, so the expected order depends on the
            // account's parameter. "email" sorts before "passwd" and comes first; "phone" sorts
            // after it, since h follows a, and comes second.
            const Query expected = account.parameter < QStringLiteral("passwd")
                                       ? Query{{account.parameter, account.account}, {QStringLiteral("passwd"), password}}
                                       : Query{{QStringLiteral("passwd"), password}, {account.parameter, account.account}};
            EXPECT_EQ(queriesTo(account.endpoint).last(), expected);

            // The refusal's message in the panel's box, the overlay gone, the fields as typed.
            ASSERT_TRUE(testsupport::waitUntil([&] { return panelBoxOf(window) != nullptr; }));
            EXPECT_EQ(panelBoxOf(window)->message(), QStringLiteral("账号或密码错误"));
            EXPECT_FALSE(coveredByWaiting(login));
            EXPECT_EQ(control<QLineEdit>(login, "inputText")->text(), account.account);
            // The window is a local of this round, so it is taken out of the shared slot before it
            // is destroyed at the closing brace.
            PannelWindowController::setShared(nullptr);
        }
    }
}

// --- Registration and reset ------------------------------------------------------------

struct FormCase {
    const char* name;
    QString account;
    QString parameter;
    QString registerCode, registerSubmit, resetCode, resetSubmit;
};

// One row per kind of account, used by both the registration and the reset test, with separate
// endpoints for the code and the form of each. The phone number is written to need encoding: sent
// raw, its plus could be read as a blank, and the & would cut the value after "138" and start a
// parameter named 0013.
const FormCase kForms[] = {
    {"e-mail", QStringLiteral("x+y@mail.cn"), QStringLiteral("email"), QStringLiteral("//auth/verifycode_bymail"),
     QStringLiteral("//auth/register_byemail"), QStringLiteral("//auth/verifycode_resetpwdbymail"),
     QStringLiteral("//auth/resetpwd_byemail")},
    {"phone", QStringLiteral("+86 138&0013=8000"), QStringLiteral("phone"), QStringLiteral("//auth/verifycode_byphone"),
     QStringLiteral("//auth/register_byphone"), QStringLiteral("//auth/verifycode_resetpwdbyphone"),
     QStringLiteral("//auth/resetpwd_byphone")},
};

// Pairs compare by name first, which brings a hand-written query into the order the backend
// reports. For the registration form that is code, email, invitecode, passwd with an e-mail
// account, but code, invitecode, passwd, phone with a phone. The argument is a copy, so the
// caller's list is left alone.
Query sorted(Query query) {
    std::sort(query.begin(), query.end());
    return query;
}

// The code request is accepted and the form refused. The refusal matters: an accepted form would
// sign in and lead on to the main screen, whereas here the screen has to stay with its account
// still filled in. The two rounds use different endpoints, so waitForRequest() cannot be satisfied
// by the round before.
TEST_F(SignInScreens, RegistrationSendsCodeAndFormToTheAccountsEndpoints) {
    quietStart(panel());
    for (const FormCase& form : kForms) {
        SCOPED_TRACE(form.name);
        backend().answer(form.registerCode, QStringLiteral(R"({"ret":true,"msg":"验证码已发送"})"));
        backend().answer(form.registerSubmit, QStringLiteral(R"({"ret":false,"msg":"验证码错误"})"));
        // Showing the screen again empties its fields and brings back the code button that the
        // previous round's countdown hid. The second round depends on this, since type() would
        // otherwise add to the old text.
        panel().showRegister();
        RegisterViewController* reg = panel().registerView();
        type(reg, "txtAccount", form.account);
        click(reg, "btnVerifyCode");
        EXPECT_EQ(reg->loadingViewController()->tipsInfo()->text(), QStringLiteral("正在发送"));
        ASSERT_TRUE(waitForRequest(form.registerCode));
        EXPECT_EQ(queriesTo(form.registerCode).last(), (Query{{form.parameter, form.account}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return screenBox(reg) != nullptr; }));
        EXPECT_EQ(screenBox(reg)->message(), QStringLiteral("验证码已发送"));
        EXPECT_FALSE(coveredByWaiting(reg));
        // The box has to be closed here, or the wait after the form is sent would find it still
        // open and read the old message.
        QTest::mouseClick(screenBox(reg)->btnOK(), Qt::LeftButton);

        // Masked password (the default); the invite code left empty is still sent.
        type(reg, "txtVerifyCode", QStringLiteral("12 34"));
        type(reg, "txtPasswd2", QStringLiteral("s3cr+t&=#"));
        click(reg, "btnRegister");
        EXPECT_TRUE(coveredByWaiting(reg));
        ASSERT_TRUE(waitForRequest(form.registerSubmit));
        // The blank in the code must arrive as typed. A null QString compares equal to an empty
        // one, so the last pair asks only that invitecode is present without text.
        EXPECT_EQ(queriesTo(form.registerSubmit).last(),
                  sorted({{form.parameter, form.account},
                          {QStringLiteral("passwd"), QStringLiteral("s3cr+t&=#")},
                          {QStringLiteral("code"), QStringLiteral("12 34")},
                          {QStringLiteral("invitecode"), QString()}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return screenBox(reg) != nullptr; }));
        EXPECT_EQ(screenBox(reg)->message(), QStringLiteral("验证码错误"));
        EXPECT_FALSE(coveredByWaiting(reg));
        EXPECT_EQ(control<QLineEdit>(reg, "txtAccount")->text(), form.account);
        QTest::mouseClick(screenBox(reg)->btnOK(), Qt::LeftButton);
    }
}

// Both replies are refusals here, and the form still goes out after the code request was refused:
// the screen does not insist on a code having been sent. Unlike registration, the form carries no
// invite code.
TEST_F(SignInScreens, ResetSendsCodeAndThreeParametersWithTheClearPassword) {
    quietStart(panel());
    for (const FormCase& form : kForms) {
        SCOPED_TRACE(form.name);
        backend().answer(form.resetCode, QStringLiteral(R"({"ret":false,"msg":"账号不存在"})"));
        backend().answer(form.resetSubmit, QStringLiteral(R"({"ret":false,"msg":"验证码已过期"})"));
        panel().showResetPwd();
        ResetPwdViewController* reset = panel().resetpwdView();
        type(reset, "txtAccount", form.account);
        click(reset, "btnVerifyCode");
        ASSERT_TRUE(waitForRequest(form.resetCode));
        EXPECT_EQ(queriesTo(form.resetCode).last(), (Query{{form.parameter, form.account}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return screenBox(reset) != nullptr; }));
        EXPECT_EQ(screenBox(reset)->message(), QStringLiteral("账号不存在"));
        QTest::mouseClick(screenBox(reset)->btnOK(), Qt::LeftButton);

        type(reset, "txtVerifyCode", QStringLiteral("9876"));
        // The show puts the masked field back in each round, so a single click on the eye is what
        // brings up txtPasswd.
        click(reset, "btnEye");
        type(reset, "txtPasswd", QStringLiteral("新密码 1+1"));
        click(reset, "btnReset");
        EXPECT_EQ(reset->loadingViewController()->tipsInfo()->text(), QStringLiteral("正在重置"));
        ASSERT_TRUE(waitForRequest(form.resetSubmit));
        EXPECT_EQ(queriesTo(form.resetSubmit).last(),
                  sorted({{form.parameter, form.account},
                          {QStringLiteral("passwd"), QStringLiteral("新密码 1+1")},
                          {QStringLiteral("code"), QStringLiteral("9876")}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return screenBox(reset) != nullptr; }));
        EXPECT_EQ(screenBox(reset)->message(), QStringLiteral("验证码已过期"));
        EXPECT_FALSE(coveredByWaiting(reset));
        QTest::mouseClick(screenBox(reset)->btnOK(), Qt::LeftButton);
    }
}

// Covers eleven ways to leave a field empty. Each case opens and fills a screen, clicks its button
// and expects the message in one particular box while the other box stays away.
TEST_F(SignInScreens, EmptyFieldsAreReportedInTheirBoxAndNothingIsSent) {
    quietStart(panel());
    // The reset screen uses both boxes: a missing account is reported in its own, a missing code
    // or new password in the panel's. That is why the box is given per case and not per screen.
    enum class Box { Screen, Panel };
    struct Case {
        const char* name;
        std::function<BaseViewController*()> open;  // shows the screen, fills it
        const char* button;
        QString message;
        Box box;
    };
    // An empty value leaves the field as the show left it. The cases rely on the show clearing the
    // form: "register, code" follows a case that typed a code, yet has to find that field empty.
    auto fill = [this](BaseViewController* screen, const QString& account, const QString& code, const QString& pwd,
                       const char* pwdField) {
        if (!account.isEmpty()) type(screen, "txtAccount", account);
        if (!code.isEmpty()) type(screen, "txtVerifyCode", code);
        if (!pwd.isEmpty()) type(screen, pwdField, pwd);
        return screen;
    };
    auto reg = [&](const QString& a, const QString& c, const QString& p) {
        panel().showRegister();
        return fill(panel().registerView(), a, c, p, "txtPasswd2");
    };
    auto reset = [&](const QString& a, const QString& c, const QString& p) {
        panel().showResetPwd();
        return fill(panel().resetpwdView(), a, c, p, "txtPasswd2");
    };
    // The login screen keeps its text between shows, unlike the other two, so all three fields are
    // set outright instead of typed into.
    auto login = [&](const QString& a, const QString& p, bool showClear) -> BaseViewController* {
        panel().showLogin();
        LoginViewController* screen = panel().loginView();
        control<QLineEdit>(screen, "inputText")->setText(a);
        control<QLineEdit>(screen, "secureText")->setText(p);
        control<QLineEdit>(screen, "passwdText")->clear();
        // Clicks the eye only when the current state is not the wanted one. With showClear true
        // and the clear field hidden the comparison is true != false, so it clicks; with showClear
        // false and the field hidden it is false != false, so nothing is touched.
        if (showClear != !control<QLineEdit>(screen, "passwdText")->isHidden()) click(screen, "btnEye");
        // Switching copies the masked text across, so the clear field now holds it and has to be
        // emptied a second time.
        if (showClear) control<QLineEdit>(screen, "passwdText")->clear();
        return screen;
    };
    const QString a = QStringLiteral("a@b"), c = QStringLiteral("1234"), p = QStringLiteral("pw");
    // The lambdas run when the loop calls open(), not while the table is built, so each screen is
    // shown and filled just before its own click.
    const Case cases[] = {
        {"login, account", [&] { return login("", p, false); }, "btnLogin", QStringLiteral("请正确填写邮箱/手机"), Box::Panel},
        {"login, password", [&] { return login(a, "", false); }, "btnLogin", QStringLiteral("请正确填写密码"), Box::Panel},
        // The clear field is shown and empty: the masked field's old text does not count.
        {"login, shown password empty", [&] { return login(a, p, true); }, "btnLogin", QStringLiteral("请正确填写密码"),
         Box::Panel},
        {"register code, account", [&] { return reg("", "", ""); }, "btnVerifyCode", QStringLiteral("请正确填写邮箱/手机"),
         Box::Screen},
        {"register, account", [&] { return reg("", c, p); }, "btnRegister", QStringLiteral("请正确填写邮箱/手机"), Box::Screen},
        {"register, code", [&] { return reg(a, "", p); }, "btnRegister", QStringLiteral("请正确填写验证码"), Box::Screen},
        {"register, password", [&] { return reg(a, c, ""); }, "btnRegister", QStringLiteral("请正确填写密码"), Box::Screen},
        {"reset code, account", [&] { return reset("", "", ""); }, "btnVerifyCode", QStringLiteral("请正确填写邮箱/手机"),
         Box::Screen},
        {"reset, account", [&] { return reset("", c, p); }, "btnReset", QStringLiteral("请正确填写邮箱/手机"), Box::Screen},
        {"reset, code", [&] { return reset(a, "", p); }, "btnReset", QStringLiteral("请正确填写验证码"), Box::Panel},
        {"reset, new password", [&] { return reset(a, c, ""); }, "btnReset", QStringLiteral("请正确填写新密码"), Box::Panel},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BaseViewController* screen = k.open();
        click(screen, k.button);
        // Gives anything the click has queued a chance to run before the boxes are examined.
        QCoreApplication::processEvents();
        if (k.box == Box::Screen) {
            ASSERT_NE(screenBox(screen), nullptr);
            EXPECT_EQ(screenBox(screen)->message(), k.message);
            // The message must not turn up in both places. This also depends on earlier cases
            // having closed the panel's box.
            EXPECT_EQ(panelBox(), nullptr);
            QTest::mouseClick(screenBox(screen)->btnOK(), Qt::LeftButton);
        } else {
            ASSERT_NE(panelBox(), nullptr);
            EXPECT_EQ(panelBox()->message(), k.message);
            // The shared box lies over the screen that asked for it.
            EXPECT_EQ(panel().currentScreen(), screen);
            // isVisible() asks more than the isHidden() test in panelBox(): the box's parents have
            // to be shown as well.
            EXPECT_TRUE(panelBox()->isVisible());
            EXPECT_EQ(screenBox(screen), nullptr);
            QTest::mouseClick(panelBox()->btnOK(), Qt::LeftButton);
        }
        EXPECT_FALSE(coveredByWaiting(screen));
        // The code button stays when nothing was sent.
        if (QString::fromLatin1(k.button) == QStringLiteral("btnVerifyCode")) {
            EXPECT_FALSE(control(screen, "btnVerifyCode")->isHidden());
        }
    }
    // Asked once at the end and so valid for all eleven cases. It can hold only because
    // quietStart() kept the loading screen from signing in.
    EXPECT_FALSE(backend().anyRequest());
}

// Does the same for the registration and the reset screen. The countdown begins with the click and
// not with the reply, so nothing here waits for the backend, and for the reset endpoint no answer
// is set.
TEST_F(SignInScreens, CodeCountdownRunsFromFiftyNineAndAShowResetsIt) {
    quietStart(panel());
    backend().answer(QStringLiteral("//auth/verifycode_byphone"), QStringLiteral(R"({"ret":true,"msg":"ok"})"));
    for (const bool registration : {true, false}) {
        SCOPED_TRACE(registration ? "registration" : "reset");
        auto show = [&]() -> BaseViewController* {
            if (registration) {
                panel().showRegister();
                return panel().registerView();
            }
            panel().showResetPwd();
            return panel().resetpwdView();
        };
        BaseViewController* screen = show();
        auto* button = control<QPushButton>(screen, "btnVerifyCode");
        auto* tips = control<QLabel>(screen, "lbVerifyTips");
        auto* timer = control<QTimer>(screen, "timeSecond");
        // Calls the screen's tick directly by name instead of waiting a minute for the real timer.
        // The name is resolved at run time, so timeEvent has to stay a slot or an invokable
        // method.
        auto step = [&] { QMetaObject::invokeMethod(screen, "timeEvent"); };

        type(screen, "txtAccount", QStringLiteral("13800138000"));
        click(screen, "btnVerifyCode");
        EXPECT_TRUE(button->isHidden());
        EXPECT_FALSE(tips->isHidden());
        EXPECT_EQ(tips->text(), QStringLiteral("(59s)重新发送"));
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 1000);
        // Only on the reset screen do the tips have to start at the button's left edge.
        if (!registration) {
            EXPECT_EQ(tips->geometry().x(), button->geometry().x());
        }

        // The click shows 59 and this tick 58; the loop's 58 ticks bring it to 0, where the button
        // is still hidden. One more tick, the sixtieth, ends the countdown, so 0 is shown for a
        // full step.
        step();
        EXPECT_EQ(tips->text(), QStringLiteral("(58s)重新发送"));
        for (int i = 0; i < 58; ++i) step();
        EXPECT_EQ(tips->text(), QStringLiteral("(0s)重新发送"));
        EXPECT_TRUE(button->isHidden());
        step();
        EXPECT_FALSE(button->isHidden());
        EXPECT_TRUE(tips->isHidden());
        EXPECT_FALSE(timer->isActive());

        // A second request counts from 59 again; leaving and coming back resets at once.
        click(screen, "btnVerifyCode");
        EXPECT_EQ(tips->text(), QStringLiteral("(59s)重新发送"));
        step();
        panel().showLogin();
        EXPECT_TRUE(timer->isActive());  // the countdown goes on unseen
        // The returned screen is dropped on purpose: the checks below use the controls found at
        // the start, so the panel has to show the same screen object again and not a new one.
        show();
        EXPECT_FALSE(timer->isActive());
        EXPECT_FALSE(button->isHidden());
        EXPECT_TRUE(tips->isHidden());
        // The show resets the whole form and not just the countdown: the account is emptied and
        // the masked txtPasswd2 is in front again.
        EXPECT_EQ(control<QLineEdit>(screen, "txtAccount")->text(), QString());
        EXPECT_FALSE(control<QLineEdit>(screen, "txtPasswd2")->isHidden());
        EXPECT_TRUE(control<QLineEdit>(screen, "txtPasswd")->isHidden());
        click(screen, "btnVerifyCode");  // empty account now: nothing starts
        EXPECT_FALSE(timer->isActive());
        QTest::mouseClick(screenBox(screen)->btnOK(), Qt::LeftButton);
    }
}

// --- Replies that never come ------------------------------------------------------------

TEST_F(SignInScreens, ARequestWithoutReplyUncoversTheScreenAndSaysSo) {
    // Checks that a missing reply ends in the same way for login, both code requests and both
    // forms: the overlay goes and the network message appears, in the box that belongs to the
    // case.
    quietStart(panel());
    // Set before any request starts. The waits below allow 10 s, far more than these 300 ms, so a
    // slow machine does not fail the test.
    BackendRequest::setTransferTimeout(300ms);
    for (const QString& endpoint :
         {QStringLiteral("//auth/login_byphone"), QStringLiteral("//auth/verifycode_byphone"),
          QStringLiteral("//auth/register_byphone"), QStringLiteral("//auth/verifycode_resetpwdbyphone"),
          QStringLiteral("//auth/resetpwd_byphone")}) {
        // The five phone endpoints match the five cases, which all use the account 138.
        backend().neverAnswer(endpoint);
    }
    struct Case {
        const char* name;
        std::function<BaseViewController*()> start;
        // True when the message is expected in the panel's shared box, which is the case for login
        // alone.
        bool panelBox;
    };
    const Case cases[] = {
        {"login",
         [&]() -> BaseViewController* {
             panel().showLogin();
             LoginViewController* s = panel().loginView();
             control<QLineEdit>(s, "inputText")->setText(QStringLiteral("138"));
             control<QLineEdit>(s, "secureText")->setText(QStringLiteral("pw"));
             click(s, "btnLogin");
             return s;
         },
         true},
        {"registration code",
         [&]() -> BaseViewController* {
             panel().showRegister();
             BaseViewController* s = panel().registerView();
             type(s, "txtAccount", QStringLiteral("138"));
             click(s, "btnVerifyCode");
             return s;
         },
         false},
        {"registration",
         [&]() -> BaseViewController* {
             panel().showRegister();
             BaseViewController* s = panel().registerView();
             type(s, "txtAccount", QStringLiteral("138"));
             type(s, "txtVerifyCode", QStringLiteral("1"));
             type(s, "txtPasswd2", QStringLiteral("pw"));
             click(s, "btnRegister");
             // Registration has to show panel().loading() too. The check sits inside start because
             // the loop below asks only about the screen's own cover.
             EXPECT_TRUE(panel().loading() && !panel().loading()->isHidden());
             return s;
         },
         false},
        {"reset code",
         [&]() -> BaseViewController* {
             panel().showResetPwd();
             BaseViewController* s = panel().resetpwdView();
             type(s, "txtAccount", QStringLiteral("138"));
             click(s, "btnVerifyCode");
             return s;
         },
         false},
        {"reset",
         [&]() -> BaseViewController* {
             panel().showResetPwd();
             BaseViewController* s = panel().resetpwdView();
             type(s, "txtAccount", QStringLiteral("138"));
             type(s, "txtVerifyCode", QStringLiteral("1"));
             type(s, "txtPasswd2", QStringLiteral("pw"));
             click(s, "btnReset");
             return s;
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BaseViewController* screen = k.start();
        EXPECT_TRUE(coveredByWaiting(screen));
        // Looks the box up anew on each call, since it is null until the request has timed out.
        auto box = [&] { return k.panelBox ? panelBox() : screenBox(screen); };
        ASSERT_TRUE(testsupport::waitUntil([&] { return box() != nullptr; }, 10s));
        EXPECT_EQ(box()->message(), QStringLiteral("网络错误，请重试"));
        EXPECT_FALSE(coveredByWaiting(screen));
        // Both registration cases use the same screen's box, and so do both reset cases. Left
        // open, it would end the next wait before that case's request had failed.
        QTest::mouseClick(box()->btnOK(), Qt::LeftButton);
    }
}

// --- The end of the sign-in chain -------------------------------------------------------

TEST_F(SignInScreens, LoginSucceedsOnlyWhenTheShopListArrives) {
    quietStart(panel());
    backend().holdBack(QStringLiteral("//shoplist_bywin"));
    panel().showLogin();
    LoginViewController* login = panel().loginView();
    type(login, "inputText", QStringLiteral("user@example.com"));
    type(login, "secureText", QStringLiteral("pw"));
    click(login, "btnLogin");
    ASSERT_TRUE(waitForRequest(QStringLiteral("//shoplist_bywin")));
    // Checked without a further wait, so both requests must already have gone out, once each, by
    // the time the shop list is asked for.
    EXPECT_TRUE(queriesTo(QStringLiteral("//serverlist")).size() == 1);
    EXPECT_TRUE(queriesTo(QStringLiteral("//config")).size() == 1);
    // Only the chain: the login screen starts no version check and no order list.
    EXPECT_TRUE(queriesTo(QStringLiteral("//updata")).isEmpty());
    EXPECT_TRUE(queriesTo(QStringLiteral("//user/queryorder")).isEmpty());
    EXPECT_EQ(panel().currentScreen(), login);
    EXPECT_TRUE(coveredByWaiting(login));

    // Letting the held list go is the only thing that changes here, so the move to the main screen
    // must come from its arrival.
    backend().release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel().currentScreen() == panel().mainView(); }));
    EXPECT_FALSE(coveredByWaiting(login));
}

// Differs from login in when the overlay goes: here the screen is uncovered as soon as the user is
// signed in, although it stays current until the shop list arrives.
TEST_F(SignInScreens, AcceptedRegistrationAndResetSignInAndEndOnMain) {
    quietStart(panel());
    for (const bool registration : {true, false}) {
        SCOPED_TRACE(registration ? "registration" : "reset");
        // Set in each round, because the backend is replaced at the end of the one before.
        backend().holdBack(QStringLiteral("//shoplist_bywin"));
        BaseViewController* screen = nullptr;
        if (registration) {
            panel().showRegister();
            screen = panel().registerView();
        } else {
            panel().showResetPwd();
            screen = panel().resetpwdView();
        }
        type(screen, "txtAccount", QStringLiteral("reader@example.com"));
        type(screen, "txtVerifyCode", QStringLiteral("1234"));
        type(screen, "txtPasswd2", QStringLiteral("pw"));
        click(screen, registration ? "btnRegister" : "btnReset");
        ASSERT_TRUE(testsupport::waitUntil([&] { return backend().count(QStringLiteral("//shoplist_bywin")) > 0; }));
        // Signed in; the overlays are gone while the chain runs, and only the chain runs.
        EXPECT_TRUE(UserInfo::shared().islogin);
        EXPECT_FALSE(coveredByWaiting(screen));
        EXPECT_EQ(panel().currentScreen(), screen);
        EXPECT_EQ(backend().count(QStringLiteral("//updata")), 0);
        EXPECT_EQ(backend().count(QStringLiteral("//user/queryorder")), 0);

        backend().release();
        ASSERT_TRUE(testsupport::waitUntil([&] { return panel().currentScreen() == panel().mainView(); }));
        // The main screen's quiet re-login has begun a chain of its own; it is not this
        // round's, so it ends here.
        BackendRequest::cancelAll();
        // A held answer, once released, stays released: the next round gets a new backend.
        freshBackend();
    }
}

// The login screen is shown once and then left, and it has to go on listening from there:
// whichever screen is in front, the shop list notification brings up the main one.
TEST_F(SignInScreens, TheLoginScreenAnswersEveryLaterEndOfTheChainWithMain) {
    quietStart(panel());
    panel().showLogin();
    const std::function<void()> elsewhere[] = {
        [&] { panel().showRegister(); }, [&] { panel().showAccount(); }, [&] { panel().showSetting(); }};
    for (const auto& show : elsewhere) {
        show();
        // The screen is checked directly after the post without a wait, so the notification has to
        // be handled before post() returns.
        NotificationHub::shared().post(kUpdateShopInfoNotification);
        EXPECT_EQ(panel().currentScreen(), panel().mainView());
    }
}

// Takes a picture of each of the three screens and fails only if a picture comes back null; the
// images are not compared with anything. The password goes into the masked field, and the reset
// form is pictured empty.
TEST_F(SignInScreens, ScreenshotsOfTheSignInScreens) {
    quietStart(panel());
    panel().showLogin();
    type(panel().loginView(), "inputText", QStringLiteral("user@example.com"));
    type(panel().loginView(), "secureText", QStringLiteral("secret"));
    EXPECT_FALSE(saveScreenshot(&panel(), QStringLiteral("login")).isNull());
    panel().showRegister();
    type(panel().registerView(), "txtAccount", QStringLiteral("13800138000"));
    EXPECT_FALSE(saveScreenshot(&panel(), QStringLiteral("register")).isNull());
    panel().showResetPwd();
    EXPECT_FALSE(saveScreenshot(&panel(), QStringLiteral("reset")).isNull());
}

}  // namespace
