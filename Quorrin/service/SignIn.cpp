/*
 * Sends an account and password to the backend and turns the reply into an outcome. signIn reports
 * an empty field at once through its return value; otherwise it returns nullopt and the outcome
 * comes later through the finished signal. finishSignIn keeps no state of the controller, so any
 * flow whose reply signs the user in can use it.
 */
#include "Quorrin/service/SignIn.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/RetReply.h"
#include "platform/Log.h"

SignInOutcome finishSignIn(const BackendReply& value) {
    const RetReply reply = readRetReply(value);
    switch (reply.kind) {
        case RetReply::Kind::NoValue:
            return {false, kNetworkErrorMessage};
        case RetReply::Kind::NoRet:
            break;
        case RetReply::Kind::Accepted:
            // An accepted reply without the account in it signs nobody in: say so rather than
            // run the chain for the account stored before.
            if (!UserInfo::update(*value)) return {false, kNetworkErrorMessage};
            // Reached only after the account has been stored from this reply.
            ServerInfo::fetchServerList();
            return {true, std::nullopt};
        case RetReply::Kind::Refused:
            if (reply.msg) return {false, reply.msg};
            break;
    }
    nslog(QStringLiteral("error: no ret"));
    // The default outcome: not signing in, and no message to show.
    return {};
}

SignInController::SignInController(QObject* parent) : QObject(parent) {}

std::optional<EmptyField> SignInController::signIn(const QString& account, const QString& password) {
    // The account is checked first, so when both fields are empty only the account is reported.
    if (account.isEmpty()) return EmptyField{EmptyField::Field::Account, kEmptyAccountMessage};
    if (password.isEmpty()) return EmptyField{EmptyField::Field::Password, kEmptyPasswordMessage};
    const AccountRoute route =
        routeAccount(account, QStringLiteral("//auth/login_byemail"), QStringLiteral("//auth/login_byphone"));
    BackendRequest::post(route.endpoint,
                         BackendParams{{route.parameter, account}, {QStringLiteral("passwd"), password}}, this,
                         [this](const BackendReply& value) { emit finished(finishSignIn(value)); });
    return std::nullopt;
}
