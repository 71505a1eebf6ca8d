/*
 * Finds the plan for a choice of devices and months in the shared plan list, and asks the backend
 * for that plan's payment code. choosePay only decides and hands the plan back; the request starts
 * when that plan is given to requestPayQrcode. Its reply goes to handlePayQrcode, which ends in
 * exactly one signal, paymentReady or paymentFailed. The payment itself travels through
 * PayInfo::shared(), not through the signal.
 */
#include "Quorrin/service/ShopController.h"

#include "Quorrin/backend/BackendJson.h"
#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/RetReply.h"

ShopController::ShopController(QObject* parent) : QObject(parent) {}

std::optional<shopItem> ShopController::planFor(qint64 devices, qint64 months) {
    for (const shopItem& plan : ShopInfo::shared().items) {
        if (plan.connector == devices && plan.month == months) return plan;
    }
    return std::nullopt;
}

std::optional<QString> ShopController::priceTitle(qint64 devices, qint64 months) {
    // Only 1 and 12 months have a title; a 3-month plan gets none even when it is in the list.
    const char* format = months == 1 ? "%1 %2元/月" : months == 12 ? "%1 %2元/年" : nullptr;
    if (!format) return std::nullopt;
    const std::optional<shopItem> plan = planFor(devices, months);
    if (!plan) return std::nullopt;
    return QString::fromUtf8(format).arg(plan->code, plan->price);
}

ShopController::PayChoice ShopController::choosePay(qint64 devices, qint64 months) {
    using Kind = PayChoice::Kind;
    // Checked before the plan count, so that without a signed-in account no list refresh is
    // started.
    if (UserInfo::shared().logintype <= 0) return {Kind::SignIn, std::nullopt};
    // A list this short is not the real one yet; the user pays again once it has come.
    if (ShopInfo::shared().items.size() < 2) {
        ShopInfo::refreshShopList();
        return {Kind::RefreshPlans, std::nullopt};
    }
    std::optional<shopItem> plan = planFor(devices, months);
    if (!plan) return {Kind::NoPlan, std::nullopt};
    return {Kind::Plan, std::move(plan)};
}

void ShopController::requestPayQrcode(const shopItem& plan) {
    // The payment record describes the plan asked for, whatever is chosen when the reply
    // comes.
    const qint64 num = plan.connector;
    const qint64 month = plan.month;
    request_ = BackendRequest::post(
        QStringLiteral("//user/alipayqrcode"),
        {{QStringLiteral("uuid"), UserInfo::shared().uuid},
         {QStringLiteral("type"), QStringLiteral("mac")},
         {QStringLiteral("shopid"), plan.id}},
        this, [this, num, month](const BackendReply& value) { handlePayQrcode(value, num, month); });
}

void ShopController::handlePayQrcode(const BackendReply& value, qint64 num, qint64 month) {
    const RetReply reply = readRetReply(value);
    if (reply.kind == RetReply::Kind::NoValue) {
        emit paymentFailed(std::nullopt);
        return;
    }
    // A refusal without a text falls through to the end, where it is logged and reported without a
    // reason.
    if (reply.kind == RetReply::Kind::Refused && reply.msg) {
        emit paymentFailed(reply.msg);
        return;
    }
    if (reply.kind == RetReply::Kind::Accepted) {
        const std::optional<QString> qrcode = backendjson::text(*value, "qrcode");
        const std::optional<QString> amount = backendjson::text(*value, "amount");
        const std::optional<QString> tradeno = backendjson::text(*value, "tradeno");
        // All three texts must be there before the shared record is touched, so an incomplete
        // reply leaves the earlier payment's data whole.
        if (qrcode && amount && tradeno) {
            PayInfo& pay = PayInfo::shared();
            pay.ret = true;
            pay.qrcode = *qrcode;
            // The price comes from the reply's amount, not from the plan's listed price.
            pay.price = *amount;
            pay.tradeno = *tradeno;
            pay.num = num;
            pay.month = month;
            // Emitted after the last field is written, so that a directly connected slot reads the
            // complete record.
            emit paymentReady();
            return;
        }
    }
    backendjson::logNoRet();
    emit paymentFailed(std::nullopt);
}
