/*
 * Sorts a backend reply by what stands under "ret", and picks the endpoint and parameter name for
 * a request by whether the account contains "@".
 */
#include "Quorrin/service/RetReply.h"

RetReply readRetReply(const std::optional<nlohmann::json>& value) {
    RetReply reply;
    if (!value) return reply;
    reply.kind = RetReply::Kind::NoRet;
    if (!value->is_object()) return reply;
    if (const auto msg = value->find("msg"); msg != value->end() && msg->is_string()) {
        reply.msg = QString::fromStdString(msg->get<std::string>());
    }
    const auto ret = value->find("ret");
    reply.hasRet = ret != value->end();
    // A "ret" of another type, such as the number 1, leaves the kind at NoRet although hasRet is
    // true.
    if (!reply.hasRet || !ret->is_boolean()) return reply;
    reply.kind = ret->get<bool>() ? RetReply::Kind::Accepted : RetReply::Kind::Refused;
    return reply;
}

AccountRoute routeAccount(const QString& account, const QString& emailEndpoint, const QString& phoneEndpoint) {
    if (account.contains(QLatin1Char('@'))) return {emailEndpoint, QStringLiteral("email")};
    return {phoneEndpoint, QStringLiteral("phone")};
}
