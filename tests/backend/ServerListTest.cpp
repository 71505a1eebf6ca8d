/*
 * Feeds server lists to ServerInfo, at first directly through update() and then over HTTP from the
 * FakeBackend. An accepted list replaces the items, rebuilds the areas from them, corrects the
 * index of the selected server held in UserInfo and is stored. A fetch then goes on to request
 * //config. A reply that cannot be used leaves the stored list alone and stops there, with an
 * error notification for a fetch and silence for a refresh.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"

#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

using nlohmann::json;
using testsupport::FakeBackend;

namespace {

// One server as the backend sends it. Name and address derive from the id: 8 gives S8 and
// 192.0.2.8. There is no index key, because update() numbers the servers by their position in the
// reply.
json srv(qint64 id, qint64 nodeclass, const char* area, const char* areaname, qint64 areaid, qint64 payload = 1,
         qint64 delay = 0) {
    return {{"id", id},
            {"alterid", 8},
            {"nodeclass", nodeclass},
            {"payload", payload},
            {"name", "S" + std::to_string(id)},
            {"method", "m"},
            {"areaid", areaid},
            {"area", area},
            {"areaname", areaname},
            {"ip", "192.0.2." + std::to_string(id)},
            {"info", "i"},
            {"delay", delay}};
}

// Builds a list from node classes alone, so that position n in the argument is the server at index
// n. Ids start at 1 and therefore never equal the index: classes({1, 0, 0}) has ids 1 to 3 at
// indexes 0 to 2.
json classes(std::initializer_list<qint64> nodeclasses) {
    json list = json::array();
    qint64 id = 1;
    for (const qint64 c : nodeclasses) list.push_back(srv(id++, c, "A", "Area", 1));
    return list;
}

class ServerListTest : public BackendTest {
protected:
    // Tells whether the account was written at all; a test removes the key first and then sees if
    // an update saved a new choice.
    static bool userStored() { return UserDefaults::standard().contains(QStringLiteral("userInfo")); }
    static QString storedServers() {
        return UserDefaults::standard().string(QStringLiteral("serverInfo")).value_or(QString());
    }
};

// Areas are keyed by name; code and id come from the first server with that name. An area counts
// its servers and adds up their node classes and payloads.
TEST_F(ServerListTest, AreasAreGroupedByNameAndSortedById) {
    // Harbour (id 2) twice around a Jetty (id 1).
    ASSERT_TRUE(ServerInfo::update(json::array(
        {srv(1, 1, "H", "Harbour", 2, 3), srv(2, 0, "J", "Jetty", 1, 4), srv(3, 2, "H", "Harbour", 2, 5)})));
    const std::vector<areaItem>& areas = ServerInfo::shared().areas;
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0], (areaItem{1, QStringLiteral("Jetty"), QStringLiteral("J"), 1, 0, 4}));
    // Two Harbour servers: node classes 1 + 2 give 3 and payloads 3 + 5 give 8. The area comes
    // second because its id 2 is greater than 1, although its server led the reply.
    EXPECT_EQ(areas[1], (areaItem{2, QStringLiteral("Harbour"), QStringLiteral("H"), 2, 3, 8}));

    // One name with different codes and ids: one area, code and id of the first server.
    ASSERT_TRUE(ServerInfo::update(json::array({srv(1, 0, "X1", "Same", 7), srv(2, 0, "X2", "Same", 3)})));
    ASSERT_EQ(ServerInfo::shared().areas.size(), 1u);
    // The payload of 2 is the default of 1 from each of the two servers.
    EXPECT_EQ(ServerInfo::shared().areas[0], (areaItem{7, QStringLiteral("Same"), QStringLiteral("X1"), 2, 0, 2}));

    // One code under two names: two areas.
    ASSERT_TRUE(ServerInfo::update(json::array({srv(1, 0, "C", "North", 1), srv(2, 0, "C", "South", 2)})));
    ASSERT_EQ(ServerInfo::shared().areas.size(), 2u);
    EXPECT_EQ(ServerInfo::shared().areas[0].name, QStringLiteral("North"));
    EXPECT_EQ(ServerInfo::shared().areas[1].name, QStringLiteral("South"));
}

// Starts from five servers with a delay of 35 and updates with three others, so leftovers of the
// old list would show in the size, the ids or the delays.
TEST_F(ServerListTest, ItemsBecomeExactlyTheReplyWithTheReplysDelays) {
    ServerInfo::shared().items.clear();
    for (qint64 i = 0; i < 5; ++i) {
        serverItem s;
        s.index = i;
        s.id = 100 + i;
        s.delay = 35;
        ServerInfo::shared().items.push_back(s);
    }
    ServerInfo::save();
    ASSERT_TRUE(ServerInfo::update(json::array(
        {srv(7, 0, "A", "Area", 1, 1, 0), srv(8, 0, "A", "Area", 1, 1, 12), srv(9, 0, "A", "Area", 1, 1, 0)})));
    const std::vector<serverItem>& items = ServerInfo::shared().items;
    ASSERT_EQ(items.size(), 3u);
    for (qint64 i = 0; i < 3; ++i) {
        EXPECT_EQ(items[static_cast<std::size_t>(i)].index, i);
        EXPECT_EQ(items[static_cast<std::size_t>(i)].id, 7 + i);
    }
    // The 0 of the reply stands; the 35 held at this index before is not carried over.
    EXPECT_EQ(items[0].delay, 0);
    EXPECT_EQ(items[1].delay, 12);
    EXPECT_EQ(items[1].ip, QStringLiteral("192.0.2.8"));
    EXPECT_EQ(items[1].alterid, 8);
    // Saved: the stored list holds the three servers too.
    ServerInfo::shared() = ServerInfo{};
    ServerInfo::load();
    EXPECT_EQ(ServerInfo::shared().items.size(), 3u);
}

// A server is reachable when its node class is not above the user's class. A choice that is out of
// range or not reachable moves to the first reachable server; if there is none, it stays as it
// was.
TEST_F(ServerListTest, SelectedServerIsKeptWithinTheListAndTheUsersClass) {
    struct Case {
        const char* what;
        qint64 selectindex;
        qint64 userclass;
        json reply;
        qint64 expected;
        // Whether the update also has to write the account; it does so only when the choice moved.
        bool saved;
    };
    // In the second case the user has class 1 and index 0 needs 2, so the choice moves to index 1,
    // whose class 1 is just allowed.
    const std::vector<Case> cases = {
        {"out of range moves to the first reachable", 4, 0, classes({1, 0, 0}), 1, true},
        {"above the class moves to the first reachable", 0, 1, classes({2, 1, 0}), 1, true},
        {"usable choice stays", 2, 0, classes({0, 0, 0}), 2, false},
        {"nothing reachable: stays even out of range", 7, 0, classes({1, 2, 1}), 7, false},
        {"empty list: stays", 3, 0, json::array(), 3, false},
        {"negative index: no server chosen", -1, 0, classes({1, 0}), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the update: only then does a stored account afterwards mean that this
        // update wrote it.
        UserDefaults::standard().remove(QStringLiteral("userInfo"));
        UserInfo::shared().selectindex = c.selectindex;
        UserInfo::shared().userclass = c.userclass;
        ASSERT_TRUE(ServerInfo::update(c.reply));
        EXPECT_EQ(UserInfo::shared().selectindex, c.expected);
        EXPECT_EQ(userStored(), c.saved);
        if (c.saved) {
            UserInfo::shared() = UserInfo{};
            UserInfo::load();
            EXPECT_EQ(UserInfo::shared().selectindex, c.expected);
        }
        // An index may stay outside the list, such as 7 with three servers, and then there is
        // simply no selected server. Callers have to expect the empty result.
        EXPECT_EQ(ServerInfo::selectedServer().has_value(),
                  c.expected >= 0 && c.expected < static_cast<qint64>(c.reply.size()));
    }
}

// A list is taken as a whole or not at all: one server with a missing key or a value of the wrong
// type spoils the entire reply.
TEST_F(ServerListTest, ARequestWithoutAUsableReplyChangesNothingAndEndsTheChain) {
    ServerInfo::shared().items = {serverItem{.name = QStringLiteral("kept")}};
    ServerInfo::save();
    const QString before = storedServers();

    struct Case {
        const char* what;
        FakeBackend::Script script;
        // True where the reply is valid JSON of the wrong shape. A broken connection, a time-out
        // or text that is no JSON ends in the same notification but without this log line.
        bool badReplyLogged;
        // Short only where no answer is to come; the others have the whole default time.
        std::chrono::milliseconds timeout = BackendRequest::kDefaultTransferTimeout;
    };
    const std::vector<Case> cases = {
        {"closed connection", FakeBackend::Script::closed(), false},
        {"not JSON", FakeBackend::Script::text("<html>502</html>"), false},
        {"time-out", FakeBackend::Script::delayed(std::chrono::seconds(5), json::array()), false,
         std::chrono::milliseconds(500)},
        {"an object instead of a list", FakeBackend::Script::json({{"ret", false}}), true},
        {"a server without delay", FakeBackend::Script::json(json::array({[] {
             // Begins with a complete server and drops one key, so nothing else can be the reason
             // for the refusal.
             json s = srv(1, 0, "A", "Area", 1);
             s.erase("delay");
             return s;
         }()})),
         true},
        {"an id as text", FakeBackend::Script::json(json::array({[] {
             json s = srv(1, 0, "A", "Area", 1);
             s["id"] = "1";
             return s;
         }()})),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend->clearRequests();
        clearPosted();
        backend->scriptOnce("//serverlist", c.script);
        // Has to be set before the request starts. With 500 ms the client gives up long before the
        // answer scripted for five seconds later.
        BackendRequest::setTransferTimeout(c.timeout);
        ServerInfo::fetchServerList();
        ASSERT_TRUE(settle());
        EXPECT_EQ(storedServers(), before);
        EXPECT_EQ(ServerInfo::shared().items.size(), 1u);
        // The configuration is the next step of the chain, so a count of 0 shows that the chain
        // ended here.
        EXPECT_EQ(backend->count("//config"), 0);
        EXPECT_EQ(posted(), std::vector<QString>{kErrorNotification_ServerInfo});
        EXPECT_EQ(logLines().contains(QStringLiteral("error: bad reply //serverlist")), c.badReplyLogged);
    }
    // Lets go of the late answer from the time-out case, for which nobody is waiting any more.
    backend->releaseDelays();

    // The quiet refresh says nothing about it.
    clearPosted();
    backend->scriptOnce("//serverlist", FakeBackend::Script::closed());
    ServerInfo::refreshServerList();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(backend->count("//config"), 0);
}

// An empty list is a valid answer, unlike a missing one: it replaces the held servers and areas
// and the chain continues.
TEST_F(ServerListTest, AnEmptyListIsStoredAndTheChainGoesOn) {
    UserInfo::shared().selectindex = 2;
    UserInfo::shared().uuid = QString::fromLatin1(FakeBackend::kUuid);
    UserInfo::shared().logintype = 1;
    backend->script("//serverlist", FakeBackend::Script::json(json::array()));
    // Closing the connection at the shop list ends the chain at a known place, after the
    // configuration this test counts.
    backend->script("//shoplist_bywin", FakeBackend::Script::closed());
    ServerInfo::fetchServerList();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(ServerInfo::shared().items.empty());
    EXPECT_TRUE(ServerInfo::shared().areas.empty());
    EXPECT_EQ(storedServers(), QStringLiteral(R"({"items":[],"areas":[]})"));
    EXPECT_EQ(UserInfo::shared().selectindex, 2);
    // The index 2 points at nothing now, but with no server to move to it is kept, and so the
    // account is not written.
    EXPECT_FALSE(userStored());
    EXPECT_EQ(backend->count("//config"), 1);
    const FakeBackend::Request request = *backend->first("//serverlist");
    EXPECT_EQ(request.param("logintype"), QStringLiteral("1"));
    EXPECT_EQ(request.param("uuid"), QString::fromLatin1(FakeBackend::kUuid));
    // The parentheses are needed because the preprocessor would take the comma inside the braces
    // as a separator of macro arguments.
    EXPECT_EQ(request.names(), (QStringList{"logintype", "uuid"}));
}

}  // namespace
