/*
 * Takes the reward screen and the notice screen through one sequence: show, leave while the reply
 * is held, release it, show again. The fixture empties the two shared lists first, and each case
 * makes its own backend. The test observes the list's notification itself, which tells it that the
 * reply was handled while the screen stayed undrawn.
 */
#include "support/PanelBackend.h"
#include "support/PanelFixture.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/panel/InviteAwardViewController.h"
#include "Quorrin/panel/LoadingViewController.h"
#include "Quorrin/panel/NewsInfoViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "platform/NotificationHub.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QTableWidget>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::coveredByWaiting;
using testsupport::waitUntil;

namespace {

class StoredListScreens : public testsupport::PanelFixture {
protected:
    // The two lists are shared objects that outlive a test, so they are replaced by empty ones; a
    // list from before would be drawn at the first show.
    void SetUp() override {
        PanelFixture::SetUp();
        GiftInfo::shared() = GiftInfo{};
        NewsInfo::shared() = NewsInfo{};
    }
    // The observer goes first, because its callback refers to a local of the test that is gone if
    // an ASSERT ended it early. The backend goes last, after the panel that talks to it.
    void TearDown() override {
        NotificationHub::shared().removeObserver(this);
        PanelFixture::TearDown();
        backend_.reset();
    }
    testsupport::PanelBackend& backend() { return *backend_; }

    // Null until a test creates one, so backend() may be called only after that.
    std::unique_ptr<testsupport::PanelBackend> backend_;
};

// The rewards and the notices: each screen observes its list's refresh only while shown. A
// list that arrives after the user left is stored, but the screen is drawn from it only at
// its next show.
TEST_F(StoredListScreens, AListArrivingAfterTheScreenWasLeftIsDrawnOnlyAtTheNextShow) {
    // Both lists have two entries, so one row count serves both cases. A reward with gift 0 counts
    // as a row too.
    const struct {
        const char* name;
        std::string endpoint;
        json list;
        QString notification;
        std::function<void()> show;
        std::function<void()> leave;
        std::function<QWidget*()> screen;
    } cases[] = {
        {"rewards", "//user/invite_log",
         json::array({{{"gift", 5}, {"datetime", "2026-01-02"}}, {{"gift", 0}, {"datetime", "昨天 10:00"}}}),
         kReflushGiftListNotification, [&] { panel().showAward(); }, [&] { panel().showAccount(); },
         [&] { return panel().awardView(); }},
        {"notices", "//noticelist",
         json::array({{{"id", 1}, {"title", "维护通知"}, {"content", "c"}, {"datetime", "2026-12-16"}},
                      {{"id", 2}, {"title", "新线路"}, {"content", "d"}, {"datetime", "2026-12-17"}}}),
         kReflushNewsNoticeListNotification, [&] { panel().showNews(); }, [&] { panel().showMain(); },
         [&] { return panel().newsinfoView(); }},
    };
    panel().show();
    if (panel().loadingView()) panel().loadingView()->signInTimer()->stop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int announced = 0;
        NotificationHub::shared().addObserver(this, c.notification, [&announced](const QString&) { ++announced; });
        // A backend of its own, which holds the list back until the screen has been left.
        backend_ = std::make_unique<testsupport::PanelBackend>();
        // The 30 s delay exceeds the 10 s wait below, so the list cannot arrive before the screen
        // is left; release() sends it early. The script covers one request only.
        backend().fake().scriptOnce(c.endpoint, testsupport::FakeBackend::Script::delayed(30s, c.list));

        c.show();
        QWidget* screen = c.screen();
        auto* table = screen->findChild<QTableWidget*>(QStringLiteral("tbView"));
        auto* tips = screen->findChild<QLabel*>(QStringLiteral("lbTips"));
        ASSERT_NE(table, nullptr);
        ASSERT_NE(tips, nullptr);
        EXPECT_TRUE(coveredByWaiting(screen));
        // The request must be under way before leaving, or there would be no late reply to test.
        ASSERT_TRUE(waitUntil([&] { return backend().count(QString::fromStdString(c.endpoint)) == 1; }, 10s));
        c.leave();
        EXPECT_FALSE(coveredByWaiting(screen));

        backend().release();
        ASSERT_TRUE(waitUntil([&] { return announced == 1; }, 10s));
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_TRUE(table->isHidden());
        EXPECT_TRUE(tips->isHidden());

        // Back on the screen, the stored list shows at once.
        backend().answer(QString::fromStdString(c.endpoint), QString::fromStdString(c.list.dump()));
        c.show();
        EXPECT_FALSE(coveredByWaiting(screen));
        EXPECT_FALSE(table->isHidden());
        // No wait comes before these checks, so the rows come from the stored list and not from
        // the new reply.
        EXPECT_EQ(table->rowCount(), 2);
        // Lets the second request finish before the next case replaces the backend.
        ASSERT_TRUE(waitUntil([] { return BackendRequest::pendingCount() == 0; }, 10s));
        NotificationHub::shared().removeObserver(this);
    }
}

}  // namespace
