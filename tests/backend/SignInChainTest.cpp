/*
 * Runs the sign-in and the requests that follow it against the FakeBackend. A successful sign-in
 * sends //serverlist, //updata and //user/queryorder; the server list leads to //config and that
 * to //shoplist_bywin, whose notification marks the end. The quiet variant, refreshLogin(), takes
 * a shorter route and posts no errors, while a refused sign-in may take the device offline and
 * reset the account. Tests store an account first, start a sign-in, and let settle() finish before
 * they count requests or notifications.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendNotifications.h"
#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"

#include "platform/Keychain.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

using nlohmann::json;
using testsupport::FakeBackend;

namespace {

const QString kDevice = QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
// A space, a plus and an ampersand change their meaning in form data unless they are encoded, so
// this password arrives intact only if the request encodes it properly.
const QString kPassword = QStringLiteral("pa ss+word&1");

class SignInChainTest : public BackendTest {
protected:
    // The base class sets up first; after that both values are barred from the log for each test
    // of this fixture.
    void SetUp() override {
        BackendTest::SetUp();
        forbidInLog(kDevice);
        forbidInLog(kPassword);
    }

    // An account as a previous run left it: stored, with the password in the keychain.
    static void storeAccount(const QString& phone, const QString& passwd, qint64 logintype, const QString& ip = QString(),
                             const QString& deviceid = kDevice) {
        UserInfo& u = UserInfo::shared();
        u.phone = phone;
        u.passwd = passwd;
        u.logintype = logintype;
        // Derived from the login type: 1 and 2 count as signed in, 0 does not.
        u.islogin = logintype > 0;
        u.uuid = QString::fromLatin1(FakeBackend::kUuid);
        u.deviceid = deviceid;
        u.ip = ip;
        UserInfo::save();
        // Blanks the instance after saving, so the code under test can know the account only by
        // loading it. A test that uses the shared instance directly has to call load() itself.
        UserInfo::shared() = UserInfo{};
    }

    // Position of the first request to `endpoint` among all requests; -1 when none came.
    int position(const std::string& endpoint) const {
        const std::optional<FakeBackend::Request> r = backend->first(endpoint);
        // Since -1 is less than any real position, a comparison with a missing request on the left
        // side would pass. Tests that compare positions therefore also check the counts.
        return r ? r->sequence : -1;
    }

    static QString stored(const char* key) {
        return UserDefaults::standard().string(QString::fromLatin1(key)).value_or(QString());
    }
};

// Nothing is stored at the start, so the app has to make up a device id, sign in with it and walk
// the whole chain to the shop list.
TEST_F(SignInChainTest, AFirstStartSignsInByDeviceAndEndsWithTheShopList) {
    // Stays empty until the observer runs, which tells a notification that never came from one
    // that came while nothing was stored.
    std::optional<QString> shopAtNotification;
    // Only its address matters: it identifies the observer when it is added and removed.
    int token = 0;
    NotificationHub::shared().addObserver(&token, kUpdateShopInfoNotification,
                                          [&](const QString&) { shopAtNotification = stored("shopInfo"); });

    UserInfo::loginWithStoredAccount();
    ASSERT_TRUE(waitFor([&] { return postedCount(kUpdateShopInfoNotification) == 1; }));
    // The notification ends only one branch. The update and order requests run beside it and may
    // still be open, so their counts are not final before this.
    ASSERT_TRUE(settle());
    // The observer refers to a local variable, so it must be gone before the test returns.
    NotificationHub::shared().removeObserver(&token);

    const FakeBackend::Request signIn = *backend->first("//auth/login_bydevice");
    EXPECT_EQ(signIn.sequence, 0);
    // No uuid is sent on this path; the quiet sign-in is the one that adds it.
    EXPECT_EQ(signIn.names(), QStringList{"device_id"});
    const QString deviceId = signIn.param("device_id");
    // The id is generated during the sign-in, so it can be barred from the log only once it is
    // known.
    forbidInLog(deviceId);
    // Five groups of 8, 4, 4, 4 and 12 hexadecimal digits, in upper case only; the anchors rule
    // out braces or anything else around them.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(deviceId)
                    .hasMatch())
        << deviceId.toStdString();

    // Causal order only: the sign-in before its three requests; the chain in its order.
    EXPECT_LT(signIn.sequence, position("//serverlist"));
    EXPECT_LT(signIn.sequence, position("//updata"));
    EXPECT_LT(signIn.sequence, position("//user/queryorder"));
    EXPECT_LT(position("//serverlist"), position("//config"));
    EXPECT_LT(position("//config"), position("//shoplist_bywin"));
    // Exactly one request each, which also secures the comparisons above against a request that
    // never came.
    for (const char* endpoint : {"//serverlist", "//config", "//shoplist_bywin", "//updata", "//user/queryorder"})
        EXPECT_EQ(backend->count(endpoint), 1) << endpoint;

    // The shop list was stored when the end of the chain was announced, once.
    ASSERT_TRUE(shopAtNotification.has_value());
    EXPECT_EQ(json::parse(shopAtNotification->toStdString())["items"].size(), 8u);
    EXPECT_EQ(postedCount(kUpdateShopInfoNotification), 1);
    EXPECT_LT(std::find(posted().begin(), posted().end(), kReflushUserInfoNotification) - posted().begin(),
              std::find(posted().begin(), posted().end(), kUpdateShopInfoNotification) - posted().begin());

    // The account the reply described, with the device id it was asked with, is stored.
    UserInfo::shared() = UserInfo{};
    UserInfo::load();
    EXPECT_EQ(UserInfo::shared().deviceid, deviceId);
    EXPECT_EQ(UserInfo::shared().uuid, QString::fromLatin1(FakeBackend::kUuid));
    // A device sign-in succeeds without an account, so the user does not count as logged in.
    EXPECT_FALSE(UserInfo::shared().islogin);
    // The default is 1, so 4 can only come from the reply.
    EXPECT_EQ(UserInfo::shared().connector, 4);
    EXPECT_EQ(ServerInfo::shared().items.size(), 5u);
    EXPECT_EQ(ConInfo::shared().mainurl, QStringLiteral("https://example.com/"));
    EXPECT_EQ(PayOrder::shared().items.size(), 2u);
    // userclass 1 reaches the first server.
    EXPECT_EQ(UserInfo::shared().selectindex, 0);
    // No error along the way.
    for (const QString& name : posted()) EXPECT_FALSE(name.startsWith(QStringLiteral("kError"))) << name.toStdString();
}

// Checks which endpoint a stored account leads to and which parameters go with it, for the normal
// and the quiet start.
TEST_F(SignInChainTest, TheStoredAccountChoosesEndpointAndParameters) {
    struct Case {
        const char* what;
        QString phone;
        QString passwd;
        qint64 logintype;
        QString deviceid;
        bool quiet;
        std::string endpoint;
        QStringList names;
    };
    // The device endpoint is used only when account name and password are both empty. Otherwise
    // login type 1 goes to the e-mail endpoint and the other types here, 0 included, to the phone
    // endpoint. The quiet start adds uuid to whatever is sent. Each list of names is in
    // alphabetical order.
    const std::vector<Case> cases = {
        {"no account: device", "", "", 0, kDevice, false, "//auth/login_bydevice", {"device_id"}},
        {"no account, quiet: device with uuid", "", "", 0, kDevice, true, "//auth/login_bydevice", {"device_id", "uuid"}},
        {"e-mail account", "a@example.com", kPassword, 1, kDevice, false, "//auth/login_byemail",
         {"device_id", "email", "passwd"}},
        {"phone account", "13800138000", kPassword, 2, kDevice, false, "//auth/login_byphone",
         {"device_id", "passwd", "phone"}},
        {"login type 0 with an account: phone", "someone", kPassword, 0, kDevice, false, "//auth/login_byphone",
         {"device_id", "passwd", "phone"}},
        {"account name without password: still the account", "a@example.com", "", 1, kDevice, false,
         "//auth/login_byemail", {"device_id", "email", "passwd"}},
        {"password without account name", "", kPassword, 2, kDevice, false, "//auth/login_byphone",
         {"device_id", "passwd", "phone"}},
        {"quiet e-mail account", "a@example.com", kPassword, 1, kDevice, true, "//auth/login_byemail",
         {"device_id", "email", "passwd", "uuid"}},
        {"account without device id: sent empty", "13800138000", kPassword, 2, "", false, "//auth/login_byphone",
         {"device_id", "passwd", "phone"}},
    };
    // Every sign-in fails on purpose, so no chain follows and each case leaves exactly one
    // request.
    for (const char* endpoint : {"//auth/login_bydevice", "//auth/login_byemail", "//auth/login_byphone"})
        backend->script(endpoint, FakeBackend::Script::closed());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend->clearRequests();
        storeAccount(c.phone, c.passwd, c.logintype, QString(), c.deviceid);
        c.quiet ? UserInfo::refreshLogin() : UserInfo::loginWithStoredAccount();
        ASSERT_TRUE(settle());
        // An assertion and not an expectation, because the next line takes the front element,
        // which must exist.
        ASSERT_EQ(backend->requests().size(), 1u);
        const FakeBackend::Request r = backend->requests().front();
        EXPECT_EQ(r.path, c.endpoint);
        EXPECT_EQ(r.names(), c.names);
        if (r.has("email")) {
            // The e-mail address is held in the phone field as well; the endpoint alone decides
            // under which name it is sent.
            EXPECT_EQ(r.param("email"), c.phone);
        }
        if (r.has("phone")) {
            EXPECT_EQ(r.param("phone"), c.phone);
        }
        if (r.has("passwd")) {
            EXPECT_EQ(r.param("passwd"), c.passwd);
        }
        if (r.has("uuid")) {
            EXPECT_EQ(r.param("uuid"), QString::fromLatin1(FakeBackend::kUuid));
        }
        EXPECT_EQ(r.param("device_id"), c.deviceid);
        if (c.endpoint != "//auth/login_bydevice") {
            // An account sign-in keeps the stored device id even when it is empty; no new one is
            // generated for it.
            EXPECT_EQ(UserInfo::shared().deviceid, c.deviceid);
        }
    }
}

// What follows a refusal depends on the kind of sign-in, on whether the account has an address,
// and then on the answer to the offline request.
TEST_F(SignInChainTest, ARefusedSignInTakesTheDeviceOfflineResetsOrDoesNothing) {
    enum class Outcome { Nothing, Reset };
    struct Case {
        const char* what;
        bool account;
        bool quiet;
        QString ip;
        std::optional<json> offlineReply;  // none: no offline request expected
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"start-up device sign-in", false, false, "", std::nullopt, Outcome::Nothing},
        {"start-up account sign-in", true, false, "", std::nullopt, Outcome::Reset},
        {"start-up account sign-in with an address, backend confirms", true, false, "198.51.100.1",
         json{{"ret", true}}, Outcome::Reset},
        {"start-up account sign-in with an address, backend refuses", true, false, "198.51.100.1",
         json{{"ret", false}}, Outcome::Nothing},
        {"quiet device sign-in", false, true, "", std::nullopt, Outcome::Reset},
        {"quiet account sign-in with an address", true, true, "198.51.100.1", json{{"ret", true}}, Outcome::Reset},
    };
    for (const char* endpoint : {"//auth/login_bydevice", "//auth/login_byemail"})
        backend->script(endpoint, FakeBackend::Script::json({{"ret", false}, {"msg", "账号或密码错误"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetModels();
        backend->clearRequests();
        clearPosted();
        // A signed-in state with lists to lose.
        ServerInfo::shared().items = {serverItem{.name = QStringLiteral("s")}};
        ServerInfo::shared().areas = {areaItem{1, QStringLiteral("Area"), QStringLiteral("A"), 1, 0, 0}};
        ServerInfo::save();
        NewsInfo::shared().items = {{QStringLiteral("n"), {}, {}, false, 1}};
        NewsInfo::save();
        GiftInfo::shared().items = {{QStringLiteral("g"), 1}};
        GiftInfo::save();
        PayOrder::shared().items = {{}};
        PayOrder::save();
        storeAccount(c.account ? QStringLiteral("a@example.com") : QString(), c.account ? kPassword : QString(),
                     c.account ? 1 : 0, c.ip);
        // Taken after storeAccount, so it is the exact text that must still be there when nothing
        // is to happen.
        const QString storedBefore = stored("userInfo");
        if (c.offlineReply) backend->scriptOnce("//connect/offline_device", FakeBackend::Script::json(*c.offlineReply));

        c.quiet ? UserInfo::refreshLogin() : UserInfo::loginWithStoredAccount();
        ASSERT_TRUE(settle());

        EXPECT_EQ(backend->count("//connect/offline_device"), c.offlineReply ? 1 : 0);
        if (c.offlineReply) {
            const FakeBackend::Request offline = *backend->first("//connect/offline_device");
            // This request spells the parameter deviceid, while the sign-in requests spell it
            // device_id. The two are different names for the backend.
            EXPECT_EQ(offline.names(), (QStringList{"deviceid", "logintype", "passwd", "uuid"}));
            EXPECT_EQ(offline.param("deviceid"), kDevice);
            EXPECT_EQ(offline.param("logintype"), QStringLiteral("1"));
            // The password comes from the stored account, so the offline request has to be sent
            // before a reset erases it.
            EXPECT_EQ(offline.param("passwd"), kPassword);
        }
        // Nothing of the chain, and no notification, either way.
        EXPECT_EQ(backend->count("//serverlist"), 0);
        EXPECT_TRUE(posted().empty());

        // Both instances are blanked and read again, so the checks below see what was really
        // stored and not what memory still holds.
        UserInfo::shared() = UserInfo{};
        UserInfo::load();
        ServerInfo::shared() = ServerInfo{};
        ServerInfo::load();
        if (c.outcome == Outcome::Nothing) {
            EXPECT_EQ(stored("userInfo"), storedBefore);
            EXPECT_EQ(UserInfo::shared().passwd, c.account ? kPassword : QString());
            EXPECT_EQ(ServerInfo::shared().items.size(), 1u);
        } else {
            const UserInfo& u = UserInfo::shared();
            // The device id is the one thing of the account that a reset keeps, so the next
            // sign-in is made by the same device.
            EXPECT_EQ(u.deviceid, kDevice);
            EXPECT_TRUE(u.phone.isEmpty());
            EXPECT_TRUE(u.passwd.isEmpty());
            EXPECT_TRUE(u.uuid.isEmpty());
            EXPECT_TRUE(u.ip.isEmpty());
            EXPECT_EQ(u.connector, 1);
            EXPECT_TRUE(u.smartproxy);
            EXPECT_EQ(u.cash, QStringLiteral("0"));
            EXPECT_EQ(u.money, QStringLiteral("0"));
            // The entry is deleted, not set to an empty password.
            EXPECT_FALSE(Keychain::password(QStringLiteral("userInfo.passwd")).has_value());
            EXPECT_TRUE(ServerInfo::shared().items.empty());
            // A reset empties the servers but leaves the areas, so after it the areas may describe
            // servers that are no longer in the list.
            EXPECT_EQ(ServerInfo::shared().areas.size(), 1u);
            EXPECT_EQ(stored("newsInfo"), QStringLiteral(R"({"items":[],"selectIdx":0})"));
            EXPECT_EQ(stored("giftInfo"), QStringLiteral(R"({"items":[]})"));
            EXPECT_EQ(stored("payOrder"), QStringLiteral(R"({"items":[]})"));
        }
    }

    // After a reset the held notices are gone, so the next refresh marks every notice read.
    NewsInfo::fetchNotices();
    ASSERT_TRUE(settle());
    // Guards the loop below, which would pass without checking anything on an empty list.
    ASSERT_FALSE(NewsInfo::shared().items.empty());
    for (const newsItem& n : NewsInfo::shared().items) EXPECT_TRUE(n.readed);
}

// A reply that lacks ret is neither a success nor a refusal: it causes no reset, no offline
// request and no error notification, only a log line.
TEST_F(SignInChainTest, AReplyWithoutRetChangesNothing) {
    backend->script("//auth/login_byemail", FakeBackend::Script::json({{"msg", "?"}}));
    storeAccount(QStringLiteral("a@example.com"), kPassword, 1);
    const QString before = stored("userInfo");
    UserInfo::loginWithStoredAccount();
    ASSERT_TRUE(settle());
    UserInfo::refreshLogin();
    ASSERT_TRUE(settle());
    // One line for the normal sign-in and one for the quiet one.
    EXPECT_EQ(logLines().count(QStringLiteral("error: no ret")), 2);
    // Just the two sign-ins, so neither of them was followed by a further request.
    EXPECT_EQ(backend->requests().size(), 2u);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(stored("userInfo"), before);
}

// Breaks the chain at one step per case. What depends on that step must not be requested, and the
// step posts its own error once.
TEST_F(SignInChainTest, AMissingReplyEndsTheChainWhereItIs) {
    struct Case {
        const char* what;
        std::string failing;
        FakeBackend::Script script;
        // Only the steps that hang on the failing one. A failing server list, for example, stops
        // the configuration and the shop list but not the update and order requests, which start
        // from the sign-in.
        std::vector<std::string> notRequested;
        std::vector<QString> errors;
        const char* badReply;  // the line logged, or nullptr
    };
    // A reply can be valid JSON and still fail: the bare value true is no object, and an object
    // with ret and uuid alone lacks the other account keys. Both are logged as a bad reply and end
    // the chain like a closed connection.
    const std::vector<Case> cases = {
        {"sign-in", "//auth/login_bydevice", FakeBackend::Script::closed(),
         {"//serverlist", "//updata", "//user/queryorder", "//config", "//shoplist_bywin"},
         {kErrorNotification_UserInfo}, nullptr},
        {"sign-in without the account keys", "//auth/login_bydevice",
         FakeBackend::Script::json({{"ret", true}, {"uuid", "x"}}),
         {"//serverlist", "//updata", "//user/queryorder", "//config", "//shoplist_bywin"},
         {kErrorNotification_UserInfo}, "error: bad reply //auth/login_bydevice"},
        {"sign-in answering a bare value", "//auth/login_bydevice", {"true"},
         {"//serverlist", "//updata", "//user/queryorder", "//config", "//shoplist_bywin"},
         {kErrorNotification_UserInfo}, "error: bad reply //auth/login_bydevice"},
        {"server list", "//serverlist", FakeBackend::Script::text("<html>"), {"//config", "//shoplist_bywin"},
         {kErrorNotification_ServerInfo}, nullptr},
        {"client configuration", "//config", FakeBackend::Script::closed(), {"//shoplist_bywin"},
         {kErrorNotification_ConInfo}, nullptr},
        {"shop list", "//shoplist_bywin", FakeBackend::Script::closed(), {}, {kErrorNotification_ShopInfo}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetModels();
        // A case whose sign-in succeeded leaves an account behind. Removing it lets every case
        // begin as a first start.
        UserDefaults::standard().remove(QStringLiteral("userInfo"));
        backend->clearRequests();
        // Has to come before the script of this case, or it would wipe that one too, and after the
        // previous case, whose failure would otherwise last.
        backend->resetScripts();
        clearPosted();
        backend->script(c.failing, c.script);
        UserInfo::loginWithStoredAccount();
        ASSERT_TRUE(settle());
        EXPECT_EQ(backend->count(c.failing), 1);
        for (const std::string& endpoint : c.notRequested) EXPECT_EQ(backend->count(endpoint), 0) << endpoint;
        // Collects only the error names, because a case that gets past the sign-in posts other
        // notifications as well.
        std::vector<QString> errors;
        for (const QString& name : posted())
            if (name.startsWith(QStringLiteral("kError"))) errors.push_back(name);
        EXPECT_EQ(errors, c.errors);
        // Zero even where only the shop list fails, since the end of the chain is announced only
        // for a list that arrived.
        EXPECT_EQ(postedCount(kUpdateShopInfoNotification), 0);
        if (c.badReply) {
            EXPECT_TRUE(logLines().contains(QString::fromLatin1(c.badReply)));
        }
    }
}

// The quiet sign-in requests the configuration once by itself and a second time after the server
// list, and leaves out the shop list and the orders.
TEST_F(SignInChainTest, TheQuietChainAsksForTheConfigurationTwiceAndPostsNoError) {
    storeAccount(QStringLiteral("a@example.com"), kPassword, 1);
    UserInfo::refreshLogin();
    ASSERT_TRUE(waitFor([&] { return backend->count("//config") == 2; }));
    ASSERT_TRUE(settle());
    const FakeBackend::Request signIn = *backend->first("//auth/login_byemail");
    EXPECT_LT(signIn.sequence, position("//serverlist"));
    EXPECT_LT(signIn.sequence, position("//updata"));
    EXPECT_LT(signIn.sequence, position("//config"));
    // Looks at the last of the two configuration requests, as only that one has to wait for the
    // server list; the first may overtake it.
    EXPECT_LT(position("//serverlist"), backend->requests("//config").back().sequence);
    EXPECT_EQ(backend->count("//serverlist"), 1);
    EXPECT_EQ(backend->count("//updata"), 1);
    EXPECT_EQ(backend->count("//shoplist_bywin"), 0);
    EXPECT_EQ(backend->count("//user/queryorder"), 0);
    // Compares the whole list, so an additional notification of any kind would fail here.
    EXPECT_EQ(posted(), std::vector<QString>{kReflushUserInfoNotification});

    // Failures along the quiet chain are quiet too.
    clearPosted();
    backend->clearRequests();
    backend->script("//serverlist", FakeBackend::Script::closed());
    backend->script("//config", FakeBackend::Script::closed());
    UserInfo::refreshLogin();
    ASSERT_TRUE(settle());
    // With the server list failing, the request that depends on it is missing and the one sent
    // straight after the sign-in remains.
    EXPECT_EQ(backend->count("//config"), 1);
    EXPECT_EQ(posted(), std::vector<QString>{kReflushUserInfoNotification});

    clearPosted();
    backend->script("//auth/login_byemail", FakeBackend::Script::closed());
    UserInfo::refreshLogin();
    ASSERT_TRUE(settle());
    // The account notification depends on a successful sign-in, so a failed one posts nothing at
    // all.
    EXPECT_TRUE(posted().empty());
}

// Calls offlineDevice() with false, the variant that does not reset the account. Its end is
// announced for either value of ret and also when no reply comes, but not for a reply without ret,
// so a listener cannot count on the notification in that last case.
TEST_F(SignInChainTest, OfflineDeviceWithoutResetAnnouncesItsEnd) {
    struct Case {
        const char* what;
        FakeBackend::Script script;
        int finished;
    };
    const std::vector<Case> cases = {
        {"confirmed", FakeBackend::Script::json({{"ret", true}}), 1},
        {"refused", FakeBackend::Script::json({{"ret", false}}), 1},
        {"no reply", FakeBackend::Script::closed(), 1},
        {"no ret", FakeBackend::Script::json({{"msg", "x"}}), 0},
    };
    storeAccount(QStringLiteral("a@example.com"), kPassword, 1);
    // Needed because storeAccount() leaves the shared instance blank and offlineDevice() is called
    // on that instance directly.
    UserInfo::load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearPosted();
        backend->scriptOnce("//connect/offline_device", c.script);
        UserInfo::shared().offlineDevice(false);
        ASSERT_TRUE(settle());
        EXPECT_EQ(postedCount(kOfflineDeviceFinishNotification), c.finished);
        // The account stays whatever the backend says.
        EXPECT_EQ(UserInfo::shared().phone, QStringLiteral("a@example.com"));
    }
}

TEST_F(SignInChainTest, HasAccountAndConfigNeedsAllThree) {
    struct Case {
        QString phone, passwd, mainurl;
        bool expected;
    };
    // Each of the three texts is left empty once while the other two are set, so a check that
    // forgot one of them would be caught.
    const std::vector<Case> cases = {
        {"a", "p", "m", true}, {"", "p", "m", false}, {"a", "", "m", false}, {"a", "p", "", false}};
    for (const Case& c : cases) {
        UserInfo::shared().phone = c.phone;
        UserInfo::shared().passwd = c.passwd;
        ConInfo::shared().mainurl = c.mainurl;
        EXPECT_EQ(UserInfo::shared().hasAccountAndConfig(), c.expected);
    }
}

// Signs in with a phone account and then reads the stored account back, to see which parts come
// from the reply and which are kept.
TEST_F(SignInChainTest, AnAccountSignInStoresTheReplysAccount) {
    storeAccount(QStringLiteral("13800138000"), kPassword, 2);
    UserInfo::loginWithStoredAccount();
    ASSERT_TRUE(waitFor([&] { return postedCount(kUpdateShopInfoNotification) == 1; }));
    ASSERT_TRUE(settle());
    UserInfo::shared() = UserInfo{};
    UserInfo::load();
    EXPECT_TRUE(UserInfo::shared().islogin);
    EXPECT_EQ(UserInfo::shared().logintype, 2);
    EXPECT_EQ(UserInfo::shared().phone, QStringLiteral("13800138000"));
    EXPECT_EQ(UserInfo::shared().passwd, kPassword);
    // storeAccount() sets no invite code, so this value proves that the data of the reply was
    // stored.
    EXPECT_EQ(UserInfo::shared().invite_code, QStringLiteral("QRN8K2"));
    EXPECT_EQ(UserInfo::shared().deviceid, kDevice);
    // The password was loaded correctly above, yet the text under userInfo must not contain it.
    EXPECT_FALSE(stored("userInfo").contains(kPassword));
}

}  // namespace
