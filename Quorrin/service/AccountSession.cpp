/*
 * Binds an invite code to the stored account and signs that account out, both working on the
 * shared UserInfo record. A binding posts the code with the record's uuid and device id, sorts the
 * reply by its kind and answers with one bindingReplied. A sign-out emits nothing and is finished
 * locally when it returns.
 */
#include "Quorrin/service/AccountSession.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/RetReply.h"
#include "platform/Log.h"

AccountSession::AccountSession(QObject* parent) : QObject(parent) {}

void AccountSession::bindInviteCode(const QString& code) {
    const UserInfo& user = UserInfo::shared();
    BackendRequest::post(QStringLiteral("//auth/binding_ref"),
                         BackendParams{{QStringLiteral("invitecode"), code},
                                       {QStringLiteral("uuid"), user.uuid},
                                       {QStringLiteral("device_id"), user.deviceid}},
                         this, [this](const BackendReply& value) {
                             RetReply reply = readRetReply(value);
                             // A "ret" that is there but not a truth value refuses the binding.
                             if (reply.kind == RetReply::Kind::NoRet && reply.hasRet)
                                 reply.kind = RetReply::Kind::Refused;
                             // A "ret" that could not be read as a truth value arrives here as
                             // Refused, so its "msg" is shown and nothing is logged; only a reply
                             // lacking "ret" takes the NoRet branch.
                             switch (reply.kind) {
                                 case RetReply::Kind::NoValue:
                                     emit bindingReplied(kNetworkErrorMessage);
                                     return;
                                 case RetReply::Kind::NoRet:
                                     nslog(QStringLiteral("error: no ret"));
                                     emit bindingReplied(std::nullopt);
                                     return;
                                 case RetReply::Kind::Accepted:
                                     UserInfo::refreshLogin();
                                     break;
                                 case RetReply::Kind::Refused:
                                     break;
                             }
                             // Accepted and refused bindings both end here, so listeners get the
                             // text but not which of the two it was.
                             emit bindingReplied(reply.msg);
                         });
}

void AccountSession::signOut() {
    UserInfo& user = UserInfo::shared();
    // A sign-out must not depend on the backend answering; the offline request still tells
    // the backend the device has gone.
    if (!user.ip.isEmpty()) user.offlineDevice(false);
    // Comes last because the offline request above is made from the record that this clears.
    UserInfo::resetAccount();
}
