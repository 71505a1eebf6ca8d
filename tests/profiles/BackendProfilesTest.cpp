/*
 * Checks the V2rayServer calls that build a profile from the signed-in user (UserInfo), the
 * selected server (ServerInfo) and the address handed to them. The fixture fills both singletons
 * and stores one profile of the user's own; a test then runs a builder and compares the list, the
 * archives and the current name with that start. A true result must leave one profile of the
 * service, stored and current, while a false one must change nothing. Singletons and profile list
 * outlive a test body, so arrange() rebuilds them and can be called again for a table row.
 */
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/V2rayItem.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "platform/UserDefaults.h"

#include <vector>

namespace {

using nlohmann::json;
using testsupport::proxyOutbound;

// Expected twice in the vmess outbounds: as the user's id and, after a slash, as the WebSocket
// path.
const QString kUuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// Asks the settings again on each call, so a comparison sees what the last install wrote. An empty
// optional equals no name, so a missing setting fails the comparisons below.
std::optional<QString> currentName() {
    return UserDefaults::standard().string(keyText(SettingsKey::v2rayCurrentServerName));
}

class BackendProfilesTest : public testsupport::IsolatedTest {
protected:
    // The base set-up comes first because arrange() already writes profiles and settings.
    void SetUp() override {
        IsolatedTest::SetUp();
        arrange();
    }

    // A signed-in user with the second of two servers selected, and one profile of their own.
    void arrange() {
        // Starting from new objects undoes what an earlier table row changed, such as a cleared
        // uuid or an index of -1.
        UserInfo::shared() = UserInfo{};
        UserInfo::shared().uuid = kUuid;
        // The Shadowsocks builder writes this field out as the server entry's "email".
        UserInfo::shared().phone = QStringLiteral("user@example.com");
        // Counted from 0, so 1 selects the second server. Its alterid is 2 and the first one's is
        // 0, which lets the expected alterId 2 show that the right entry was used.
        UserInfo::shared().selectindex = 1;
        ServerInfo::shared() = ServerInfo{};
        ServerInfo::shared().items = {{.name = QStringLiteral("Tokyo 1"), .alterid = 0}, {.name = QStringLiteral("香港 02"), .alterid = 2}};

        // The user's own profile, which a failed connect must leave alone.
        V2rayServer::removeAllProfiles();
        // The list is empty at this point, so the new profile gets index 0, the one saved next.
        // Afterwards it has to be current and archived, because expectUntouched() tests for both.
        V2rayServer::addProfile(QStringLiteral("mine"), QStringLiteral("{}"), true, QStringLiteral("ss://x"),
                                QString());
        V2rayServer::saveProfileAt(0, true, QStringLiteral("{}"));
        // "mine" is just the remark. The name, under which the profile is stored, comes from the
        // store and has to be read back after each arrange().
        mine_ = V2rayServer::profiles().front()->name;
    }
    void TearDown() override {
        UserInfo::shared() = UserInfo{};
        ServerInfo::shared() = ServerInfo{};
        IsolatedTest::TearDown();
    }

    // The store after a false result: exactly what it held before.
    void expectUntouched() const {
        // An assertion that stops here, since front() on an empty list is undefined. It leaves
        // this helper but not the calling test.
        ASSERT_EQ(V2rayServer::profiles().size(), 1u);
        EXPECT_EQ(V2rayServer::profiles().front()->name, mine_);
        EXPECT_EQ(currentName(), mine_);
        // Reads the archive as well: a list entry alone would not show that the stored profile
        // survived.
        EXPECT_TRUE(V2rayItem::loadByName(mine_));
    }

    // The store after a true result: the user's profile as it was, then one valid current
    // profile named after the server; its proxy outbound is returned.
    json expectInstalled(const QString& remark) const {
        const V2rayServer::ProfileList& list = V2rayServer::profiles();
        EXPECT_EQ(list.size(), 2u);
        // ASSERT macros need a void function, so the size is expected first and then tested again
        // before front() and back() are used. The null json returned here fails the is_object()
        // assertion in the builder tests.
        if (list.size() != 2) return nullptr;
        EXPECT_EQ(list.front()->name, mine_);
        EXPECT_EQ(list.front()->remark, QStringLiteral("mine"));
        const V2rayItem& profile = *list.back();
        EXPECT_TRUE(profile.name.startsWith(QLatin1String("config.")));
        EXPECT_NE(profile.name, mine_);
        EXPECT_EQ(profile.remark, remark);
        EXPECT_TRUE(profile.isValid);
        // Qt treats null and empty strings as equal, so either passes for the link and the
        // subscription.
        EXPECT_EQ(profile.url, QString());
        EXPECT_EQ(profile.subscribe, QString());
        EXPECT_EQ(profile.speed, QStringLiteral("-1ms"));
        EXPECT_EQ(currentName(), profile.name);
        EXPECT_TRUE(V2rayItem::loadByName(mine_));
        // What was archived is what the list holds.
        const std::shared_ptr<V2rayItem> stored = V2rayItem::loadByName(profile.name);
        // The pointer is tested first, so a profile that was not archived fails the expectation
        // instead of being dereferenced.
        EXPECT_TRUE(stored && stored->json() == profile.json());
        return proxyOutbound(profile.json());
    }

    // Name given to the user's profile by the latest arrange(); both expect helpers compare
    // against it.
    QString mine_;
};

enum class Builder { Ws, Tcp, Shadowsocks };

// Lets a table row pick its builder as data. The fourth argument changes meaning with the builder:
// for vmess it is the TLS word, for Shadowsocks the cipher method. The password reaches
// Shadowsocks alone.
bool runBuilder(Builder builder, const QString& ip, qint64 port, const QString& security, const QString& passwd) {
    switch (builder) {
        case Builder::Ws:
            return V2rayServer::installBackendVmessWs(ip, port, security);
        case Builder::Tcp:
            return V2rayServer::installBackendVmessTcp(ip, port, security);
        case Builder::Shadowsocks:
            return V2rayServer::installBackendShadowsocks(ip, port, security, passwd);
    }
    // Reached just for a value outside the enum; it would read as a failed connect.
    return false;
}

// Runs both vmess builders and follows the security text into the stream settings. For tcp the
// word is compared by case: "tls" turns TLS on, while "TLS" ends up as "none".
TEST_F(BackendProfilesTest, VmessBuilders) {
    struct Case {
        const char* name;
        Builder builder;
        const char* security;
        const char* network;
        const char* streamSecurity;
    };
    const std::vector<Case> cases = {
        {"ws over tls", Builder::Ws, "tls", "ws", "tls"},
        {"ws without tls", Builder::Ws, "none", "ws", "none"},
        {"tcp over tls", Builder::Tcp, "tls", "tcp", "tls"},
        {"tcp, another security text", Builder::Tcp, "TLS", "tcp", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the row a first connect, not a replacement of the profile left by the row before.
        arrange();
        ASSERT_TRUE(
            runBuilder(c.builder, QStringLiteral("203.0.113.7"), 443, QString::fromLatin1(c.security), QString()));
        const json outbound = expectInstalled(QStringLiteral("香港 02"));
        ASSERT_TRUE(outbound.is_object());
        EXPECT_EQ(outbound["protocol"], "vmess");
        const json& server = outbound["settings"]["vnext"][0];
        EXPECT_EQ(server["address"], "203.0.113.7");
        EXPECT_EQ(server["port"], 443);
        // Compares the whole array, so an extra user or key fails too. The alterId of 2 comes from
        // the selected server.
        EXPECT_EQ(server["users"],
                  json::parse(R"([{"id":")" + kUuid.toStdString() + R"(","alterId":2,"level":0,"security":"auto"}])"));
        const json& stream = outbound["streamSettings"];
        EXPECT_EQ(stream["network"], c.network);
        EXPECT_EQ(stream["security"], c.streamSecurity);
        if (std::string(c.network) == "ws") {
            // Joined as QString: gcc 12 at -O3 warns wrongly (-Wrestrict) about "/" + std::string.
            EXPECT_EQ(stream["wsSettings"]["path"], (u'/' + kUuid).toStdString());
            EXPECT_EQ(stream["wsSettings"]["headers"]["host"], "");
        } else {
            // contains() is needed here because nlohmann's operator[] on a const object requires
            // the key to exist.
            EXPECT_FALSE(stream.contains("wsSettings"));
        }
        // The service's servers are reached by IP; their certificates name no such host.
        if (std::string(c.streamSecurity) == "tls") {
            EXPECT_EQ(stream["tlsSettings"]["allowInsecure"], true);
        }
    }
}

// The third argument arrives as "method", and the password's blank must come through unchanged.
// The server list is compared as a whole, so an additional key would also fail.
TEST_F(BackendProfilesTest, ShadowsocksBuilder) {
    ASSERT_TRUE(V2rayServer::installBackendShadowsocks(QStringLiteral("203.0.113.8"), 8388,
                                                       QStringLiteral("aes-256-gcm"), QStringLiteral("pa ss")));
    const json outbound = expectInstalled(QStringLiteral("香港 02"));
    ASSERT_TRUE(outbound.is_object());
    EXPECT_EQ(outbound["protocol"], "shadowsocks");
    EXPECT_EQ(outbound["settings"]["servers"],
              json::parse(R"([{"email":"user@example.com","address":"203.0.113.8","port":8388,)"
                          R"("method":"aes-256-gcm","password":"pa ss","ota":false,"level":0}])"));
    EXPECT_EQ(outbound["streamSettings"]["network"], "tcp");
    EXPECT_EQ(outbound["streamSettings"]["security"], "none");
}

// Breaks one input per row and expects false with the store as arrange() left it. Ports 0 and
// 65536 lie just outside the range 1 to 65535; index 2 is one past the end of the two servers.
TEST_F(BackendProfilesTest, FailuresLeaveTheStoreAsItWas) {
    struct Case {
        const char* name;
        Builder builder;
        QString ip;
        qint64 port;
        QString security;
        QString passwd;
        // Not the fixture's method of the same name: this one spoils a single input and has to run
        // after the fixture's arrange(), which would otherwise put the good value back.
        std::function<void()> arrange;
    };
    const QString ip = QStringLiteral("203.0.113.7");
    const QString tls = QStringLiteral("tls");
    const QString cipher = QStringLiteral("aes-256-gcm");
    const QString pw = QStringLiteral("pw");
    const auto noUuid = [] { UserInfo::shared().uuid.clear(); };
    const auto indexAtEnd = [] { UserInfo::shared().selectindex = 2; };
    const auto negativeIndex = [] { UserInfo::shared().selectindex = -1; };
    const auto noServers = [] {
        // Index 0 would be the natural first choice, so this row shows that it too is checked
        // against an empty list.
        ServerInfo::shared().items.clear();
        UserInfo::shared().selectindex = 0;
    };
    const auto nothing = [] {};
    const std::vector<Case> cases = {
        {"ws, empty uuid", Builder::Ws, ip, 443, tls, {}, noUuid},
        {"tcp, empty uuid", Builder::Tcp, ip, 443, tls, {}, noUuid},
        {"ws, empty ip", Builder::Ws, QString(), 443, tls, {}, nothing},
        {"tcp, port 0", Builder::Tcp, ip, 0, tls, {}, nothing},
        {"tcp, port above 65535", Builder::Tcp, ip, 65536, tls, {}, nothing},
        {"ws, index at the end", Builder::Ws, ip, 443, tls, {}, indexAtEnd},
        {"tcp, negative index", Builder::Tcp, ip, 443, tls, {}, negativeIndex},
        {"ws, no servers", Builder::Ws, ip, 443, tls, {}, noServers},
        {"ss, empty password", Builder::Shadowsocks, ip, 8388, cipher, QString(), nothing},
        {"ss, empty method", Builder::Shadowsocks, ip, 8388, QString(), pw, nothing},
        {"ss, index at the end", Builder::Shadowsocks, ip, 8388, cipher, pw, indexAtEnd},
        {"ss, no servers", Builder::Shadowsocks, ip, 8388, cipher, pw, noServers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange();
        c.arrange();
        EXPECT_FALSE(runBuilder(c.builder, c.ip, c.port, c.security, c.passwd));
        expectUntouched();
    }
}

TEST_F(BackendProfilesTest, EachConnectReplacesThePreviousProfile) {
    // A server without a name gets the remark "new server", expected below.
    ServerInfo::shared().items[1].name.clear();
    ASSERT_TRUE(V2rayServer::installBackendVmessWs(QStringLiteral("203.0.113.7"), 443, QStringLiteral("tls")));
    // Copied now, because the second connect removes this profile and the name is needed to show
    // that its archive went as well.
    const QString first = V2rayServer::profiles().back()->name;
    expectInstalled(QStringLiteral("new server"));

    UserInfo::shared().selectindex = 0;
    ASSERT_TRUE(V2rayServer::installBackendShadowsocks(QStringLiteral("203.0.113.8"), 8388,
                                                       QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("pw")));
    // The helper wants a list of two, so it would fail with three if the first connect's profile
    // had stayed.
    expectInstalled(QStringLiteral("Tokyo 1"));
    EXPECT_FALSE(V2rayItem::loadByName(first));
    EXPECT_EQ(UserDefaults::standard().stringArray(keyText(SettingsKey::v2rayServerList)),
              (QStringList{mine_, V2rayServer::profiles().back()->name}));
}

// The user's own profiles (imported, subscribed, hand-made) stay, in their order, through
// connects, a failed connect, a move of the service's profile and a restart; there is never
// more than one profile of the service, and after a connect it is the current one.
TEST_F(BackendProfilesTest, TheUsersProfilesOutliveEveryConnect) {
    V2rayServer::addProfile(QStringLiteral("subscribed"), QStringLiteral("{}"), true, QStringLiteral("vmess://s"),
                            QStringLiteral("subscribe.S"));
    V2rayServer::addBlankProfile();
    // Taken before the first connect, so these three names and their order are the fixed reference
    // for the rest of the test.
    const QStringList users = [] {
        QStringList names;
        for (const auto& p : V2rayServer::profiles()) names << p->name;
        return names;
    }();
    ASSERT_EQ(users.size(), 3);
    const auto connect = [](const char* ip) {
        return V2rayServer::installBackendVmessTcp(QString::fromLatin1(ip), 443, QStringLiteral("tls"));
    };
    // The listed names and, of those the user did not make, the only one.
    const auto listed = [] {
        QStringList names;
        for (const auto& p : V2rayServer::profiles()) names << p->name;
        return names;
    };
    // Takes the user's names out of the list; [u0, s, u1, u2] leaves [s]. value(0) gives an empty
    // string when nothing is left, so that case is reported without reading past the end.
    const auto serviceProfile = [&] {
        QStringList service = listed();
        for (const QString& name : users) service.removeAll(name);
        EXPECT_EQ(service.size(), 1) << service.join(u',').toStdString();
        return service.value(0);
    };
    const auto expectStoredAsListed = [&] {
        EXPECT_EQ(UserDefaults::standard().stringArray(keyText(SettingsKey::v2rayServerList)), listed());
    };
    int menuRefreshes = 0;
    // The hook holds a reference to a local counter, which is why the test ends by setting an
    // empty one.
    V2rayServer::setServerMenuRebuildHook([&] { ++menuRefreshes; });

    ASSERT_TRUE(connect("203.0.113.7"));
    QString service = serviceProfile();
    EXPECT_EQ(listed(), users + QStringList{service});
    EXPECT_EQ(currentName(), service);
    EXPECT_EQ(menuRefreshes, 1);
    expectStoredAsListed();

    // The user puts the service's profile between their own and picks one of theirs; a
    // failed connect changes nothing.
    V2rayServer::moveProfile(3, 1);
    UserDefaults::standard().setString(keyText(SettingsKey::v2rayCurrentServerName), users[0]);
    EXPECT_FALSE(
        V2rayServer::installBackendShadowsocks(QStringLiteral("203.0.113.8"), 8388, QString(), QStringLiteral("pw")));
    EXPECT_EQ(listed(), (QStringList{users[0], service, users[1], users[2]}));
    EXPECT_EQ(currentName(), users[0]);

    // After a restart the next connect still knows which profile is the service's.
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    UserDefaults::resetStandardForTesting();
    V2rayServer::reloadProfiles();
    ASSERT_TRUE(connect("203.0.113.9"));
    const QString second = serviceProfile();
    EXPECT_NE(second, service);
    // Profiles are archived under their names, so the replaced one must leave no key behind,
    // though its place at index 1 passes to the new profile.
    EXPECT_FALSE(UserDefaults::standard().contains(service));
    EXPECT_EQ(listed(), (QStringList{users[0], second, users[1], users[2]}));
    EXPECT_EQ(currentName(), second);
    // The new address at index 1 shows that the content was replaced along with the name.
    EXPECT_EQ(proxyOutbound(V2rayServer::profileAt(1)->json())["settings"]["vnext"][0]["address"], "203.0.113.9");
    expectStoredAsListed();
    for (const QString& name : users) EXPECT_TRUE(V2rayItem::loadByName(name)) << name.toStdString();

    // Removed by the user, it comes back at the end with the next connect.
    V2rayServer::removeProfileAt(1);
    ASSERT_TRUE(connect("203.0.113.10"));
    EXPECT_EQ(listed(), users + QStringList{serviceProfile()});
    EXPECT_EQ(currentName(), serviceProfile());
    expectStoredAsListed();
    V2rayServer::setServerMenuRebuildHook({});
}

}  // namespace
