/*
 * Posts the registration and password reset forms to the backend, with the Flow given at
 * construction supplying what differs between them. Both requestCode and submit check their input
 * first and return the first empty field with its message; an empty optional means only that the
 * request was posted, not that it was accepted. The backend's answer comes through codeReplied or
 * submitted. submit does not check that a code was ever asked for, nor does it touch the
 * countdown.
 */
#include "Quorrin/service/AccountForm.h"

#include "Quorrin/service/RetReply.h"
#include "platform/Log.h"

// The values fill Flow by position, in the order its fields are declared. The first four are all
// strings, so swapping two of them still compiles and sends requests to the wrong endpoint.
AccountFormController::Flow AccountFormController::registration() {
    return {QStringLiteral("//auth/verifycode_bymail"),
            QStringLiteral("//auth/verifycode_byphone"),
            QStringLiteral("//auth/register_byemail"),
            QStringLiteral("//auth/register_byphone"),
            true,
            kEmptyPasswordMessage};
}

AccountFormController::Flow AccountFormController::passwordReset() {
    return {QStringLiteral("//auth/verifycode_resetpwdbymail"),
            QStringLiteral("//auth/verifycode_resetpwdbyphone"),
            QStringLiteral("//auth/resetpwd_byemail"),
            QStringLiteral("//auth/resetpwd_byphone"),
            false,
            kEmptyNewPasswordMessage};
}

AccountFormController::AccountFormController(Flow flow, QObject* parent) : QObject(parent), flow_(std::move(flow)) {}

std::optional<EmptyField> AccountFormController::requestCode(const QString& account) {
    if (account.isEmpty()) return EmptyField{EmptyField::Field::Account, kEmptyAccountMessage};
    countdown_.start();
    const AccountRoute route = routeAccount(account, flow_.codeByEmail, flow_.codeByPhone);
    BackendRequest::post(route.endpoint, BackendParams{{route.parameter, account}}, this,
                         [this](const BackendReply& value) {
                             const RetReply reply = readRetReply(value);
                             if (reply.kind == RetReply::Kind::NoValue) {
                                 emit codeReplied(kNetworkErrorMessage);
                                 return;
                             }
                             // Only the text matters here: a refusal with a "msg" is passed on
                             // just like an acceptance. Without one the signal still goes out,
                             // empty, so listeners learn that a reply came.
                             if (!reply.msg) nslog(QStringLiteral("error: no ret"));
                             emit codeReplied(reply.msg);
                         });
    return std::nullopt;
}

std::optional<EmptyField> AccountFormController::submit(const AccountFormInput& input) {
    if (input.account.isEmpty()) return EmptyField{EmptyField::Field::Account, kEmptyAccountMessage};
    if (input.code.isEmpty()) return EmptyField{EmptyField::Field::Code, kEmptyCodeMessage};
    if (input.password.isEmpty()) return EmptyField{EmptyField::Field::Password, flow_.emptyPasswordMessage};
    const AccountRoute route = routeAccount(input.account, flow_.submitByEmail, flow_.submitByPhone);
    BackendParams params{{route.parameter, input.account},
                         {QStringLiteral("passwd"), input.password},
                         {QStringLiteral("code"), input.code}};
    if (flow_.sendsInviteCode) params.emplace(QStringLiteral("invitecode"), input.inviteCode);
    BackendRequest::post(route.endpoint, params, this,
                         [this](const BackendReply& value) { emit submitted(finishSignIn(value)); });
    return std::nullopt;
}
