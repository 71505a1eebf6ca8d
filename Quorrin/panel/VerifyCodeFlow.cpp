/*
 * Asks for verification codes and turns a sign-in reply into a stored account. The functions keep
 * no state and act on the screen they are given. The overlay that requestVerifyCode() puts up is
 * taken down by onCodeReply(), while finishSignInReply() touches no overlay. Both replies pass
 * through readRetReply(), and the kind it finds decides what the user sees.
 */
#include "Quorrin/panel/VerifyCodeFlow.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/BaseViewController.h"
#include "Quorrin/panel/CodeCountdown.h"
#include "Quorrin/service/RetReply.h"
#include "platform/Log.h"

namespace {

// A message in the reply is shown whether the code was granted or refused; a reply without one
// leaves only a log line.
void onCodeReply(BaseViewController* screen, const std::optional<nlohmann::json>& value) {
    // The countdown goes on whatever the reply says.
    screen->removeWaiting();
    const RetReply reply = readRetReply(value);
    if (reply.kind == RetReply::Kind::NoValue) {
        screen->showMessage(kNetworkErrorMessage);
    } else if (reply.msg) {
        screen->showMessage(*reply.msg);
    } else {
        nslog(QStringLiteral("error: no ret"));
    }
}

}  // namespace

void requestVerifyCode(BaseViewController* screen, CodeCountdown* countdown, const QString& account,
                       const QString& emailEndpoint, const QString& phoneEndpoint) {
    if (account.isEmpty()) {
        screen->showMessage(QStringLiteral("请正确填写邮箱/手机"));
        return;
    }
    countdown->start();
    screen->showWaiting(QStringLiteral("正在发送"));
    // The route carries the endpoint together with the parameter name that goes with it, so the
    // two must be used as a pair.
    const AccountRoute route = routeAccount(account, emailEndpoint, phoneEndpoint);
    BackendRequest::post(route.endpoint, BackendParams{{route.parameter, account}}, screen,
                         [screen](const BackendReply& value) { onCodeReply(screen, value); });
}

void finishSignInReply(BaseViewController* screen, const std::optional<nlohmann::json>& value) {
    const RetReply reply = readRetReply(value);
    switch (reply.kind) {
        case RetReply::Kind::NoValue:
            screen->showMessage(kNetworkErrorMessage);
            return;
        case RetReply::Kind::NoRet:
            nslog(QStringLiteral("error: no ret"));
            return;
        // Reading *value here relies on an empty optional having been sorted out as NoValue above.
        case RetReply::Kind::Accepted:
            // An accepted reply without the account in it signs nobody in: say so rather than
            // run the chain for the account stored before.
            if (!UserInfo::update(*value)) {
                screen->showMessage(kNetworkErrorMessage);
                return;
            }
            // Must follow the successful update, since the chain works for the account that is
            // stored.
            ServerInfo::fetchServerList();
            return;
        case RetReply::Kind::Refused:
            if (reply.msg) {
                screen->showMessage(*reply.msg);
            } else {
                nslog(QStringLiteral("error: no ret"));
            }
            return;
    }
}
