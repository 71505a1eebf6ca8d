/*
 * Checks what a fetch does to the client's orders, rewards, notices, plans, configuration and
 * version data. A test usually fills a shared model and saves it, scripts the fake backend's
 * reply, fetches, and runs the event loop until the notification arrives or no request is left. It
 * then compares the model in memory, the stored text, the posted notifications or the request's
 * parameters. Memory and storage are separate: several tests reset the shared model after a save,
 * so that a value can only return from storage.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/backend/VersionInfo.h"

#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

using nlohmann::json;
using testsupport::FakeBackend;

namespace {

class CatalogueListsTest : public BackendTest {
protected:
    static QString stored(const char* key) {
        return UserDefaults::standard().string(QString::fromLatin1(key)).value_or(QString());
    }
};

// The status is passed as JSON so a test can send true, 1 or 2 and keep the type on the wire.
json order(const json& status, const char* tradeno) {
    return {{"code", "CNY"}, {"price", "15.00"}, {"month", 1}, {"status", status}, {"tradeno", tradeno},
            {"datetime", "2026-12-01 08:00"}, {"num", 2}};
}

json notice(qint64 id) {
    return {{"id", id}, {"title", "T" + std::to_string(id)}, {"content", "C"}, {"datetime", "2026-12-0" + std::to_string(id % 9)}};
}

TEST_F(CatalogueListsTest, OrdersReadTheirStatusAsATruthValue) {
    UserInfo::shared().uuid = QString::fromLatin1(FakeBackend::kUuid);
    UserInfo::shared().logintype = 2;
    // Three blank orders are held and four come back, so a fetch that appended would leave seven.
    PayOrder::shared().items = {{}, {}, {}};
    PayOrder::save();
    backend->script("//user/queryorder", FakeBackend::Script::json(json::array(
                                             {order(true, "A"), order(false, "B"), order(1, "C"), order(0, "D")})));
    PayOrder::fetchOrders();
    ASSERT_TRUE(waitFor([&] { return postedCount(kReflushOrderListNotification) == 1; }));
    std::vector<bool> statuses;
    for (const payItem& item : PayOrder::shared().items) statuses.push_back(item.status);
    EXPECT_EQ(statuses, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(PayOrder::shared().items[2].tradeno, QStringLiteral("C"));
    const json storedOrders = json::parse(stored("payOrder").toStdString());
    // Order C arrived as the number 1. The JSON library does not hold 1 equal to true, so this
    // passes only if a boolean was stored.
    EXPECT_EQ(storedOrders["items"][2]["status"], true);
    EXPECT_EQ(storedOrders["items"][3]["status"], false);
    const FakeBackend::Request request = *backend->first("//user/queryorder");
    EXPECT_EQ(request.names(), (QStringList{"logintype", "uuid"}));
    EXPECT_EQ(request.param("logintype"), QStringLiteral("2"));

    // A status of 2 is no truth value: the reply is dropped whole.
    clearPosted();
    backend->scriptOnce("//user/queryorder", FakeBackend::Script::json(json::array({order(2, "E")})));
    PayOrder::fetchOrders();
    ASSERT_TRUE(settle());
    // Four is the count from the first reply: the single bad order neither replaced the list nor
    // joined it.
    EXPECT_EQ(PayOrder::shared().items.size(), 4u);
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(logLines().contains(QStringLiteral("error: bad reply //user/queryorder")));
}

TEST_F(CatalogueListsTest, RewardsHoldTheirGiftAsDays) {
    backend->script("//user/invite_log",
                    FakeBackend::Script::json(json::array({{{"gift", 7}, {"datetime", "2026-12-02 18:30"}}})));
    GiftInfo::fetchInviteLog();
    ASSERT_TRUE(waitFor([&] { return postedCount(kReflushGiftListNotification) == 1; }));
    ASSERT_EQ(GiftInfo::shared().items.size(), 1u);
    EXPECT_EQ(GiftInfo::shared().items[0].day, 7);
    // Comparing the raw text pins the stored names and their order: the reply's gift is written as
    // day.
    EXPECT_EQ(stored("giftInfo"), QStringLiteral(R"({"items":[{"datetime":"2026-12-02 18:30","day":7}]})"));
}

TEST_F(CatalogueListsTest, NoticesCarryTheirReadFlagByIdAcrossRefreshes) {
    struct Held {
        qint64 id;
        bool readed;
    };
    struct Case {
        const char* what;
        std::vector<Held> held;
        std::vector<qint64> reply;
        std::vector<Held> expected;
    };
    // Whether an unknown id starts as read depends on the held list. With nothing held, 5 and 6
    // come in read; with 8 held, 9 comes in unread. In the second case 1 is dropped, 2 keeps true
    // and 3 starts false.
    const std::vector<Case> cases = {
        {"nothing held: every notice read", {}, {5, 6}, {{5, true}, {6, true}}},
        {"held ids keep their flag, new ids are unread, gone ids are forgotten",
         {{1, false}, {2, true}}, {2, 3}, {{2, true}, {3, false}}},
        {"a held id twice: the first one's flag", {{4, false}, {4, true}}, {4}, {{4, false}}},
        {"an unread notice stays unread", {{8, false}}, {8, 9}, {{8, false}, {9, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewsInfo::shared() = NewsInfo{};
        // The selected index is saved with the list and must still be 3 after the refresh,
        // although the reply does not carry it.
        NewsInfo::shared().selectIdx = 3;
        for (const Held& h : c.held) NewsInfo::shared().items.push_back({QStringLiteral("old"), {}, {}, h.readed, h.id});
        NewsInfo::save();
        json reply = json::array();
        for (const qint64 id : c.reply) reply.push_back(notice(id));
        backend->scriptOnce("//noticelist", FakeBackend::Script::json(reply));
        // Clears the previous case's notification, or the wait for a count of 1 would end before
        // this reply arrived.
        clearPosted();
        NewsInfo::fetchNotices();
        ASSERT_TRUE(waitFor([&] { return postedCount(kReflushNewsNoticeListNotification) == 1; }));
        // Read back from storage, as the notice screens do.
        NewsInfo::shared() = NewsInfo{};
        NewsInfo::load();
        ASSERT_EQ(NewsInfo::shared().items.size(), c.expected.size());
        // Walking by index also checks that the notices keep the reply's order. A title such as T2
        // shows that the text came from the reply, while the flag came from the held notice.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(NewsInfo::shared().items[i].id, c.expected[i].id);
            EXPECT_EQ(NewsInfo::shared().items[i].readed, c.expected[i].readed) << "notice " << c.expected[i].id;
            EXPECT_EQ(NewsInfo::shared().items[i].title, QStringLiteral("T%1").arg(c.expected[i].id));
        }
        EXPECT_EQ(NewsInfo::shared().selectIdx, 3);
    }
}

TEST_F(CatalogueListsTest, ListsAreStoredBeforeTheirNotification) {
    struct Case {
        QString notification;
        std::function<void()> fetch;
        // Empties the model before loading, so the count comes from storage alone.
        std::function<std::size_t()> loadedCount;
    };
    const std::vector<Case> cases = {
        {kReflushOrderListNotification, &PayOrder::fetchOrders,
         [] { PayOrder::shared() = PayOrder{}; PayOrder::load(); return PayOrder::shared().items.size(); }},
        {kReflushGiftListNotification, &GiftInfo::fetchInviteLog,
         [] { GiftInfo::shared() = GiftInfo{}; GiftInfo::load(); return GiftInfo::shared().items.size(); }},
        {kReflushNewsNoticeListNotification, &NewsInfo::fetchNotices,
         [] { NewsInfo::shared() = NewsInfo{}; NewsInfo::load(); return NewsInfo::shared().items.size(); }},
        {kUpdateShopInfoNotification, &ShopInfo::fetchShopList,
         [] { ShopInfo::shared() = ShopInfo{}; ShopInfo::load(); return ShopInfo::shared().items.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notification.toStdString());
        // An observer that throws its copy away and loads inside the notification, as the
        // list screens do.
        std::optional<std::size_t> seen;
        int token = 0;
        // The address of token serves as the observer's identity. The callback holds references to
        // seen and c, so it must not outlive this pass of the loop.
        NotificationHub::shared().addObserver(&token, c.notification, [&](const QString&) { seen = c.loadedCount(); });
        c.fetch();
        ASSERT_TRUE(waitFor([&] { return seen.has_value(); }));
        // If the notification came before the save, the load inside it would find nothing and the
        // count would be 0. No reply is scripted, so the fake backend's default lists must hold at
        // least one entry.
        EXPECT_GT(*seen, 0u);
        NotificationHub::shared().removeObserver(&token);
    }
}

TEST_F(CatalogueListsTest, AFailedFetchPostsNothingAndLeavesTheStoredText) {
    PayOrder::shared().items = {{true, QStringLiteral("kept"), 1, {}, {}, {}, 1}};
    PayOrder::save();
    GiftInfo::shared().items = {{QStringLiteral("kept"), 1}};
    GiftInfo::save();
    NewsInfo::shared().items = {{QStringLiteral("kept"), {}, {}, true, 1}};
    NewsInfo::save();
    const QStringList before = {stored("payOrder"), stored("giftInfo"), stored("newsInfo")};
    for (const char* endpoint : {"//user/queryorder", "//user/invite_log", "//noticelist"})
        backend->script(endpoint, FakeBackend::Script::closed());
    PayOrder::fetchOrders();
    GiftInfo::fetchInviteLog();
    NewsInfo::fetchNotices();
    ASSERT_TRUE(settle());
    // One request for each list: a closed connection is not retried.
    EXPECT_EQ(backend->requests().size(), 3u);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ((QStringList{stored("payOrder"), stored("giftInfo"), stored("newsInfo")}), before);
}

TEST_F(CatalogueListsTest, PlansReplaceTheListWithoutALocalPrice) {
    // Six held plans against four in the reply: a leftover from the old list would show in the
    // count.
    ShopInfo::shared().items.assign(6, shopItem{1, 1, QStringLiteral("old"), 1, QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("CNY")});
    ShopInfo::save();
    json plans = json::array();
    for (int i = 1; i <= 4; ++i)
        plans.push_back({{"id", i}, {"month", 12}, {"price", std::to_string(i) + "0.00"}, {"code", "USD"}, {"connector", i},
                         {"uuid", "p" + std::to_string(i)}, {"localprice", "ignored"}});
    backend->script("//shoplist_bywin", FakeBackend::Script::json(plans));

    // The shop screen's refresh stores without telling anyone.
    ShopInfo::refreshShopList();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(posted().empty());
    ASSERT_EQ(ShopInfo::shared().items.size(), 4u);
    EXPECT_EQ(json::parse(stored("shopInfo").toStdString())["items"].size(), 4u);
    // The reply sends a localprice of its own, and it must not be taken over.
    for (const shopItem& plan : ShopInfo::shared().items) EXPECT_EQ(plan.localprice, QString());
    EXPECT_EQ(ShopInfo::shared().items[3].price, QStringLiteral("40.00"));
    EXPECT_EQ(ShopInfo::shared().items[3].code, QStringLiteral("USD"));
    EXPECT_TRUE(backend->first("//shoplist_bywin")->query.empty());

    // The chain's fetch posts once per reply, an empty list included.
    backend->script("//shoplist_bywin", FakeBackend::Script::json(json::array()));
    ShopInfo::fetchShopList();
    ASSERT_TRUE(settle());
    // Comparing the whole sequence also rules out a second post or an error beside it.
    EXPECT_EQ(posted(), std::vector<QString>{kUpdateShopInfoNotification});
    EXPECT_TRUE(ShopInfo::shared().items.empty());
    EXPECT_EQ(stored("shopInfo"), QStringLiteral(R"({"items":[]})"));

    // No usable reply: the fetch says so, the stored list stays.
    clearPosted();
    backend->script("//shoplist_bywin", FakeBackend::Script::text("oops"));
    ShopInfo::fetchShopList();
    ASSERT_TRUE(settle());
    EXPECT_EQ(posted(), std::vector<QString>{kErrorNotification_ShopInfo});
    EXPECT_EQ(stored("shopInfo"), QStringLiteral(R"({"items":[]})"));
}

TEST_F(CatalogueListsTest, ConfigurationKeepsItsAppStoreAccount) {
    ConInfo::shared().appstore_account = QStringLiteral("mine");
    ConInfo::save();
    // With memory back at its defaults, the account can only survive if the refresh takes it from
    // the stored text.
    ConInfo::shared() = ConInfo{};
    ConInfo::refreshConfig();
    ASSERT_TRUE(settle());
    EXPECT_EQ(ConInfo::shared().appstore_account, QStringLiteral("mine"));
    EXPECT_EQ(ConInfo::shared().mainurl, QStringLiteral("https://example.com/"));
    EXPECT_EQ(ConInfo::shared().contact_email, QStringLiteral("support@example.com"));
    EXPECT_TRUE(posted().empty());
    // A refresh ends with the configuration; it does not go on to fetch the shop list.
    EXPECT_EQ(backend->count("//shoplist_bywin"), 0);
    const FakeBackend::Request request = *backend->first("//config");
    EXPECT_EQ(request.names(), (QStringList{"build", "logintype", "type", "uuid", "version"}));
    EXPECT_EQ(request.param("type"), QStringLiteral("mac"));
    EXPECT_EQ(request.param("build"), QStringLiteral("1"));
    EXPECT_EQ(request.param("version"), QStringLiteral("1.0.0"));
}

TEST_F(CatalogueListsTest, TheFirstUpdateCheckSendsTheDefaultsAndLaterRequestsTheStoredBuild) {
    // This local hides the fixture's stored(), which is why the last check spells out
    // CatalogueListsTest::stored.
    VersionInfo stored;
    stored.version = QStringLiteral("3.1");
    stored.build = QStringLiteral("31");
    VersionInfo::shared() = stored;
    VersionInfo::save();
    VersionInfo::shared() = VersionInfo{};
    // The connection closes without a reply, so the check cannot change the version data that the
    // next request uses.
    backend->script("//updata", FakeBackend::Script::closed());

    // Memory holds the defaults while 3.1 and 31 lie in storage; this first check sends 1.0.1 and
    // 1, so the stored values play no part in it.
    VersionInfo::fetchVersion();
    ASSERT_TRUE(settle());
    const FakeBackend::Request check = *backend->first("//updata");
    EXPECT_EQ(check.param("type"), QStringLiteral("ios"));
    EXPECT_EQ(check.param("version"), QStringLiteral("1.0.1"));
    EXPECT_EQ(check.param("build"), QStringLiteral("1"));
    EXPECT_EQ(check.names(), (QStringList{"build", "logintype", "type", "uuid", "version"}));

    ConInfo::refreshConfig();
    ASSERT_TRUE(settle());
    EXPECT_EQ(backend->first("//config")->param("build"), QStringLiteral("31"));

    // A reply is stored and changes nothing else.
    backend->script("//updata", FakeBackend::Script::json(
                                    {{"force", true}, {"updata", true}, {"url", "u"}, {"version", "4"}, {"build", "40"}}));
    VersionInfo::refreshVersion();
    ASSERT_TRUE(settle());
    // The last request is read, since first() would give the earlier check. It went out with 31,
    // before its own reply changed the build to 40.
    EXPECT_EQ(backend->requests("//updata").back().param("build"), QStringLiteral("31"));
    EXPECT_TRUE(VersionInfo::shared().isForce);
    EXPECT_EQ(VersionInfo::shared().build, QStringLiteral("40"));
    // The stored names differ from the reply's: force, updata and url become isForce, isUpdata and
    // updataUrl.
    EXPECT_EQ(CatalogueListsTest::stored("versionInfo"),
              QStringLiteral(R"({"isForce":true,"isUpdata":true,"updataUrl":"u","version":"4","build":"40"})"));
    EXPECT_TRUE(posted().empty());
}

}  // namespace
