/*
 * Saves the backend models through UserDefaults and loads them back, checking both the values and
 * the exact JSON text. Each model has one shared() instance, which save() turns into text under
 * the model's key and load() fills from it again. Between the two the tests blank the instances,
 * since a load that did nothing would otherwise go unnoticed. The password takes another path: the
 * stored text carries it as empty, and the value lives in the Keychain or, without one, in memory.
 * Other tests plant hand-written text to see what load() does with data that does not fit.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/GiftInfo.h"
#include "Quorrin/backend/NewsInfo.h"
#include "Quorrin/backend/PayInfo.h"
#include "Quorrin/backend/PayOrder.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/ShopInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/backend/VersionInfo.h"

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Reaches UserDefaults directly, past the models, so that a test can read the exact text a save
// left and plant text that no save would write.
class ModelStorageTest : public BackendTest {
protected:
    // A key that is absent reads as an empty string here, so this cannot tell missing from empty;
    // a test that needs the difference asks contains().
    static QString stored(const char* key) { return UserDefaults::standard().string(QString::fromLatin1(key)).value_or(QString()); }
    // The last argument turns exceptions off: text that does not parse gives a discarded value
    // instead of throwing out of the helper.
    static json storedJson(const char* key) { return json::parse(stored(key).toStdString(), nullptr, false); }
    // The key is taken as Latin-1 but the text as UTF-8, so planted JSON may hold any characters.
    static void store(const char* key, const std::string& text) {
        UserDefaults::standard().setString(QString::fromLatin1(key), QString::fromStdString(text));
    }
};

// Aggregate initialisation, so the values follow the order in which serverItem declares its
// members; a new member in the middle would shift them. Id, name, address and info derive from the
// index: 1 gives id 41, name 香港 01, address 203.0.113.1. The Chinese text and the quotes in info
// make the round trip cover UTF-8 and JSON escaping.
serverItem sampleServer(qint64 index) {
    return {index, 40 + index, QStringLiteral("香港 0%1").arg(index), QStringLiteral("aes-128-gcm"), 1, QStringLiteral("HK"),
            QStringLiteral("香港"), 3, QStringLiteral("203.0.113.%1").arg(index), QStringLiteral("线路 \"%1\"").arg(index), 2, 5,
            35};
}

// Each field gets a value other than its default, so a field that save() or load() leaves out
// shows up as a difference. A new member of UserInfo needs such a value here too, or the round
// trip cannot notice its loss.
UserInfo sampleUser() {
    UserInfo u;
    u.islogin = true;
    u.logintype = 1;
    u.vip_expire = QStringLiteral("2027-01-01");
    u.class_expire = QStringLiteral("2027-02-02");
    u.expire = true;
    u.userclass = 2;
    u.uuid = QStringLiteral("0B8E1D52-1111-4C4C-8888-0123456789AB");
    u.path = QStringLiteral("/ws");
    u.port = 443;
    u.phone = QStringLiteral("someone@example.com");
    // Non-ASCII letters and signs with a meaning of their own in URLs and forms, to show that the
    // password comes back character for character.
    u.passwd = QStringLiteral("pässwörd+&=#%");
    u.invite_code = QStringLiteral("INV42");
    u.invite_day = 7;
    u.invited = 3;
    u.awardcount = 4;
    u.deviceid = QStringLiteral("5D1B7C8E-2A3F-4B6D-9E0A-1C2B3D4E5F60");
    u.selectindex = 1;
    u.selectarea = {sampleServer(0)};
    // The default is true, so only false proves that this flag was really read back.
    u.smartproxy = false;
    u.ip = QStringLiteral("198.51.100.7");
    u.connector = 3;
    u.connectport = 8443;
    u.ref = QStringLiteral("friend");
    u.online = 2;
    u.cash = QStringLiteral("1.5");
    u.money = QStringLiteral("9");
    return u;
}

// Every model is filled, copied into its shared instance and saved; the local objects stay behind
// as the expected values. One reset and eight loads later the shared instances must equal them.
TEST_F(ModelStorageTest, SaveThenLoadGivesEveryFieldBack) {
    const UserInfo user = sampleUser();
    // Registered before the first save, so that the password is already known to the log check
    // when the models start to handle it.
    forbidInLog(user.passwd);
    UserInfo::shared() = user;
    UserInfo::save();

    ServerInfo servers;
    servers.items = {sampleServer(0), sampleServer(1)};
    servers.areas = {{3, QStringLiteral("香港"), QStringLiteral("HK"), 2, 2, 10}};
    ServerInfo::shared() = servers;
    ServerInfo::save();

    ConInfo con;
    con.mainurl = QStringLiteral("https://example.com/main");
    con.appstore_account = QStringLiteral("store");
    con.ios_downloadUrl = QStringLiteral("https://example.com/ios");
    con.contact_email = QStringLiteral("help@example.com");
    ConInfo::shared() = con;
    ConInfo::save();

    VersionInfo version;
    version.isForce = true;
    version.isUpdata = true;
    version.updataUrl = QStringLiteral("https://example.com/get");
    version.version = QStringLiteral("2.0");
    version.build = QStringLiteral("20");
    VersionInfo::shared() = version;
    VersionInfo::save();

    ShopInfo shop;
    // The values stand in the order id, month, uuid, connector, localprice, price, code. The empty
    // localprice has to come back as empty, not as a missing key.
    shop.items = {{7, 12, QStringLiteral("p-7"), 4, QString(), QStringLiteral("99.00"), QStringLiteral("USD")}};
    ShopInfo::shared() = shop;
    ShopInfo::save();

    // The two orders differ in everything but the currency code, so a swapped order or a value
    // taken from the wrong entry would fail the comparison.
    PayOrder orders;
    orders.items = {{true, QStringLiteral("15.00"), 1, QStringLiteral("CNY"), QStringLiteral("T1"), QStringLiteral("2026-12-01"), 1},
                    {false, QStringLiteral("30.00"), 12, QStringLiteral("CNY"), QStringLiteral("T2"), QStringLiteral("2026-12-02"), 2}};
    PayOrder::shared() = orders;
    PayOrder::save();

    GiftInfo gifts;
    gifts.items = {{QStringLiteral("2026-12-03"), 7}};
    GiftInfo::shared() = gifts;
    GiftInfo::save();

    // The content holds a line break, which JSON text can carry only in escaped form, and
    // selectIdx is set apart from its default 0.
    NewsInfo news;
    news.items = {{QStringLiteral("标题"), QStringLiteral("内容\n第二行"), QStringLiteral("2026-12-04"), true, 9}};
    news.selectIdx = 3;
    NewsInfo::shared() = news;
    NewsInfo::save();

    // Without this the comparisons below would pass on what is still in memory, even if no load
    // read anything.
    resetModels();
    UserInfo::load();
    ServerInfo::load();
    ConInfo::load();
    VersionInfo::load();
    ShopInfo::load();
    PayOrder::load();
    GiftInfo::load();
    NewsInfo::load();

    EXPECT_EQ(UserInfo::shared(), user);
    // Looked at on its own because the password does not come back out of the stored text; save()
    // writes passwd there as empty.
    EXPECT_EQ(UserInfo::shared().passwd, user.passwd);
    EXPECT_EQ(ServerInfo::shared(), servers);
    EXPECT_EQ(ConInfo::shared(), con);
    EXPECT_EQ(VersionInfo::shared(), version);
    EXPECT_EQ(ShopInfo::shared(), shop);
    EXPECT_EQ(PayOrder::shared(), orders);
    EXPECT_EQ(GiftInfo::shared(), gifts);
    EXPECT_EQ(NewsInfo::shared(), news);
}

// Compares whole strings, which pins key names, key order and the lack of spaces. The names matter
// beyond this test: load() refuses a text that lacks a key, so renaming one would make texts
// stored earlier unreadable.
TEST_F(ModelStorageTest, StoredTextsAreCompactJsonUnderTheirKeys) {
    // Nothing was set before this save, so the text shows the defaults, among them version 1.0.1
    // and build 1.
    VersionInfo::save();
    EXPECT_EQ(stored("versionInfo"),
              QStringLiteral(R"({"isForce":false,"isUpdata":false,"updataUrl":"","version":"1.0.1","build":"1"})"));
    GiftInfo::shared().items = {{QStringLiteral("2026-12-03 10:00"), 7}};
    GiftInfo::save();
    EXPECT_EQ(stored("giftInfo"), QStringLiteral(R"({"items":[{"datetime":"2026-12-03 10:00","day":7}]})"));
    NewsInfo::save();
    EXPECT_EQ(stored("newsInfo"), QStringLiteral(R"({"items":[],"selectIdx":0})"));
    PayOrder::shared().items = {{true, QStringLiteral("1"), 1, QStringLiteral("CNY"), QStringLiteral("T"), QStringLiteral("D"), 2}};
    PayOrder::save();
    EXPECT_EQ(stored("payOrder"),
              QStringLiteral(R"({"items":[{"status":true,"price":"1","month":1,"code":"CNY","tradeno":"T","datetime":"D","num":2}]})"));
    ShopInfo::shared().items = {{1, 12, QStringLiteral("u"), 2, QString(), QStringLiteral("9"), QStringLiteral("CNY")}};
    ShopInfo::save();
    EXPECT_EQ(stored("shopInfo"),
              QStringLiteral(R"({"items":[{"id":1,"month":12,"uuid":"u","connector":2,"localprice":"","price":"9","code":"CNY"}]})"));
    ServerInfo::shared().items = {sampleServer(0)};
    ServerInfo::shared().areas = {{3, QStringLiteral("H"), QStringLiteral("HK"), 1, 1, 5}};
    ServerInfo::save();
    EXPECT_EQ(stored("serverInfo"),
              QStringLiteral(R"({"items":[{"index":0,"id":40,"name":"香港 00","method":"aes-128-gcm","nodeclass":1,"area":"HK",)"
                             R"("areaname":"香港","areaid":3,"ip":"203.0.113.0","info":"线路 \"0\"","alterid":2,"payload":5,"delay":35}],)"
                             R"("areas":[{"id":3,"name":"H","code":"HK","num":1,"nodeclass":1,"payload":5}]})"));
    // An untouched configuration still writes every key with an empty value. It has to, because
    // load() turns down a text in which even one of them, such as website, is missing.
    ConInfo::save();
    EXPECT_EQ(stored("conInfo"),
              QStringLiteral(R"({"mainurl":"","shareurl":"","downloadurl":"","facebook":"","twitter":"","instagram":"",)"
                             R"("pinterest":"","version":"","telegram":"","contact_email":"","contact_telegram":"",)"
                             R"("appstore_account":"","android_downloadUrl":"","win_downloadUrl":"","mac_downloadUrl":"",)"
                             R"("website":"","ios_downloadUrl":""})"));

    // The instance holds a password while the expected text below has an empty passwd: the key
    // stays for the format, the value does not.
    UserInfo::shared().passwd = QStringLiteral("hunter2");
    forbidInLog(QStringLiteral("hunter2"));
    UserInfo::save();
    EXPECT_EQ(stored("userInfo"),
              QStringLiteral(R"({"islogin":false,"logintype":0,"vip_expire":"","class_expire":"","expire":false,"userclass":0,)"
                             R"("uuid":"","path":"","port":0,"phone":"","passwd":"","invite_code":"","invite_day":0,"invited":0,)"
                             R"("awardcount":0,"deviceid":"","selectindex":0,"selectarea":[],"smartproxy":true,"ip":"",)"
                             R"("connector":1,"connectport":0,"ref":"","online":0,"cash":"0","money":"0"})"));
    // PayInfo is never stored; it writes as JSON like the others.
    EXPECT_EQ(PayInfo::shared().toJson().dump(),
              R"({"ret":false,"qrcode":"","num":0,"month":0,"tradeno":"","msg":"","content":"","code":"CNY","price":""})");
    // Asks contains() because stored() would give an empty string for an absent key as well.
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("payInfo")));
}

// Loading is all or nothing: one absent key or one value of the wrong type, however deep in the
// text, leaves the whole instance as it was, with no mix of old and new fields.
TEST_F(ModelStorageTest, AStoredTextMissingOneKeyOrOfAnotherTypeKeepsTheOldInstance) {
    // One planted text with its check. The arrange step puts a recognisable state into the model,
    // and unchanged tells whether that state outlived the load.
    struct Case {
        const char* what;
        const char* key;
        std::string text;
        std::function<void()> arrange;
        std::function<bool()> unchanged;
    };
    // This word occurs in none of the planted texts, so finding it after the load proves that the
    // old instance is still there.
    const auto marker = QStringLiteral("kept");
    // Apart from the last one, which breaks off in the middle, each text is complete but for a
    // single defect, so only that can be the reason for refusing it. Types count as strictly as
    // keys: a status of 1 is not taken for true, and a price of 9 is not taken for the text "9".
    // The lambdas hold marker by reference, so it has to be declared before the list and outlive
    // it.
    const std::vector<Case> cases = {
        {"notices without selectIdx", "newsInfo",
         R"({"items":[{"title":"t","content":"c","datetime":"d","readed":true,"id":1}]})",
         [&] { NewsInfo::shared().items = {{marker, {}, {}, false, 5}}; },
         [&] { return NewsInfo::shared().items.size() == 1 && NewsInfo::shared().items[0].title == marker; }},
        {"an order without num", "payOrder",
         R"({"items":[{"status":true,"price":"1","month":1,"code":"CNY","tradeno":"T","datetime":"D"}]})",
         [&] { PayOrder::shared().items = {{false, marker, 1, {}, {}, {}, 1}}; },
         [&] { return PayOrder::shared().items.size() == 1 && PayOrder::shared().items[0].price == marker; }},
        {"an order status stored as 1", "payOrder",
         R"({"items":[{"status":1,"price":"1","month":1,"code":"CNY","tradeno":"T","datetime":"D","num":1}]})",
         [&] { PayOrder::shared().items = {{false, marker, 1, {}, {}, {}, 1}}; },
         [&] { return PayOrder::shared().items.size() == 1 && PayOrder::shared().items[0].price == marker; }},
        {"a reward under gift", "giftInfo", R"({"items":[{"datetime":"d","gift":7}]})",
         [&] { GiftInfo::shared().items = {{marker, 1}}; },
         [&] { return GiftInfo::shared().items.size() == 1 && GiftInfo::shared().items[0].datetime == marker; }},
        {"an area without payload", "serverInfo",
         R"({"items":[],"areas":[{"id":1,"name":"n","code":"c","num":1,"nodeclass":0}]})",
         [&] { ServerInfo::shared().items = {sampleServer(0)}; },
         [&] { return ServerInfo::shared().items.size() == 1; }},
        {"a plan price as a number", "shopInfo",
         R"({"items":[{"id":1,"month":1,"uuid":"u","connector":1,"localprice":"","price":9,"code":"CNY"}]})",
         [&] { ShopInfo::shared().items = {{1, 1, marker, 1, {}, {}, {}}}; },
         [&] { return ShopInfo::shared().items.size() == 1 && ShopInfo::shared().items[0].uuid == marker; }},
        {"a configuration without website", "conInfo",
         R"({"mainurl":"m","shareurl":"","downloadurl":"","facebook":"","twitter":"","instagram":"","pinterest":"",)"
         R"("version":"","telegram":"","contact_email":"","contact_telegram":"","appstore_account":"",)"
         R"("android_downloadUrl":"","win_downloadUrl":"","mac_downloadUrl":"","ios_downloadUrl":""})",
         [&] { ConInfo::shared().mainurl = marker; }, [&] { return ConInfo::shared().mainurl == marker; }},
        {"version data without build", "versionInfo",
         R"({"isForce":false,"isUpdata":false,"updataUrl":"","version":"9"})",
         [&] { VersionInfo::shared().version = marker; }, [&] { return VersionInfo::shared().version == marker; }},
        {"an account written before the connector count", "userInfo",
         R"({"islogin":true,"logintype":1,"vip_expire":"","class_expire":"","expire":false,"userclass":0,)"
         R"("uuid":"U","path":"","port":0,"phone":"p","passwd":"","invite_code":"","invite_day":0,"invited":0,)"
         R"("awardcount":0,"deviceid":"","selectindex":0,"selectarea":[],"smartproxy":true,"ip":"",)"
         R"("connectport":0,"ref":"","online":0,"cash":"0","money":"0"})",
         [&] { UserInfo::shared().phone = marker; }, [&] { return UserInfo::shared().phone == marker; }},
        {"not JSON", "userInfo", "{\"islogin\":", [&] { UserInfo::shared().phone = marker; },
         [&] { return UserInfo::shared().phone == marker; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before arrange: a marker left by the previous case could otherwise satisfy this
        // one, as payOrder and userInfo turn up more than once.
        resetModels();
        c.arrange();
        store(c.key, c.text);
        // All eight models load although one key was planted, so the check would also notice a
        // load that disturbs another model.
        UserInfo::load();
        ServerInfo::load();
        ConInfo::load();
        VersionInfo::load();
        ShopInfo::load();
        PayOrder::load();
        GiftInfo::load();
        NewsInfo::load();
        EXPECT_TRUE(c.unchanged());
        // Takes the planted text away again, or the loads of the following cases would read it
        // too.
        UserDefaults::standard().remove(QString::fromLatin1(c.key));
    }
}

// Covers texts that still carry the password in the clear. Load takes it over into the instance
// and rewrites the stored text with an empty passwd.
TEST_F(ModelStorageTest, AClearTextPasswordMovesOutOfTheStoredTextAtLoad) {
    forbidInLog(QStringLiteral("old-secret"));
    // Planted by hand, since save() leaves passwd empty and could not produce this text.
    store("userInfo",
          R"({"islogin":true,"logintype":1,"vip_expire":"","class_expire":"","expire":false,"userclass":0,)"
          R"("uuid":"U","path":"","port":0,"phone":"p@example.com","passwd":"old-secret","invite_code":"","invite_day":0,)"
          R"("invited":0,"awardcount":0,"deviceid":"","selectindex":0,"selectarea":[],"smartproxy":true,"ip":"",)"
          R"("connector":1,"connectport":0,"ref":"","online":0,"cash":"0","money":"0"})");
    UserInfo::load();
    EXPECT_EQ(UserInfo::shared().passwd, QStringLiteral("old-secret"));
    // No save was called up to here, so load itself must have rewritten the text. The phone is
    // checked as well, to show that only the password was taken out.
    EXPECT_EQ(storedJson("userInfo")["passwd"], "");
    EXPECT_EQ(storedJson("userInfo")["phone"], "p@example.com");
    // No Secret Service here: the password lives on in memory for the rest of the process,
    // and one line says so.
    resetModels();
    // By now the stored text has no password and the instance is blank, so the value can only come
    // from where the first load put it.
    UserInfo::load();
    EXPECT_EQ(UserInfo::shared().passwd, QStringLiteral("old-secret"));
    UserInfo::save();
    // By this point two loads and one save have dealt with the password, yet the message may
    // appear only once in the process.
    const QStringList lines = logLines().filter(QStringLiteral("kept in memory only"));
    EXPECT_EQ(lines.size(), 1) << logLines().join(u'\n').toStdString();
    EXPECT_FALSE(stored("userInfo").contains(QStringLiteral("old-secret")));
    // An empty password removes it.
    UserInfo::shared().passwd.clear();
    UserInfo::save();
    // Expects no value at all rather than an empty one: saving an empty password deletes the
    // entry.
    EXPECT_FALSE(Keychain::password(QStringLiteral("userInfo.passwd")).has_value());
}

// Looks at the shared instances before any load or save. These values are also what an account
// falls back to after a reset, so changing one here changes the state of a signed-out user.
TEST_F(ModelStorageTest, SharedInstancesStartWithTheirDefaults) {
    const UserInfo& u = UserInfo::shared();
    EXPECT_FALSE(u.islogin);
    EXPECT_TRUE(u.smartproxy);
    EXPECT_EQ(u.connector, 1);
    // Cash and money are kept as text, so the default is the string "0" and not an empty string or
    // a number.
    EXPECT_EQ(u.cash, QStringLiteral("0"));
    EXPECT_EQ(u.money, QStringLiteral("0"));
    EXPECT_EQ(u.selectindex, 0);
    EXPECT_EQ(VersionInfo::shared().version, QStringLiteral("1.0.1"));
    EXPECT_EQ(VersionInfo::shared().build, QStringLiteral("1"));
    const PayInfo& pay = PayInfo::shared();
    EXPECT_EQ(pay.code, QStringLiteral("CNY"));
    EXPECT_FALSE(pay.ret);
    EXPECT_EQ(pay.num, 0);
    EXPECT_EQ(pay.month, 0);
    EXPECT_TRUE(pay.qrcode.isEmpty() && pay.tradeno.isEmpty() && pay.msg.isEmpty() && pay.content.isEmpty() &&
                pay.price.isEmpty());
}

}  // namespace
