#pragma once

#include "Quorrin/backend/BackendRequest.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// The poll of one payment's status: "//payment_aopf2f/status" for its trade number once a
// second until the backend reports it paid or refuses it, or the poll is stopped. Each reply
// answers for the trade number it was asked about: one about an earlier payment never moves
// the current one. A reply that arrives after the poll stopped is still taken when it is
// about the current payment (the order may well have been paid meanwhile).
class PaymentPoll : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle,     // never started
        Polling,  // asking once a second
        Stopped,  // stopped before an answer that ends the payment
        Paid,
        Refused,
    };

    explicit PaymentPoll(QObject* parent = nullptr);

    // Polls for `tradeno` from now on, once a second. A poll under way for another trade
    // number ends here; its replies are dropped.
    void start(const QString& tradeno);
    // Stops asking (the screen is left). Requests already sent are still answered.
    void stop();
    // One status request for the current trade number, now (what every tick does).
    void pollNow();

    State state() const { return state_; }
    const QString& tradeno() const { return tradeno_; }
    // The 1 s repeating timer (objectName "paystateTimer"); running exactly while polling.
    QTimer* timer() { return &timer_; }

signals:
    // The backend reports the payment made. The account's new class and its expiry have
    // been stored when the reply carried both.
    void paid();
    // The backend refused the payment; `msg` is its reason, none when it gave no text.
    void refused(const std::optional<QString>& msg);

private:
    void handlePayStatus(const BackendReply& value, const QString& tradeno);

    QTimer timer_;
    QString tradeno_;
    State state_ = State::Idle;
};
