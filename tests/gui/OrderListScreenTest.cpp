/*
 * Drives the order list screen through the real panel window against a scripted fake backend and
 * checks what the user ends up seeing. Each screen test decides how the orders endpoint behaves,
 * and optionally fills the stored order list, before it opens the screen, because opening it sends
 * the request. It then waits for pending requests to drain and inspects the overlay, table, tip
 * label and messages. The stored list, the user info and the transfer timeout are process-wide
 * state, so the order of setup steps matters. One further test exercises the row actions without
 * opening a window.
 */
#include "support/PanelBackend.h"
#include "support/PanelFixture.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/MessageBoxViewController.h"
#include "Quorrin/panel/OrderViewController.h"
#include "Quorrin/panel/PanelGeometry.h"
#include "Quorrin/panel/PanelStyle.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "platform/NotificationHub.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;
using panel::bottomLeftFrame;
using testsupport::coveredByWaiting;
using testsupport::visibleMessages;
using testsupport::waitUntil;

namespace {

// Used both to script the endpoint's reply and to look up the recorded requests, so the two must
// stay the same string, leading double slash included.
const QString kOrdersEndpoint = QStringLiteral("//user/queryorder");

// Two orders of the fake backend's account: a paid one and an unpaid one.
const QString kTwoOrders = QStringLiteral(
    R"([{"code":"CNY","price":"30","month":12,"status":true,"tradeno":"QR202612010001","datetime":"2026-12-01 10:15:00","num":2},)"
    R"({"code":"USD","price":"4.99","month":1,"status":0,"tradeno":"QR202611150002","datetime":"2026-11-15 20:40:12","num":1}])");

// Fixture that pairs the panel window with a fake backend and a known signed-in user, and reaches
// the screen's child widgets by object name.
class OrderListScreen : public testsupport::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // Created before any test opens the window, so that replies can be scripted before the
        // first request goes out.
        backend_ = std::make_unique<testsupport::PanelBackend>();
        // These two values come back as the query parameters of the orders request, which the
        // first test compares exactly.
        UserInfo::shared().logintype = 2;
        UserInfo::shared().uuid = QString::fromLatin1(testsupport::FakeBackend::kUuid);
    }
    void TearDown() override {
        // The base fixture is torn down while the backend still exists; a request may still be
        // unanswered at this point, as in the stored-list test.
        PanelFixture::TearDown();
        backend_.reset();
    }
    testsupport::PanelBackend& backend() { return *backend_; }

    // Opens the order screen and returns it without waiting for the reply, so a test can look at
    // the state in between. Call settled() afterwards to see the result of the fetch.
    OrderViewController* showOrders() {
        PannelWindowController& window = panel();
        if (!window.isVisible()) {
            window.show();
            // Stopped so that the loading view's sign-in timer can't fire during the test and
            // interfere with the screen under test. A later call finds the window visible and
            // skips this.
            if (window.loadingView()) window.loadingView()->signInTimer()->stop();
        }
        window.showOrders();
        return window.orderView();
    }
    // Waits up to 10 s for all pending backend requests to finish, whether by reply or by timeout.
    // Wrap it in ASSERT_TRUE, since the checks after it mean nothing while a request is still
    // running.
    static bool settled() {
        return waitUntil([] { return BackendRequest::pendingCount() == 0; }, 10s);
    }

    static QListWidget* table(OrderViewController* screen) {
        return screen->findChild<QListWidget*>(QStringLiteral("tbView"));
    }
    static QLabel* tips(OrderViewController* screen) { return screen->findChild<QLabel*>(QStringLiteral("lbTips")); }
    // The cast gives null when the row's widget is of another type, so check the result where that
    // would be a useful failure.
    static OrderListItemViewController* row(OrderViewController* screen, int index) {
        QListWidget* list = table(screen);
        return qobject_cast<OrderListItemViewController*>(list->itemWidget(list->item(index)));
    }

    // Stores the two orders of kTwoOrders, as a fetch would have.
    static void storeOrders() {
        PayOrder::shared().items = {
            payItem{true, QStringLiteral("30"), 12, QStringLiteral("CNY"), QStringLiteral("QR202612010001"),
                    QStringLiteral("2026-12-01 10:15:00"), 2},
            payItem{false, QStringLiteral("4.99"), 1, QStringLiteral("USD"), QStringLiteral("QR202611150002"),
                    QStringLiteral("2026-11-15 20:40:12"), 1},
        };
        // Saving as well as setting the items lets a later PayOrder::load() bring the same two
        // orders back.
        PayOrder::save();
    }

private:
    std::unique_ptr<testsupport::PanelBackend> backend_;
};

TEST_F(OrderListScreen, EmptyStoredListWaitsThenShowsTheFetchedRows) {
    // The 30 s delay outlasts the 10 s waits, so the reply can't arrive by itself while the
    // waiting state is being checked; release() below lets it through.
    backend().fake().script(kOrdersEndpoint.toStdString(), testsupport::FakeBackend::Script::delayed(
                                                               30s, nlohmann::json::parse(kTwoOrders.toStdString())));
    OrderViewController* screen = showOrders();
    EXPECT_TRUE(coveredByWaiting(screen));
    EXPECT_TRUE(table(screen)->isHidden());
    EXPECT_TRUE(tips(screen)->isHidden());

    // The request must have reached the backend before first() is called, because the list of
    // queries is empty until then.
    ASSERT_TRUE(waitUntil([&] { return backend().count(kOrdersEndpoint) == 1; }, 10s));
    const auto query = backend().queriesTo(kOrdersEndpoint).first();
    EXPECT_EQ(query, (testsupport::PanelBackend::Query{
                         {QStringLiteral("logintype"), QStringLiteral("2")},
                         {QStringLiteral("uuid"), QString::fromLatin1(testsupport::FakeBackend::kUuid)}}));
    backend().release();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(coveredByWaiting(screen));
    EXPECT_TRUE(tips(screen)->isHidden());
    ASSERT_FALSE(table(screen)->isHidden());
    ASSERT_EQ(table(screen)->count(), 2);

    // Expected texts in reply order. The first order has num 2 and month 12, giving "2台12个月VIP会员",
    // and its code and price join to "CNY 30". The reply gives status as true in one order and as
    // 0 in the other, so both forms must be understood.
    const struct {
        const char* orderNum;
        const char* state;
        const char* content;
        const char* price;
        const char* date;
    } expected[] = {
        {"订单:QR202612010001", "支付成功", "2台12个月VIP会员", "CNY 30", "2026-12-01 10:15:00"},
        {"订单:QR202611150002", "未支付", "1台1个月VIP会员", "USD 4.99", "2026-11-15 20:40:12"},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        OrderListItemViewController* item = row(screen, i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->size(), QSize(360, 110));
        EXPECT_EQ(table(screen)->item(i)->sizeHint().height(), 110);
        ASSERT_NE(item->mainView(), nullptr);
        EXPECT_EQ(item->mainView()->geometry(), QRect(0, 0, 360, 110));
        EXPECT_EQ(item->lbOrderNum->text(), QString::fromUtf8(expected[i].orderNum));
        EXPECT_EQ(item->lbState->text(), QString::fromUtf8(expected[i].state));
        EXPECT_EQ(item->lbContent->text(), QString::fromUtf8(expected[i].content));
        EXPECT_EQ(item->lbPrice->text(), QString::fromUtf8(expected[i].price));
        EXPECT_EQ(item->lbDataTime->text(), QString::fromUtf8(expected[i].date));

        // Frames are measured from the row's bottom-left corner with y growing upwards, so
        // topLeft() holds the lower left corner. A label 16 high, 20 below the top edge of the
        // 110-high row, therefore has y = 110 - 16 - 20 = 74.
        const QRectF num = bottomLeftFrame(item->lbOrderNum);
        EXPECT_EQ(num.topLeft(), QPointF(20, 110 - num.height() - 20));
        const QRectF state = bottomLeftFrame(item->lbState);
        EXPECT_EQ(state.topLeft(), QPointF(360 - 20 - state.width(), 110 - state.height() - 20));
        const QRectF content = bottomLeftFrame(item->lbContent);
        EXPECT_EQ(content.x(), 20);
        // Half a pixel of tolerance because widgets sit on whole pixels: a label 17 high would
        // centre at 46.5.
        EXPECT_NEAR(content.y(), (110 - content.height()) / 2, 0.5);
        const QRectF price = bottomLeftFrame(item->lbPrice);
        EXPECT_EQ(price.x(), 360 - 20 - price.width());
        EXPECT_NEAR(price.y(), (110 - price.height()) / 2, 0.5);
        const QRectF date = bottomLeftFrame(item->lbDataTime);
        EXPECT_EQ(date.topLeft(), QPointF(360 - date.width() - 20, 20));
        for (QLabel* label : {item->lbOrderNum.data(), item->lbState.data(), item->lbContent.data(),
                              item->lbPrice.data(), item->lbDataTime.data()}) {
            EXPECT_EQ(panel::textColor(label), QColor(Qt::white)) << label->objectName().toStdString();
        }
    }
    testsupport::PanelFixture::saveScreenshot(screen, QStringLiteral("order-screen"));

    // A row asked for beyond the stored list is an empty row, not a failure.
    std::unique_ptr<OrderListItemViewController> beyond(screen->makeOrderRow(2));
    EXPECT_TRUE(beyond->lbOrderNum->text().isEmpty());
}

TEST_F(OrderListScreen, AStoredListShowsAtOnceWithoutWaiting) {
    storeOrders();
    // With no reply coming, the two rows can only be from the stored list. The test deliberately
    // doesn't wait for the request to settle.
    backend().neverAnswer(kOrdersEndpoint);
    OrderViewController* screen = showOrders();
    EXPECT_FALSE(coveredByWaiting(screen));
    EXPECT_FALSE(table(screen)->isHidden());
    EXPECT_EQ(table(screen)->count(), 2);
    EXPECT_EQ(row(screen, 1)->lbState->text(), QStringLiteral("未支付"));
}

TEST_F(OrderListScreen, AnEmptyListShowsTheTip) {
    // An empty array is a successful reply, so the screen must show the tip and no error message.
    backend().answer(kOrdersEndpoint, QStringLiteral("[]"));
    OrderViewController* screen = showOrders();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(coveredByWaiting(screen));
    EXPECT_FALSE(tips(screen)->isHidden());
    EXPECT_TRUE(table(screen)->isHidden());
    EXPECT_TRUE(visibleMessages(screen).isEmpty());
    const QRectF tip = bottomLeftFrame(tips(screen));
    // Centred in a 400 by 640 screen: a tip 100 wide would start at x = 150.
    EXPECT_EQ(tip.topLeft(), QPointF((400 - tip.width()) / 2, (640 - tip.height()) / 2));
    EXPECT_EQ(panel::textColor(tips(screen)), QColor(Qt::white));
}

TEST_F(OrderListScreen, NoReplyLeavesNoOverlayAndSaysSo) {
    backend().neverAnswer(kOrdersEndpoint);
    // Both cases share one window, so each pass has to leave the order screen and clear its
    // message before the next begins.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored orders" : "nothing stored");
        if (stored) storeOrders();
        // Short only for the orders request, which gets no answer; the shop list asked for
        // below must be answered and keeps the default.
        BackendRequest::setTransferTimeout(400ms);
        OrderViewController* screen = showOrders();
        ASSERT_TRUE(settled());
        BackendRequest::setTransferTimeout(BackendRequest::kDefaultTransferTimeout);
        EXPECT_FALSE(coveredByWaiting(screen));
        EXPECT_EQ(visibleMessages(screen), QStringList{QStringLiteral("网络错误，请重试")});
        // Tip and table exclude each other: with nothing stored the tip shows and the table is
        // hidden, with stored orders the reverse.
        EXPECT_EQ(tips(screen)->isHidden(), stored);
        EXPECT_EQ(table(screen)->isHidden(), !stored);
        if (stored) {
            EXPECT_EQ(table(screen)->count(), 2);
        }
        // Dismissed so that the second pass finds just its own message in the exact comparison
        // above.
        if (MessageBoxViewController* box = screen->messageboxViewController()) box->onOkClick();
        backend().release();
        // Leaves the order screen so that the next pass opens it afresh. The shop's own request
        // has to finish before the timeout is shortened again.
        panel().showShop();
        ASSERT_TRUE(settled());
    }
}

TEST_F(OrderListScreen, RowActionsChangeNothing) {
    // Called with a null parent, so no QObject parent deletes the actions and the test does so
    // itself at the end.
    const QList<QAction*> trailing = OrderViewController::rowActions(OrderViewController::Edge::Trailing, nullptr);
    ASSERT_EQ(trailing.size(), 1);
    EXPECT_EQ(trailing.first()->text(), QStringLiteral("Delete"));
    const QList<QAction*> leading = OrderViewController::rowActions(OrderViewController::Edge::Leading, nullptr);
    ASSERT_EQ(leading.size(), 1);
    EXPECT_EQ(leading.first()->text(), QStringLiteral("Print"));
    testsupport::LogCapture log;
    storeOrders();
    trailing.first()->trigger();
    leading.first()->trigger();
    // Both actions were triggered, yet a single line is expected: an extra one from either would
    // fail the comparison.
    EXPECT_EQ(log.printLines(), QStringList{QStringLiteral("Now printing...")});
    // Reads the saved list back, so the count below checks that the stored copy still has both
    // orders.
    PayOrder::load();
    EXPECT_EQ(PayOrder::shared().items.size(), 2u);
    qDeleteAll(trailing);
    qDeleteAll(leading);
}

TEST_F(OrderListScreen, BackLeadsToTheShopAndStopsListening) {
    backend().answer(kOrdersEndpoint, QStringLiteral("[]"));
    OrderViewController* screen = showOrders();
    // The empty reply must be handled before leaving, since it is what hides the table that the
    // last check relies on.
    ASSERT_TRUE(settled());
    QTest::mouseClick(screen->findChild<QWidget*>(QStringLiteral("btnBack")), Qt::LeftButton);
    EXPECT_EQ(panel().currentScreen(), panel().shopView());
    ASSERT_TRUE(settled());
    // A list announced while the screen is away does not redraw it.
    storeOrders();
    // Two orders are stored by now, so a screen that still listened would fill and show its table.
    // The hidden table shows that it ignored the notification.
    NotificationHub::shared().post(QStringLiteral("kReflushOrderListNotification"));
    EXPECT_TRUE(table(screen)->isHidden());
}

}  // namespace
