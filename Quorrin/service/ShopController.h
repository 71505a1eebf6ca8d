#pragma once

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ShopInfo.h"

#include <QObject>
#include <QString>

#include <optional>

// The shop's flow below its screen: which plan a choice of devices and months buys, the
// price titles of a device count, and the request for a plan's payment code, whose answer
// fills PayInfo::shared().
class ShopController : public QObject {
    Q_OBJECT

public:
    explicit ShopController(QObject* parent = nullptr);

    // The first plan of ShopInfo::shared(), in list order, for this device count and
    // exactly this many months.
    static std::optional<shopItem> planFor(qint64 devices, qint64 months);
    // The title of a duration for a device count: "<code> <price>元/月" for the one-month
    // plan, "<code> <price>元/年" for the twelve-month plan; none without such a plan.
    static std::optional<QString> priceTitle(qint64 devices, qint64 months);

    // What pressing pay comes to.
    struct PayChoice {
        enum class Kind {
            SignIn,        // no signed-in account: the login screen, no request
            RefreshPlans,  // fewer than two plans known: the plan list is asked for again
            NoPlan,        // no plan for the choice: nothing
            Plan,          // `plan` is the one to ask a payment code for
        };
        Kind kind = Kind::NoPlan;
        std::optional<shopItem> plan;
    };
    // Decides what pay does for this choice; starts the plan list's refresh when that is
    // the answer. Sends no payment request itself.
    PayChoice choosePay(qint64 devices, qint64 months);

    // Asks "//user/alipayqrcode" for the payment code of `plan`. A reply with the code, its
    // amount and trade number fills PayInfo::shared() for that plan and emits
    // paymentReady(); every other outcome, no reply included, emits paymentFailed().
    void requestPayQrcode(const shopItem& plan);
    // Whether a payment code request is under way.
    bool requesting() const { return request_.pending(); }

signals:
    void paymentReady();
    // `msg` is the backend's refusal text; none when the reply gave no reason (no reply, a
    // reply of the wrong shape, a refusal without "msg").
    void paymentFailed(const std::optional<QString>& msg);

private:
    void handlePayQrcode(const BackendReply& value, qint64 num, qint64 month);

    BackendRequestHandle request_;
};
