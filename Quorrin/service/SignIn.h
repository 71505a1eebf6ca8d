#pragma once

#include "Quorrin/backend/BackendRequest.h"

#include <QObject>
#include <QString>

#include <optional>

// A form field that a flow checks before it sends anything (only for empty text).
struct EmptyField {
    enum class Field { Account, Code, Password };
    Field field;
    QString message;  // "请正确填写邮箱/手机", ...

    bool operator==(const EmptyField&) const = default;
};

inline const QString kEmptyAccountMessage = QStringLiteral("请正确填写邮箱/手机");
inline const QString kEmptyCodeMessage = QStringLiteral("请正确填写验证码");
inline const QString kEmptyPasswordMessage = QStringLiteral("请正确填写密码");
inline const QString kEmptyNewPasswordMessage = QStringLiteral("请正确填写新密码");

// How a reply that signs the user in (a sign-in, a registration, a reset) ended.
struct SignInOutcome {
    // The account from the reply is stored and the sign-in chain runs; its end is
    // announced by kUpdateShopInfoNotification.
    bool signingIn = false;
    // What to tell the user, when anything.
    std::optional<QString> message;
};

// Reads a reply that signs the user in: "ret" true stores the account from the whole reply
// and starts the sign-in chain (server list, configuration, product list); "ret" false
// gives the reply's "msg". No reply at all, or an accepted reply without the account in it,
// gives the network error; a reply without "ret" (or a refusal without "msg") gives nothing
// and logs "error: no ret".
SignInOutcome finishSignIn(const BackendReply& value);

// Signing in with an account (e-mail address or phone number) and a password, sent to
// "//auth/login_byemail" or "//auth/login_byphone" exactly as given.
class SignInController : public QObject {
    Q_OBJECT

public:
    explicit SignInController(QObject* parent = nullptr);

    // Sends the sign-in; an empty account or password is refused and nothing is sent.
    std::optional<EmptyField> signIn(const QString& account, const QString& password);

signals:
    void finished(const SignInOutcome& outcome);
};
