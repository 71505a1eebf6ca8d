#pragma once

#include "Quorrin/service/CodeCountdown.h"
#include "Quorrin/service/SignIn.h"

#include <QObject>
#include <QString>

#include <optional>

// What the registration and the password reset forms hold.
struct AccountFormInput {
    QString account;
    QString code;
    QString password;
    QString inviteCode;  // sent only by a flow that asks for one
};

// The registration and the password reset: one flow with a verification code asked for by
// e-mail or phone, its countdown, and a submission that signs the user in when accepted.
// The two differ only in their endpoints, the invite code and one message.
class AccountFormController : public QObject {
    Q_OBJECT

public:
    struct Flow {
        QString codeByEmail, codeByPhone;      // the verification code
        QString submitByEmail, submitByPhone;  // the form
        bool sendsInviteCode = false;          // "invitecode", sent even when empty
        QString emptyPasswordMessage;
    };
    static Flow registration();
    static Flow passwordReset();

    explicit AccountFormController(Flow flow, QObject* parent = nullptr);

    // Asks for a verification code for `account`: an empty account is refused and nothing
    // starts; otherwise the countdown starts and the request goes out. The countdown goes on
    // whatever the reply says.
    std::optional<EmptyField> requestCode(const QString& account);
    // Sends the form: account, code and password must not be empty, checked in that order;
    // a refused form sends nothing.
    std::optional<EmptyField> submit(const AccountFormInput& input);

    CodeCountdown* countdown() { return &countdown_; }
    const Flow& flow() const { return flow_; }

signals:
    // The code reply: its "msg", the network error when none came, nothing when the reply
    // has no "msg" text ("error: no ret" is logged).
    void codeReplied(const std::optional<QString>& message);
    void submitted(const SignInOutcome& outcome);

private:
    Flow flow_;
    CodeCountdown countdown_{this};
};
