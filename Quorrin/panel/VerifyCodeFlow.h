#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

class BaseViewController;
class CodeCountdown;

// The steps the registration and password reset screens share: both ask the backend for a
// verification code the same way, and both sign the user in from an accepted reply.

// Asks for a verification code for `account` on `screen`: an empty account is refused with a
// message; otherwise the countdown starts and the request goes to the e-mail or phone
// endpoint. The countdown goes on whatever the reply says; the reply's "msg" is shown.
void requestVerifyCode(BaseViewController* screen, CodeCountdown* countdown, const QString& account,
                       const QString& emailEndpoint, const QString& phoneEndpoint);

// Reads the reply to a registration or reset on `screen` (its waiting overlay already taken
// away): an accepted reply stores the account and starts the sign-in chain; a refusal shows
// its "msg"; no reply shows the network error.
void finishSignInReply(BaseViewController* screen, const std::optional<nlohmann::json>& value);
