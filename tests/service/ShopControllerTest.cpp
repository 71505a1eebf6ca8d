/*
 * Drives a ShopController against the fake backend and checks price titles, the answer to a choice
 * of devices and months, and the request for a payment code. The fixture puts seven plans into the
 * shared ShopInfo and an account into the shared UserInfo. Results are judged by return values,
 * the two recorded signals, the requests the backend saw and the shared PayInfo. The shared models
 * and the backend's counts carry over from one table row to the next, so the loops that depend on
 * them set them again or compare with a count taken beforehand.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/service/ShopController.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeBackend;

namespace {

// The same string keys the scripted reply, the request count and the lookup of the recorded
// request, so it has to match the path exactly, double slash included.
const std::string kQrcodeEndpoint = "//user/alipayqrcode";
const std::string kShopListEndpoint = "//shoplist_bywin";

// Takes devices before months, while shopItem stores months second and devices fourth. Both are
// qint64, so swapped arguments would compile: plan(4, 2, 12, "30") is two devices for twelve
// months.
shopItem plan(qint64 id, qint64 devices, qint64 months, const char* price) {
    return shopItem{id,
                    months,
                    QStringLiteral("plan-%1").arg(id),
                    devices,
                    QString(),
                    QString::fromUtf8(price),
                    QStringLiteral("CNY")};
}

// Two devices have two twelve-month plans (the first one counts); four devices have no
// monthly plan but a three-month one, which the shop never offers; ten devices have none.
std::vector<shopItem> planList() {
    // The order matters: plans 4 and 5 both match two devices for twelve months, and the tests
    // expect plan 4 at 30, not plan 5 at 99.
    return {plan(1, 1, 1, "15"),  plan(2, 1, 12, "150"), plan(3, 2, 1, "25"),  plan(4, 2, 12, "30"),
            plan(5, 2, 12, "99"), plan(6, 4, 3, "70"),   plan(7, 4, 12, "280")};
}

// Collects the controller's signals so that tests can wait on them. The controller is built with
// the fixture, before SetUp fills in the plans and the account, so the tests rely on it reading
// the shared models when it is called.
class ShopControllerTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ShopInfo::shared().items = planList();
        ShopInfo::save();
        signIn(2);
        // ready counts over the whole test and is not set back by the fixture, so a test that
        // expects no success can check for 0 after every row.
        QObject::connect(&shop, &ShopController::paymentReady, [this] { ++ready; });
        QObject::connect(&shop, &ShopController::paymentFailed,
                         [this](const std::optional<QString>& msg) { failures.push_back(msg); });
    }

    // Derives islogin from the type: 1 and 2 count as signed in, 0 and -1 as signed out. The uuid
    // is set either way, so a signed-out row differs only in these two fields.
    static void signIn(qint64 logintype) {
        UserInfo::shared().logintype = logintype;
        UserInfo::shared().islogin = logintype > 0;
        UserInfo::shared().uuid = QString::fromLatin1(FakeBackend::kUuid);
    }

    ShopController shop;
    int ready = 0;
    std::vector<std::optional<QString>> failures;
};

// A title exists only for one month (元/月) or twelve months (元/年) with a matching plan. Four
// devices for three months match plan 6 and still get no title.
TEST_F(ShopControllerTest, PriceTitlesOfEachDeviceCount) {
    const struct {
        qint64 devices;
        qint64 months;
        std::optional<QString> title;
    } cases[] = {
        {1, 1, QStringLiteral("CNY 15元/月")},
        {1, 12, QStringLiteral("CNY 150元/年")},
        {2, 1, QStringLiteral("CNY 25元/月")},
        {2, 12, QStringLiteral("CNY 30元/年")},  // the first of two twelve-month plans
        {4, 1, std::nullopt},
        {4, 3, std::nullopt},  // a duration the shop never offers
        {4, 12, QStringLiteral("CNY 280元/年")},
        {10, 1, std::nullopt},
        {10, 12, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices, " << c.months << " months");
        EXPECT_EQ(ShopController::priceTitle(c.devices, c.months), c.title);
    }

    // The code and the price are the plan's own, whatever they are.
    ShopInfo::shared().items = {
        shopItem{9, 12, QStringLiteral("u"), 1, QString(), QStringLiteral("1,234.50"), QStringLiteral("USD")}};
    // The price is carried as text, so the thousands separator and the trailing zero survive.
    // Replacing the shared items is enough for the next title to change.
    EXPECT_EQ(ShopController::priceTitle(1, 12), QStringLiteral("USD 1,234.50元/年"));
    EXPECT_EQ(ShopController::priceTitle(1, 1), std::nullopt);
}

// The rows also fix the precedence: a missing account wins over the plan list, and a list holding
// a single plan asks for a refresh even when that plan matches. Unlike priceTitle, choosePay
// accepts any listed duration, so four devices for three months give plan 6.
TEST_F(ShopControllerTest, PayChoiceNeedsAnAccountAPlanListAndAMatchingPlan) {
    using Kind = ShopController::PayChoice::Kind;
    const struct {
        const char* name;
        qint64 logintype;
        bool onePlan;
        qint64 devices;
        qint64 months;
        Kind kind;
        qint64 planId;  // for Kind::Plan
    } cases[] = {
        {"not signed in", 0, false, 2, 12, Kind::SignIn, 0},
        {"signed out with a negative type", -1, false, 1, 1, Kind::SignIn, 0},
        {"one plan, even a matching one", 2, true, 1, 12, Kind::RefreshPlans, 0},
        {"no monthly plan for four devices", 2, false, 4, 1, Kind::NoPlan, 0},
        {"no plan for ten devices", 2, false, 10, 12, Kind::NoPlan, 0},
        {"three months, never offered", 2, false, 4, 3, Kind::Plan, 6},
        {"four devices for a year", 2, false, 4, 12, Kind::Plan, 7},
        {"first of two matching plans", 1, false, 2, 12, Kind::Plan, 4},
        {"one device for a month", 2, false, 1, 1, Kind::Plan, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShopInfo::shared().items = c.onePlan ? std::vector<shopItem>{plan(2, 1, 12, "150")} : planList();
        ShopInfo::save();
        signIn(c.logintype);
        // Taken before the choice because earlier rows' requests stay counted; the checks below
        // look only at the difference.
        const int refreshes = backend->count(kShopListEndpoint);

        const ShopController::PayChoice choice = shop.choosePay(c.devices, c.months);
        EXPECT_EQ(choice.kind, c.kind);
        // A plan comes with Kind::Plan and with no other kind, so the 0 in the other rows' planId
        // is never compared.
        EXPECT_EQ(choice.plan.has_value(), c.kind == Kind::Plan);
        if (choice.plan) {
            EXPECT_EQ(choice.plan->id, c.planId);
        }
        if (c.kind == Kind::RefreshPlans) {
            // Waits for the refresh to reach the backend. The equality after settle() then catches
            // a second request, or one sent by a row that should send none.
            EXPECT_TRUE(waitFor([&] { return backend->count(kShopListEndpoint) == refreshes + 1; }));
        }
        ASSERT_TRUE(settle());
        EXPECT_EQ(backend->count(kShopListEndpoint), refreshes + (c.kind == Kind::RefreshPlans ? 1 : 0));
        // Choosing never asks for a payment code.
        EXPECT_EQ(backend->count(kQrcodeEndpoint), 0);
        EXPECT_FALSE(shop.requesting());
    }
}

// The payment is put together from two sources: qrcode, tradeno and amount come from the reply,
// while the device count 2, the 12 months and the currency come from the plan passed in.
TEST_F(ShopControllerTest, ACodeFillsThePaymentForThePlanAskedFor) {
    // The characters +, /, & and = would be altered by a stray round of URL decoding or splitting,
    // so comparing the whole text shows the code arrives untouched.
    const QString code = QStringLiteral("https://qr.example.com/pay?t=QR202612160003&sign=a+b/c==");
    backend->script(
        kQrcodeEndpoint,
        FakeBackend::Script::json(
            {{"ret", true}, {"qrcode", code.toStdString()}, {"tradeno", "QR202612160003"}, {"amount", "30"}}));
    shop.requestPayQrcode(plan(4, 2, 12, "30"));
    // The flag is already up when the call returns, before the event loop has delivered a reply,
    // and it is down again once paymentReady has been seen.
    EXPECT_TRUE(shop.requesting());
    ASSERT_TRUE(waitFor([&] { return ready == 1; }));
    EXPECT_FALSE(shop.requesting());
    EXPECT_TRUE(failures.empty());

    // Dereferencing is fine here, since paymentReady has been waited for and the scripted reply
    // needs a request.
    const FakeBackend::Request request = *backend->first(kQrcodeEndpoint);
    EXPECT_EQ(request.names(), (QStringList{"shopid", "type", "uuid"}));
    EXPECT_EQ(request.param("shopid"), QStringLiteral("4"));
    EXPECT_EQ(request.param("type"), QStringLiteral("mac"));
    EXPECT_EQ(request.param("uuid"), QString::fromLatin1(FakeBackend::kUuid));

    const PayInfo& pay = PayInfo::shared();
    EXPECT_TRUE(pay.ret);
    EXPECT_EQ(pay.qrcode, code);
    EXPECT_EQ(pay.tradeno, QStringLiteral("QR202612160003"));
    EXPECT_EQ(pay.price, QStringLiteral("30"));
    EXPECT_EQ(pay.num, 2);
    EXPECT_EQ(pay.month, 12);
    EXPECT_EQ(pay.code, QStringLiteral("CNY"));  // the reply does not name the currency
}

// An accepted reply needs ret to be the boolean true and qrcode, tradeno and amount to be present,
// the amount as text. A msg is passed on only from a refusal and only if it is text; an empty one
// still counts as a message, unlike a missing one.
TEST_F(ShopControllerTest, EveryOtherCodeReplyFailsAndLeavesThePaymentAlone) {
    const struct {
        const char* name;
        std::optional<std::string> body;  // none: no reply at all
        std::optional<QString> msg;
    } cases[] = {
        {"no reply", std::nullopt, std::nullopt},
        {"not json", "<html>busy</html>", std::nullopt},
        {"refusal", R"({"ret":false,"msg":"该套餐已下架"})", QStringLiteral("该套餐已下架")},
        {"refusal with an empty msg", R"({"ret":false,"msg":""})", QString()},
        {"refusal without msg", R"({"ret":false})", std::nullopt},
        {"refusal with a msg that is no text", R"({"ret":false,"msg":3})", std::nullopt},
        {"no ret", R"({"qrcode":"x","tradeno":"T","amount":"1"})", std::nullopt},
        {"ret that is no truth value", R"({"ret":1,"qrcode":"x","tradeno":"T","amount":"1"})", std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
        {"accepted without amount", R"({"ret":true,"qrcode":"x","tradeno":"T"})", std::nullopt},
        {"accepted without qrcode", R"({"ret":true,"tradeno":"T","amount":"1"})", std::nullopt},
        {"accepted without tradeno", R"({"ret":true,"qrcode":"x","amount":"1"})", std::nullopt},
        {"accepted with a numeric amount", R"({"ret":true,"qrcode":"x","tradeno":"T","amount":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are cleared for each row: a failure left from the row before would end the wait at
        // once, and a changed payment would blur the comparison with an empty PayInfo.
        PayInfo::shared() = PayInfo{};
        failures.clear();
        // Only the request meant to go unanswered gives up early: an answer never has to race
        // the time-out.
        BackendRequest::setTransferTimeout(c.body ? BackendRequest::kDefaultTransferTimeout : 400ms);
        if (c.body) {
            backend->script(kQrcodeEndpoint, FakeBackend::Script{*c.body});
        } else {
            // The reply is held for 30 s, far beyond the 400 ms time-out, so the request fails by
            // itself.
            backend->script(kQrcodeEndpoint, FakeBackend::Script::delayed(30s, {}));
        }
        shop.requestPayQrcode(plan(1, 1, 1, "15"));
        ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
        // Comparing the whole list checks the message and also that the failure was reported
        // exactly once.
        EXPECT_EQ(failures, (std::vector<std::optional<QString>>{c.msg}));
        EXPECT_EQ(ready, 0);
        EXPECT_EQ(PayInfo::shared(), PayInfo{});
        // Lets go of the reply held by the unanswered row before the next one starts.
        backend->releaseDelays();
    }
}

}  // namespace
