#include "Quorrin/service/PaymentPoll.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/RetReply.h"

PaymentPoll::PaymentPoll(QObject* parent) : QObject(parent) {
    timer_.setParent(this);
    timer_.setObjectName(QStringLiteral("paystateTimer"));
    timer_.setInterval(1000);
    timer_.setSingleShot(false);
    connect(&timer_, &QTimer::timeout, this, &PaymentPoll::pollNow);
}

void PaymentPoll::start(const QString& tradeno) {
    tradeno_ = tradeno;
    state_ = State::Polling;
    // One timer, restarted: an earlier start's poll never runs on beside this one.
    timer_.start(1000);
}

void PaymentPoll::stop() {
    timer_.stop();
    if (state_ == State::Polling) state_ = State::Stopped;
}

void PaymentPoll::pollNow() {
    // Each poll asks about, and answers for, the payment that was current when it was sent.
    const QString tradeno = tradeno_;
    BackendRequest::post(QStringLiteral("//payment_aopf2f/status"), {{QStringLiteral("tradeno"), tradeno}}, this,
                         [this, tradeno](const BackendReply& value) { handlePayStatus(value, tradeno); });
}

void PaymentPoll::handlePayStatus(const BackendReply& value, const QString& tradeno) {
    // A late answer about an earlier payment must not mark the current one paid.
    if (tradeno != tradeno_) return;
    const RetReply reply = readRetReply(value);
    switch (reply.kind) {
        case RetReply::Kind::NoValue:
            return;  // the next tick asks again
        case RetReply::Kind::NoRet:
            backendjson::logNoRet();
            return;
        case RetReply::Kind::Refused:
            timer_.stop();
            state_ = State::Refused;
            emit refused(reply.msg);
            return;
        case RetReply::Kind::Accepted:
            break;
    }
    const std::optional<qint64> result = backendjson::whole(*value, "result");
    if (!result) {
        backendjson::logNoRet();
        return;
    }
    if (*result != 1) return;

    timer_.stop();
    state_ = State::Paid;
    const std::optional<qint64> userclass = backendjson::whole(*value, "class");
    const std::optional<QString> classExpire = backendjson::text(*value, "class_expire");
    // The order is paid either way; the account changes only with both of its new values.
    if (userclass && classExpire) {
        UserInfo& user = UserInfo::shared();
        user.userclass = *userclass;
        user.class_expire = *classExpire;
        user.expire = false;
        UserInfo::save();
    }
    emit paid();
}
