/*
 * Drives the shop and payment screens of the panel against a scripted backend and checks what the
 * user sees, which requests go out and what lands in the stored account. The fixture writes plans
 * and an account into shared singletons and gives the backend the matching replies, so both must
 * be set before a screen is shown. A purchase runs from the plan list through the QR code request
 * to a payment screen that polls the order's status. Tests reach widgets by object name and step
 * the poll by hand, then wait for the pending request count to return to zero before judging the
 * result.
 */
#include "support/PanelBackend.h"
#include "support/PanelFixture.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/ImageButton.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/PayViewController.h"
#include "Quorrin/panel/ShopViewController.h"
#include "Quorrin/profiles/QrDecoder.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;
using nlohmann::json;
using panel::bottomLeftFrame;
using testsupport::coveredByWaiting;
using testsupport::FakeBackend;
using testsupport::visibleMessages;
using testsupport::waitUntil;

namespace {

// The endpoints serve as keys both for scripting replies and for counting requests, so they have
// to match the requested path to the character, double slash included.
const QString kQrcodeEndpoint = QStringLiteral("//user/alipayqrcode");
const QString kStatusEndpoint = QStringLiteral("//payment_aopf2f/status");
const QString kShopListEndpoint = QStringLiteral("//shoplist_bywin");
// The VIP expiry is a separate account field from the class expiry. A paid reply moves the latter,
// and the tests use this constant to show that the former stays.
const QString kVipExpire = QStringLiteral("2027-06-30 23:59:59");

// The price is a string on purpose: usePlans reads it back with get<std::string>(), which throws
// on a JSON number. For example, plan(4, 2, 12, "30") is item 4, two devices for twelve months at
// 30, with uuid "plan-4".
json plan(int id, int devices, int months, const char* price) {
    return {{"id", id},      {"month", months},      {"price", price},
            {"code", "CNY"}, {"connector", devices}, {"uuid", "plan-" + std::to_string(id)}};
}

// Two devices have two twelve-month plans (the first one counts); four devices have no
// monthly plan but a three-month one, which the shop never offers; ten devices have none.
json planList() {
    // The ids come back later as the expected shopid. Two devices for a year must give 4 at 30 and
    // not 5 at 99, and four devices for a year must give 7. Reordering the list changes which plan
    // counts as the first match.
    return json::array({plan(1, 1, 1, "15"), plan(2, 1, 12, "150"), plan(3, 2, 1, "25"), plan(4, 2, 12, "30"),
                        plan(5, 2, 12, "99"), plan(6, 4, 3, "70"), plan(7, 4, 12, "280")});
}

// Gives each test its own backend, a known plan list and helpers to open either screen. Nobody is
// signed in by SetUp, so a test calls signIn first with the login type it needs.
class ShopPaymentScreens : public testsupport::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // The backend must exist before usePlans, which dereferences it to script the shop list
        // reply.
        backend_ = std::make_unique<testsupport::PanelBackend>();
        usePlans(planList());
    }
    void TearDown() override {
        // The base class is torn down first, while the backend is still there for it; the backend
        // goes last.
        PanelFixture::TearDown();
        backend_.reset();
    }

    testsupport::PanelBackend& backend() { return *backend_; }

    // Stores `plans` and lets the backend answer the shop's refresh with the same list.
    void usePlans(const json& plans) {
        // The list is a shared singleton, so it is emptied first; otherwise a second call, as in
        // the table of pay cases, would append to the plans of the call before.
        ShopInfo::shared().items.clear();
        for (const json& p : plans) {
            // The fields are filled by position: id, month, uuid, connector, an empty text, price,
            // code. The device count comes after the uuid here, unlike the argument order of
            // plan(), so check both when changing either.
            ShopInfo::shared().items.push_back(shopItem{
                p["id"].get<qint64>(), p["month"].get<qint64>(), QString::fromStdString(p["uuid"].get<std::string>()),
                p["connector"].get<qint64>(), QString(), QString::fromStdString(p["price"].get<std::string>()),
                QString::fromStdString(p["code"].get<std::string>())});
        }
        ShopInfo::save();
        backend().answer(kShopListEndpoint, QString::fromStdString(plans.dump()));
    }

    // A login type of 0 clears islogin but still fills in the uuid, phone and password, so the
    // signed-out case differs from the others by its login type and flag alone. User class 1 is
    // the baseline: poll tests expect it to stay 1 without a payment and to become 3 after one.
    static void signIn(qint64 logintype = 2) {
        UserInfo& user = UserInfo::shared();
        user.logintype = logintype;
        user.islogin = logintype > 0;
        user.uuid = QString::fromLatin1(FakeBackend::kUuid);
        user.phone = QString::fromLatin1(FakeBackend::kPhone);
        user.passwd = QStringLiteral("secret-1");
        user.vip_expire = kVipExpire;
        user.userclass = 1;
        user.class_expire = QStringLiteral("2027-06-30 23:59:59");
        UserInfo::save();
        ConInfo::shared().mainurl = QStringLiteral("https://example.com/");
        ConInfo::save();
    }

    // Shows the window without the loading screen's sign-in, so only the screens' own
    // requests reach the backend.
    PannelWindowController& startPanel() {
        PannelWindowController& window = panel();
        window.show();
        if (window.loadingView()) window.loadingView()->signInTimer()->stop();
        return window;
    }

    // The shop, shown, with its own refresh of the plan list answered.
    ShopViewController* openShop() {
        PannelWindowController& window = startPanel();
        window.showShop();
        // Waiting out the refresh here lets a test treat later requests as the result of its own
        // clicks.
        EXPECT_TRUE(waitUntil([] { return BackendRequest::pendingCount() == 0; }, 10s));
        return window.shopView();
    }

    // Looks a child up by object name and type. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value; a wrong name is thus reported, with the name,
    // before the caller uses the null result.
    template <class T = QWidget>
    static T* control(QWidget* screen, const char* name) {
        T* found = screen->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void click(QWidget* screen, const char* name) { QTest::mouseClick(control(screen, name), Qt::LeftButton); }

    // True once no request is outstanding, which is at once if none was sent, and false after ten
    // seconds. Callers have to check the result, since a timeout is not reported here.
    static bool settled() {
        return waitUntil([] { return BackendRequest::pendingCount() == 0; }, 10s);
    }

    // The payment screen for `tradeno`, its poll timer kept from ticking on its own so the
    // test drives every poll through the timer's slot.
    PayViewController* openPayment(const QString& tradeno,
                                   const QString& qrcode = QStringLiteral("https://example.com/pay/1")) {
        // The payment data goes in before showPay, so the screen opens on this order. Device count
        // 2, twelve months and price 30 correspond to plan 4 of the list.
        PayInfo& pay = PayInfo::shared();
        pay.ret = true;
        pay.qrcode = qrcode;
        pay.tradeno = tradeno;
        pay.price = QStringLiteral("30");
        pay.num = 2;
        pay.month = 12;
        PannelWindowController& window = panel();
        // A second call within one test keeps the visible window, so leaving one payment and
        // opening the next happens in the same panel.
        if (!window.isVisible()) startPanel();
        window.showPay();
        PayViewController* pay_ = window.payView();
        QTimer* timer = pollTimer(pay_);
        // The screen's own settings are checked before they are altered: a repeating timer of one
        // second, already running.
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 1000);
        EXPECT_FALSE(timer->isSingleShot());
        // The timer is slowed to 3,600,000 ms instead of being stopped. It stays active, so a
        // later isActive() still tells whether the screen itself ended the polling.
        timer->setInterval(int(std::chrono::milliseconds(1h).count()));
        return pay_;
    }
    static QTimer* pollTimer(PayViewController* pay) { return control<QTimer>(pay, "paystateTimer"); }
    // One tick of the poll timer, through its slot, and its reply handled.
    void tick(PayViewController* pay) {
        // The slot is called by name, and invokeMethod returns false if no such slot can be
        // invoked, so a renamed slot fails here. On the same thread the call is direct: the slot
        // has run before settled() looks for pending requests.
        ASSERT_TRUE(QMetaObject::invokeMethod(pay, "stateTimeEvent"));
        ASSERT_TRUE(settled());
    }

private:
    std::unique_ptr<testsupport::PanelBackend> backend_;
};

// --- Shop: layout, choices, prices -----------------------------------------------------

TEST_F(ShopPaymentScreens, ShopLayoutFollowsItsTable) {
    // Frames are measured on a 400 by 640 area with y growing upwards, so topLeft() of these
    // rectangles is the lower left corner as seen on screen. The title sits in a band 45 high,
    // from 595 to 640: a title 25 high gets y = 640 - 70 / 2 = 605, leaving 10 above and below.
    signIn();
    ShopViewController* shop = openShop();
    auto frame = [&](const char* name) { return bottomLeftFrame(control(shop, name)); };
    const QRectF title = frame("titleString");
    EXPECT_DOUBLE_EQ(title.x(), (400 - title.width()) / 2);
    EXPECT_NEAR(title.y(), 640 - (45 + title.height()) / 2, 0.5);
    const QRectF order = frame("orderString");
    EXPECT_DOUBLE_EQ(order.x(), 400 - order.width() - 10);
    EXPECT_DOUBLE_EQ(order.y(), title.y());
    const QRectF member = frame("lbMember");
    EXPECT_EQ(member.topLeft(), QPointF(20, 595 - member.height()));
    const QRectF image = frame("imgMember");
    EXPECT_EQ(image.topLeft(), QPointF((400 - image.width()) / 2, member.y() - image.height()));
    const QRectF device = frame("lbDevice");
    EXPECT_EQ(device.topLeft(), QPointF(20, image.y() - 20 - device.height()));

    // Four buttons of btn1's width, five equal gaps across the row.
    const double width = frame("btn1").width();
    // With buttons 80 wide the gap is (400 - 320) / 5 = 16, and the buttons start at 16, 112, 208
    // and 304, leaving 16 at the right edge.
    const double gap = (400 - 4 * width) / 5;
    double x = gap;
    for (const char* name : {"btn1", "btn2", "btn3", "btn4"}) {
        SCOPED_TRACE(name);
        // A gap can be fractional while widgets sit on whole pixels, hence the tolerance of half a
        // pixel.
        EXPECT_NEAR(frame(name).x(), x, 0.5);
        EXPECT_DOUBLE_EQ(frame(name).y(), device.y() - 5 - frame("btn1").height());
        // The next position is taken from where this button really is, so rounding does not add up
        // along the row.
        x = frame(name).x() + frame(name).width() + gap;
    }
    const QRectF shopLabel = frame("lbShop");
    EXPECT_EQ(shopLabel.topLeft(), QPointF(20, frame("btn4").y() - 20 - shopLabel.height()));
    const QRectF monthly = frame("btn5");
    EXPECT_EQ(monthly.topLeft(), QPointF(20, shopLabel.y() - 5 - monthly.height()));
    const QRectF yearly = frame("btn6");
    EXPECT_EQ(yearly.topLeft(), QPointF(20, monthly.y() - 10 - yearly.height()));
    // The badge shares the yearly button's upper left corner: y + height is the upper edge when y
    // grows upwards.
    const QRectF badge = frame("imgRecommend");
    EXPECT_EQ(badge.topLeft(), QPointF(yearly.x(), yearly.y() + yearly.height() - badge.height()));
    EXPECT_EQ(frame("btnBuy").topLeft(), QPointF(20, 84));

    for (const char* name : {"titleString", "orderString", "lbMember", "lbDevice", "lbShop", "btn1", "btn4", "btn5"}) {
        EXPECT_EQ(panel::textColor(control(shop, name)), QColor(Qt::white)) << name;
    }
    EXPECT_FALSE(control(shop, "orderString")->isHidden());
    testsupport::PanelFixture::saveScreenshot(shop, QStringLiteral("shop-screen"));

    // The order link needs an account with its password and a configuration.
    UserInfo::shared().passwd.clear();
    // The link is expected to follow the account on the next show, so the shop is shown again
    // after the password is emptied in memory.
    panel().showShop();
    EXPECT_TRUE(control(shop, "orderString")->isHidden());
}

TEST_F(ShopPaymentScreens, PricesFollowThePlanListPerDeviceCount) {
    signIn();
    ShopViewController* shop = openShop();
    const QString none = QStringLiteral("—");
    // Each row clicks a device button and reads both durations. btn2 takes 30, the first yearly
    // match; btn3 has a dash for the month, since its three-month plan does not count; btn4 has no
    // plan and both durations are disabled. The closing btn1 row proves that prices and enabled
    // states come back after that.
    const struct {
        const char* button;
        int devices;
        QString monthly;
        QString yearly;
    } cases[] = {
        {"btn1", 1, QStringLiteral("CNY 15元/月"), QStringLiteral("CNY 150元/年")},
        {"btn2", 2, QStringLiteral("CNY 25元/月"), QStringLiteral("CNY 30元/年")},
        {"btn3", 4, none, QStringLiteral("CNY 280元/年")},
        {"btn4", 10, none, none},
        {"btn1", 1, QStringLiteral("CNY 15元/月"), QStringLiteral("CNY 150元/年")},
    };
    auto* monthly = control<ImageButton>(shop, "btn5");
    auto* yearly = control<ImageButton>(shop, "btn6");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        click(shop, c.button);
        EXPECT_EQ(shop->selectNum, c.devices);
        for (const char* name : {"btn1", "btn2", "btn3", "btn4"}) {
            EXPECT_EQ(control<ImageButton>(shop, name)->imageName(),
                      qstrcmp(name, c.button) == 0 ? QStringLiteral("img_num2") : QStringLiteral("img_num"))
                << name;
        }
        EXPECT_EQ(monthly->text(), c.monthly);
        EXPECT_EQ(monthly->isEnabled(), c.monthly != none);
        EXPECT_EQ(yearly->text(), c.yearly);
        EXPECT_EQ(yearly->isEnabled(), c.yearly != none);
        // Checked in the rows where the button is disabled too: the text must stay white and not
        // take on a greyed colour.
        EXPECT_EQ(panel::textColor(monthly), QColor(Qt::white));
    }

    // Durations swap their pictures; the prices stay.
    click(shop, "btn5");
    // The last row left one device selected, whose monthly button is enabled; a disabled one would
    // not take the click.
    EXPECT_EQ(shop->selectMonth, 1);
    EXPECT_EQ(monthly->imageName(), QStringLiteral("img_shop2"));
    EXPECT_EQ(yearly->imageName(), QStringLiteral("img_shop1"));
    EXPECT_EQ(monthly->text(), QStringLiteral("CNY 15元/月"));

    // Every show starts again from one device for twelve months.
    click(shop, "btn3");
    // The choice at this point is four devices for one month, so both values differ from the
    // defaults that the new show has to restore.
    panel().showShop();
    EXPECT_EQ(shop->selectNum, 1);
    EXPECT_EQ(shop->selectMonth, 12);
    EXPECT_EQ(control<ImageButton>(shop, "btn1")->imageName(), QStringLiteral("img_num2"));
    EXPECT_EQ(control<ImageButton>(shop, "btn3")->imageName(), QStringLiteral("img_num"));
    EXPECT_EQ(yearly->imageName(), QStringLiteral("img_shop2"));
    EXPECT_EQ(monthly->text(), QStringLiteral("CNY 15元/月"));
}

// --- Shop: pay --------------------------------------------------------------------------

TEST_F(ShopPaymentScreens, PayPreconditions) {
    // What pressing pay may lead to: the login screen, a fresh request for the plan list, no
    // effect at all, or a request for the payment code.
    enum class Outcome { Login, RefreshOnly, Nothing, Request };
    // The order of clicks matters. btn5 then btn3 ends on four devices for one month, which has no
    // plan. btn3 then btn5 finds the monthly button disabled, so the duration stays at twelve
    // months and plan 7 is requested. The single plan of the second case fits the default choice
    // of one device for a year, yet the list is refreshed instead of bought from.
    const struct {
        const char* name;
        qint64 logintype;
        bool onePlan;
        std::vector<const char*> clicks;  // before pay
        Outcome outcome;
        QString shopid;
    } cases[] = {
        {"not signed in", 0, false, {"btn2"}, Outcome::Login, {}},
        {"one plan, even a matching one", 2, true, {}, Outcome::RefreshOnly, {}},
        {"no monthly plan for four devices", 2, false, {"btn5", "btn3"}, Outcome::Nothing, {}},
        {"no plan for ten devices", 2, false, {"btn4"}, Outcome::Nothing, {}},
        {"no plan for three months, never chosen", 2, false, {"btn3", "btn5"}, Outcome::Request, QStringLiteral("7")},
        {"first of two matching plans", 1, false, {"btn2"}, Outcome::Request, QStringLiteral("4")},
        {"one device for a month", 2, false, {"btn5"}, Outcome::Request, QStringLiteral("1")},
    };
    // The code request is left hanging, so the waiting cover can be examined without a reply
    // racing to remove it.
    backend().neverAnswer(kQrcodeEndpoint);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        usePlans(c.onePlan ? json::array({plan(2, 1, 12, "150")}) : planList());
        signIn(c.logintype);
        // Each case gets a new window registered as the shared one, so no screen or choice carries
        // over from the case before.
        PannelWindowController window;
        PannelWindowController::setShared(&window);
        window.show();
        if (window.loadingView()) window.loadingView()->signInTimer()->stop();
        window.showShop();
        ASSERT_TRUE(settled());
        ShopViewController* shop = window.shopView();
        // The backend's counters run on across the cases, so both are noted after the shop's own
        // refresh has settled and compared as differences.
        const int refreshes = backend().count(kShopListEndpoint);
        const int requests = backend().count(kQrcodeEndpoint);
        for (const char* name : c.clicks) click(shop, name);
        click(shop, "btnBuy");
        switch (c.outcome) {
            case Outcome::Login:
                EXPECT_EQ(window.currentScreen(), window.loginView());
                EXPECT_EQ(BackendRequest::pendingCount(), 0);
                break;
            case Outcome::RefreshOnly:
                // The refresh is awaited by its count: exactly one more request for the list, with
                // the shop still in front and not covered.
                EXPECT_TRUE(waitUntil([&] { return backend().count(kShopListEndpoint) == refreshes + 1; }, 10s));
                EXPECT_EQ(window.currentScreen(), shop);
                EXPECT_FALSE(coveredByWaiting(shop));
                break;
            case Outcome::Nothing:
                EXPECT_EQ(BackendRequest::pendingCount(), 0);
                EXPECT_EQ(window.currentScreen(), shop);
                EXPECT_FALSE(coveredByWaiting(shop));
                EXPECT_TRUE(visibleMessages(shop).isEmpty());
                break;
            case Outcome::Request: {
                EXPECT_TRUE(coveredByWaiting(shop));
                EXPECT_EQ(shop->loadingViewController()->tipsInfo()->text(), QStringLiteral("正在加载"));
                ASSERT_TRUE(waitUntil([&] { return backend().count(kQrcodeEndpoint) == requests + 1; }, 10s));
                const auto query = backend().queriesTo(kQrcodeEndpoint).last();
                // The whole query is compared, so an extra or missing parameter fails as well as a
                // wrong plan id.
                EXPECT_EQ(query, (testsupport::PanelBackend::Query{
                                     {QStringLiteral("shopid"), c.shopid},
                                     {QStringLiteral("type"), QStringLiteral("mac")},
                                     {QStringLiteral("uuid"), QString::fromLatin1(FakeBackend::kUuid)}}));
                break;
            }
        }
        // In the other three outcomes no code may have been requested, not even where the list was
        // refreshed.
        if (c.outcome != Outcome::Request) {
            EXPECT_EQ(backend().count(kQrcodeEndpoint), requests);
        }
        // Drops the request that is never answered; if it stayed pending, settled() in the next
        // case would run into its timeout.
        BackendRequest::cancelAll();
        // The window lives in this loop's scope, so the shared pointer is cleared before the
        // window is destroyed.
        PannelWindowController::setShared(nullptr);
    }
}

TEST_F(ShopPaymentScreens, PayOpensThePaymentScreenWithTheCodeAndTexts) {
    signIn();
    // The text carries &, +, / and = so that the decoded picture shows whether the reply's code
    // was altered or re-encoded on its way.
    const QString code = QStringLiteral("https://qr.example.com/pay?t=QR202612160003&sign=a+b/c==");
    backend().answer(kQrcodeEndpoint, QString::fromStdString(json{
                                          {"ret", true},
                                          {"qrcode", code.toStdString()},
                                          {"tradeno", "QR202612160003"},
                                          {"amount", "30"}}.dump()));
    // The poll runs at its real one-second pace until the test slows it down, so a tick in between
    // must find an unpaid reply that leaves the screen as it is.
    backend().answer(kStatusEndpoint, QStringLiteral(R"({"ret":true,"result":0})"));
    ShopViewController* shop = openShop();
    click(shop, "btn2");
    click(shop, "btnBuy");
    PannelWindowController& window = panel();
    ASSERT_TRUE(waitUntil([&] { return window.currentScreen() == window.payView(); }, 10s));
    PayViewController* pay = window.payView();
    EXPECT_FALSE(coveredByWaiting(shop));

    // The code is as wide as its frame and reads back as the reply's text.
    auto* qr = control<QLabel>(pay, "imgQrcode");
    auto* frameView = control<QLabel>(pay, "imgQrcodeBG");
    const QImage shown = qr->pixmap().toImage();
    // Both sides are compared with the frame's width, because the code is square whatever the
    // frame's height.
    EXPECT_EQ(shown.width(), frameView->width());
    EXPECT_EQ(shown.height(), frameView->width());
    EXPECT_EQ(QrDecoder::decode(shown), QStringList{code});
    EXPECT_FALSE(frameView->isHidden());
    EXPECT_TRUE(control(pay, "btnPayOK")->isHidden());

    EXPECT_EQ(control<QLabel>(pay, "txt1")->text(), QStringLiteral("QR202612160003"));
    // The two devices come from btn2 and the twelve months from the shop's default; the reply
    // holds neither.
    EXPECT_EQ(control<QLabel>(pay, "txt2")->text(), QStringLiteral("2台12个月VIP会员"));
    EXPECT_EQ(control<QLabel>(pay, "txt3")->text(), QStringLiteral("CNY 30元"));
    EXPECT_EQ(control<QLabel>(pay, "txt4")->text(), kVipExpire);
    EXPECT_TRUE(pollTimer(pay)->isActive());
    // From here on no tick should disturb the layout checks.
    pollTimer(pay)->setInterval(int(std::chrono::milliseconds(1h).count()));

    // Layout: title band, code frame under it, four touching rows, captions left and values
    // right, each centred on its row.
    auto frame = [&](const char* name) { return bottomLeftFrame(control(pay, name)); };
    const QRectF title = frame("titleString");
    EXPECT_DOUBLE_EQ(title.x(), (400 - title.width()) / 2);
    EXPECT_NEAR(title.y(), 640 - (45 + title.height()) / 2, 0.5);
    const QRectF bg = frame("imgQrcodeBG");
    EXPECT_EQ(bg.topLeft(), QPointF((400 - bg.width()) / 2, 595 - bg.height()));
    const QRectF code_ = frame("imgQrcode");
    EXPECT_EQ(code_.topLeft(), QPointF((400 - code_.width()) / 2, bg.y() + bg.height() - code_.height()));
    // The rows start 20 below the code frame, and each row's lower edge is the next one's upper
    // edge. With the frame at y = 300 and rows 40 high, top is 280 and the rows sit at 240, 200,
    // 160 and 120.
    double top = bg.y() - 20;
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        // The names are built per row, such as img1, lb1 and txt1. They are kept in variables
        // because constData() is valid only while its array lives.
        const QByteArray row = "img" + QByteArray::number(i);
        const QByteArray caption = "lb" + QByteArray::number(i);
        const QByteArray value = "txt" + QByteArray::number(i);
        const QRectF r = frame(row.constData());
        EXPECT_EQ(r.topLeft(), QPointF(0, top - r.height()));
        top = r.y();
        const QRectF c = frame(caption.constData());
        const QRectF v = frame(value.constData());
        EXPECT_EQ(c.x(), 20);
        EXPECT_NEAR(c.y(), r.y() + (r.height() - c.height()) / 2, 0.5);
        EXPECT_EQ(v.x() + v.width(), 380);
        EXPECT_NEAR(v.y(), r.y() + (r.height() - v.height()) / 2, 0.5);
        EXPECT_EQ(panel::textColor(control(pay, caption.constData())), QColor(Qt::white));
        EXPECT_EQ(panel::textColor(control(pay, value.constData())), QColor(Qt::white));
    }
    testsupport::PanelFixture::saveScreenshot(pay, QStringLiteral("pay-screen"));
}

// What each shape of reply comes to is ShopController's (tests/service); here, what the
// shop shows for the two outcomes without a code: the refusal's text or the network error.
TEST_F(ShopPaymentScreens, PayReplyWithoutACodeKeepsTheShop) {
    signIn();
    const struct {
        const char* name;
        std::optional<QString> body;  // none: no reply at all
        QString message;
    } cases[] = {
        {"no reply", std::nullopt, QStringLiteral("网络错误，请重试")},
        {"refusal", QStringLiteral(R"({"ret":false,"msg":"该套餐已下架"})"), QStringLiteral("该套餐已下架")},
        {"refusal without msg", QStringLiteral(R"({"ret":false})"), QStringLiteral("网络错误，请重试")},
    };
    // One shop serves the three cases, so each also shows that the screen can be used again after
    // the failure before it.
    ShopViewController* shop = openShop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty payment, so the comparison after the reply shows that a failed
        // request left nothing behind.
        PayInfo::shared() = PayInfo{};
        // Only the request meant to go unanswered gives up early.
        BackendRequest::setTransferTimeout(c.body ? BackendRequest::kDefaultTransferTimeout : 400ms);
        if (c.body) {
            backend().answer(kQrcodeEndpoint, *c.body);
        } else {
            backend().neverAnswer(kQrcodeEndpoint);
        }
        click(shop, "btnBuy");
        // The cover is checked right after the click and again after the reply: it must appear
        // with the request and go with the failure.
        EXPECT_TRUE(coveredByWaiting(shop));
        ASSERT_TRUE(settled());
        EXPECT_FALSE(coveredByWaiting(shop));
        EXPECT_EQ(panel().currentScreen(), shop);
        EXPECT_EQ(visibleMessages(shop), QStringList{c.message});
        EXPECT_EQ(PayInfo::shared(), PayInfo{});
        // The box is closed before the next case, which expects its own message to be the only one
        // visible.
        if (MessageBoxViewController* box = shop->messageboxViewController()) box->onOkClick();
        backend().release();
    }
}

// --- Payment: poll ----------------------------------------------------------------------

TEST_F(ShopPaymentScreens, PollUntilPaidStoresTheNewClassAndStops) {
    signIn();
    FakeBackend& fake = backend().fake();
    const std::string unpaid = R"({"ret":true,"result":0})";
    // The one-time replies are used up in order: two unpaid ones for the loop below, then the paid
    // one for the third tick.
    fake.scriptOnce(kStatusEndpoint.toStdString(), FakeBackend::Script{unpaid});
    fake.scriptOnce(kStatusEndpoint.toStdString(), FakeBackend::Script{unpaid});
    fake.scriptOnce(kStatusEndpoint.toStdString(),
                    FakeBackend::Script::json(
                        {{"ret", true}, {"result", 1}, {"class", 3}, {"class_expire", "2027-12-16 23:59:59"}}));
    // Set to true beforehand, so that false at the end can only come from the payment.
    UserInfo::shared().expire = true;
    PayViewController* pay = openPayment(QStringLiteral("QR-A"));
    QTimer* timer = pollTimer(pay);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        tick(pay);
        EXPECT_EQ(backend().count(kStatusEndpoint), round);
        // An unpaid reply must leave the timer running, the confirm button hidden and the class at
        // 1.
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(control(pay, "btnPayOK")->isHidden());
        EXPECT_EQ(UserInfo::shared().userclass, 1);
    }
    tick(pay);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(backend().queriesTo(kStatusEndpoint).last(),
              (testsupport::PanelBackend::Query{{QStringLiteral("tradeno"), QStringLiteral("QR-A")}}));
    EXPECT_FALSE(control(pay, "btnPayOK")->isHidden());
    EXPECT_TRUE(control(pay, "imgQrcodeBG")->isHidden());
    EXPECT_EQ(control(pay, "imgQrcode")->property("imageName").toString(), QStringLiteral("pay_ok"));
    // The texts are rebuilt; the VIP expiry is not what the reply changes.
    EXPECT_EQ(control<QLabel>(pay, "txt4")->text(), kVipExpire);

    // Reading the account back from the store replaces what is in memory, so the values below
    // prove that the payment was saved.
    UserInfo::load();
    EXPECT_EQ(UserInfo::shared().userclass, 3);
    EXPECT_EQ(UserInfo::shared().class_expire, QStringLiteral("2027-12-16 23:59:59"));
    EXPECT_FALSE(UserInfo::shared().expire);
    testsupport::PanelFixture::saveScreenshot(pay, QStringLiteral("pay-screen-paid"));

    click(pay, "btnPayOK");
    EXPECT_EQ(panel().currentScreen(), panel().mainView());
    // The count stays at the three ticks: confirming the payment and going to the main screen asks
    // for no further status.
    EXPECT_EQ(backend().count(kStatusEndpoint), 3);
}

TEST_F(ShopPaymentScreens, RefusalShowsItsMessageAndStopsPolling) {
    signIn();
    backend().answer(kStatusEndpoint, QStringLiteral(R"({"ret":false,"msg":"订单已关闭"})"));
    PayViewController* pay = openPayment(QStringLiteral("QR-C"));
    tick(pay);
    // A refusal ends the polling just as a payment does, but the confirm button stays hidden and
    // the backend's message is shown.
    EXPECT_FALSE(pollTimer(pay)->isActive());
    EXPECT_EQ(visibleMessages(pay), QStringList{QStringLiteral("订单已关闭")});
    EXPECT_TRUE(control(pay, "btnPayOK")->isHidden());
}

// Which replies say nothing is PaymentPoll's (tests/service); here, that the screen stays
// as it is while they come.
TEST_F(ShopPaymentScreens, RepliesThatSayNothingKeepPolling) {
    signIn();
    PayViewController* pay = openPayment(QStringLiteral("QR-D"));
    // Both replies come to the same open payment, so the second also shows that polling goes on
    // after a request that timed out.
    const std::optional<QString> bodies[] = {std::nullopt, QStringLiteral(R"({"ret":true,"result":2})")};
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.value_or(QStringLiteral("no reply")).toStdString());
        // Only the request meant to go unanswered gives up early.
        BackendRequest::setTransferTimeout(body ? BackendRequest::kDefaultTransferTimeout : 400ms);
        if (body) {
            backend().answer(kStatusEndpoint, *body);
        } else {
            backend().neverAnswer(kStatusEndpoint);
        }
        tick(pay);
        EXPECT_TRUE(pollTimer(pay)->isActive());
        EXPECT_TRUE(control(pay, "btnPayOK")->isHidden());
        EXPECT_TRUE(visibleMessages(pay).isEmpty());
        backend().release();
    }
    // Neither reply may touch the account: the class is still the one from signIn.
    EXPECT_EQ(UserInfo::shared().userclass, 1);
}

TEST_F(ShopPaymentScreens, LeavingStopsThePollAndANewPaymentStartsIt) {
    signIn();
    backend().answer(kStatusEndpoint, QStringLiteral(R"({"ret":true,"result":0})"));
    PayViewController* pay = openPayment(QStringLiteral("QR-E"));
    click(pay, "btnBack");
    // The timer was slowed to an hour, so it has not simply run out; being inactive means that
    // leaving the screen stopped it.
    EXPECT_FALSE(pollTimer(pay)->isActive());
    EXPECT_EQ(panel().currentScreen(), panel().shopView());

    // openPayment expects an interval of 1000 ms again although the call before stretched it to an
    // hour, so each show has to set the interval anew and start the timer.
    pay = openPayment(QStringLiteral("QR-F"));
    EXPECT_EQ(pay, panel().payView());
    panel().showAccount();
    EXPECT_FALSE(pollTimer(pay)->isActive());

    pay = openPayment(QStringLiteral("QR-G"));
    tick(pay);
    // The poll must carry the number of the payment opened last, not QR-E or QR-F from the same
    // screen.
    EXPECT_EQ(backend().queriesTo(kStatusEndpoint).last(),
              (testsupport::PanelBackend::Query{{QStringLiteral("tradeno"), QStringLiteral("QR-G")}}));
}

TEST_F(ShopPaymentScreens, AStaleTradeNumbersPaidReplyIsIgnored) {
    signIn();
    FakeBackend& fake = backend().fake();
    // The paid reply for the old order is held back for 30 seconds and is used once, by the first
    // status request. Later requests get the unpaid answer set below.
    fake.scriptOnce(kStatusEndpoint.toStdString(),
                    FakeBackend::Script::delayed(
                        30s, {{"ret", true}, {"result", 1}, {"class", 3}, {"class_expire", "2027-12-16 23:59:59"}}));
    backend().answer(kStatusEndpoint, QStringLiteral(R"({"ret":true,"result":0})"));
    PayViewController* pay = openPayment(QStringLiteral("QR-OLD"));
    // tick() would not do here: it waits for the reply, and its ten seconds end before the
    // 30-second delay does.
    QMetaObject::invokeMethod(pay, "stateTimeEvent");
    // The request has to reach the backend before the screen is left, so that the delayed paid
    // reply belongs to QR-OLD.
    ASSERT_TRUE(waitUntil([&] { return backend().count(kStatusEndpoint) == 1; }, 10s));
    click(pay, "btnBack");

    pay = openPayment(QStringLiteral("QR-NEW"));
    // Releasing the held reply once QR-NEW is open makes the old result arrive at the worst moment
    // without waiting out the delay.
    backend().release();
    ASSERT_TRUE(settled());
    // The new order must look untouched: still polling, its code visible and no confirm button.
    EXPECT_TRUE(pollTimer(pay)->isActive());
    EXPECT_TRUE(control(pay, "btnPayOK")->isHidden());
    EXPECT_FALSE(control(pay, "imgQrcodeBG")->isHidden());
    // The stored account is checked as well, since a late reply could be saved without showing on
    // the screen.
    UserInfo::load();
    EXPECT_EQ(UserInfo::shared().userclass, 1);
}

}  // namespace
