#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

// How a flow reads a backend reply whose "ret" decides.
struct RetReply {
    enum class Kind {
        NoValue,   // the request ended without a JSON value (no connection, time-out, not JSON)
        NoRet,     // a value, but no object with a truth value under "ret"
        Accepted,  // "ret" true
        Refused,   // "ret" false
    };
    Kind kind = Kind::NoValue;
    std::optional<QString> msg;  // the reply's "msg" when it is a text
    bool hasRet = false;         // the reply is an object with a "ret" key, of whatever type
};
RetReply readRetReply(const std::optional<nlohmann::json>& value);

// What a flow says when a request of its own got no reply.
inline const QString kNetworkErrorMessage = QStringLiteral("网络错误，请重试");

// Where a request about an account goes: an account with "@" anywhere is an e-mail address
// (the e-mail endpoint, parameter "email"); any other is a phone number ("phone").
struct AccountRoute {
    QString endpoint;
    QString parameter;
};
AccountRoute routeAccount(const QString& account, const QString& emailEndpoint, const QString& phoneEndpoint);

