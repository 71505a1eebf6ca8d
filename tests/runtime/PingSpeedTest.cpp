/*
 * Drives the latency sweep without a network: a factory gives each sweep a fake service that
 * resolves names from a map and makes pingers that stay silent until the test answers them. The
 * fixture's menu hooks and the service's callback write to one event list, so tests can check the
 * order of title changes, pingers, menu rebuilds and table reloads. A typical test adds profiles,
 * starts a sweep, hands in replies, waits until inPing() turns false and then compares the listed
 * profiles with the stored ones. The closing tests cover the delays kept by position in the server
 * list and the JSON form of a ping result.
 */
#include "support/TestEnvironment.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/PingSpeed.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"

#include <QLocale>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

using testsupport::IsolatedTest;
using testsupport::LogCapture;
using testsupport::waitUntil;

namespace {

// Records what the sweep asks of the echo facility; replies are handed in by the test.
class FakePinger : public Pinger {
public:
    // Inside each pair of parentheses the name means the parameter, outside it the member. The
    // strings are moved in, while the settings are copied and so do not depend on the caller's
    // object.
    FakePinger(QString host, QString address, const PingerSettings& settings)
        : host(std::move(host)), address(std::move(address)), settings(settings) {}

    void setReplyHandler(ReplyHandler h) override { handler = std::move(h); }
    // Nothing answers by itself: a started pinger keeps its sweep waiting until the test calls
    // reply().
    void start() override { started = true; }
    void stop() override { stopped = true; }

    // As the real pinger: nothing reaches the handler once stopped.
    void reply(const PingReply& r) {
        // answerAll() runs again and again during a sweep, so a pinger not yet started, or already
        // stopped after its first reply, has to drop the answer here.
        if (started && !stopped && handler) handler(r);
    }

    QString host;
    QString address;
    PingerSettings settings;
    ReplyHandler handler;
    bool started = false;
    bool stopped = false;
};

// Each service holds its own copy of the address map, taken when it is made. A test must therefore
// fill addresses_ before the sweep that needs them; later additions reach only the next sweep.
class FakePingService : public PingService {
public:
    explicit FakePingService(std::map<QString, QString> addresses, std::function<void(const QString&)> onPinger)
        : addresses_(std::move(addresses)), onPinger_(std::move(onPinger)) {}

    std::optional<QString> lookupIPv4(const QString& host) override {
        std::lock_guard lock(mutex_);
        // Noted before the search, so a host that fails to resolve is recorded too.
        lookedUp_ << host;
        const auto found = addresses_.find(host);
        if (found == addresses_.end()) return std::nullopt;
        return found->second;
    }

    std::shared_ptr<Pinger> makePinger(const QString& host, const QString& address,
                                       const PingerSettings& settings) override {
        // The service shares ownership with the sweep, so a test can still inspect or answer a
        // pinger after the sweep has let go of it.
        auto pinger = std::make_shared<FakePinger>(host, address, settings);
        pingers.push_back(pinger);
        if (onPinger_) onPinger_(host);
        return pinger;
    }

    QStringList lookedUp() const {
        std::lock_guard lock(mutex_);
        return lookedUp_;
    }

    // Gives the first pinger made for the host, or null when the sweep made none; callers check
    // for null before they reply through it.
    std::shared_ptr<FakePinger> pingerFor(const QString& host) const {
        for (const auto& p : pingers)
            if (p->host == host) return p;
        return nullptr;
    }

    std::vector<std::shared_ptr<FakePinger>> pingers;

private:
    std::map<QString, QString> addresses_;
    std::function<void(const QString&)> onPinger_;
    mutable std::mutex mutex_;
    QStringList lookedUp_;
};

const QString kUserId = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");

// Both placeholders are filled by one arg() call, which does not look for markers in the text it
// has just inserted.
QString pingVmessJson(const QString& address) {
    return QStringLiteral(R"({"outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"%1","port":443,)"
                          R"("users":[{"id":"%2","alterId":0}]}]}}]})")
        .arg(address, kUserId);
}

QString shadowsocksJson(const QString& address) {
    return QStringLiteral(R"({"outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"%1",)"
                          R"("port":8388,"method":"aes-128-gcm","password":"secret"}]}}]})")
        .arg(address);
}

// An empty list gives "servers":[], a valid document without a host to ping. With two addresses
// the order matters, since the sweep is expected to take the first.
QString socksJson(const QStringList& addresses) {
    QStringList servers;
    for (const QString& a : addresses) servers << QStringLiteral(R"({"address":"%1","port":1080})").arg(a);
    return QStringLiteral(R"({"outbounds":[{"protocol":"socks","settings":{"servers":[%1]}}]})")
        .arg(servers.join(u','));
}

// The address is well formed, yet the tests expect an empty ping host for this protocol.
QString httpJson(const QString& address) {
    return QStringLiteral(
               R"({"outbounds":[{"protocol":"http","settings":{"servers":[{"address":"%1","port":8080}]}}]})")
        .arg(address);
}

class PingSpeedTest : public IsolatedTest {
protected:
    LogCapture log_;
    QStringList events_;  // what reached the menu, and each pinger made, in order
    // Plays the title of the menu's ping item: the hooks read and write it, and an empty optional
    // means that the menu has no such item.
    std::optional<QString> menuTitle_ = QStringLiteral("Ping");
    int rebuilds_ = 0;
    // One entry for each call of the factory, kept after the sweep ends, so the size also tells
    // how many sweeps really ran.
    std::vector<std::shared_ptr<FakePingService>> services_;
    std::map<QString, QString> addresses_;
    // A default-constructed QLocale takes the default locale of that moment, which is before any
    // test changes it; TearDown() puts it back.
    QLocale savedLocale_;

    void SetUp() override {
        IsolatedTest::SetUp();
        // The lambda reads addresses_ when a sweep asks for its service, not here, so tests can
        // fill the map after SetUp().
        PingService::setFactory([this] {
            auto service = std::make_shared<FakePingService>(
                addresses_, [this](const QString& host) { events_ << QStringLiteral("pinger ") + host; });
            services_.push_back(service);
            return service;
        });
        PingSpeed::setMenuHooks({
            .pingItemTitle = [this] { return menuTitle_; },
            .setPingItemTitle =
                [this](const QString& title) {
                    menuTitle_ = title;
                    events_ << QStringLiteral("title ") + title;
                },
            .rebuildServerMenu =
                [this] {
                    ++rebuilds_;
                    events_ << QStringLiteral("rebuild");
                },
            .reloadProfileTable = [this] { events_ << QStringLiteral("table"); },
        });
    }

    void TearDown() override {
        // A sweep left running would outlive the test's HOME.
        answerAll({0.001, std::nullopt});
        // The factory and the hooks point into this fixture. They are taken out before it is
        // destroyed, but only after the sweep has ended, as a running one still calls them.
        EXPECT_TRUE(waitUntil([] { return !PingSpeed::inPing(); }));
        PingService::setFactory({});
        PingSpeed::setMenuHooks({});
        QLocale::setDefault(savedLocale_);
        IsolatedTest::TearDown();
    }

    // Answers every started pinger of every sweep that still waits for its reply.
    void answerAll(const PingReply& answer) {
        // Goes through the services of earlier sweeps as well; their stopped pingers ignore the
        // answer.
        for (const auto& service : services_)
            for (const auto& p : service->pingers) p->reply(answer);
    }

    // A whole sweep: every pinger it starts answers at once with `answer`.
    void sweep(const PingReply& answer = {0.001, std::nullopt}) {
        // The answers are given inside the polling condition because pingers may start after the
        // first poll; a single round could miss those and leave the sweep waiting. A failed ASSERT
        // here leaves only this helper, and the calling test goes on.
        PingSpeed::pingSpeed();
        ASSERT_TRUE(waitUntil([&] {
            answerAll(answer);
            return !PingSpeed::inPing();
        }));
    }

    // Starts a sweep and waits until it has started `pingers` pingers, which wait for the
    // test to answer them.
    void startSweep(std::size_t pingers) {
        PingSpeed::pingSpeed();
        // The count must match exactly. If the sweep makes more or fewer pingers than the test
        // expects, the wait runs out and the assertion fails.
        ASSERT_TRUE(waitUntil([&] { return lastService().pingers.size() == pingers; }));
    }

    // Needs at least one service, since back() on an empty vector is undefined; call it only after
    // a sweep has been started.
    FakePingService& lastService() { return *services_.back(); }

    // Searches the list in memory and returns the first match, so remarks have to be unique within
    // a test.
    static std::shared_ptr<V2rayItem> listed(const QString& remark) {
        for (const auto& p : V2rayServer::profiles())
            if (p->remark == remark) return p;
        return nullptr;
    }
    // Takes the archive name from the listed profile and loads a separate object from storage,
    // which lets a test check both copies. A profile gone from the list gives null here even if
    // its archive were still stored.
    static std::shared_ptr<V2rayItem> stored(const QString& remark) {
        const auto p = listed(remark);
        return p ? V2rayItem::loadByName(p->name) : nullptr;
    }
};

TEST_F(PingSpeedTest, PingsTheServerOfEveryValidProfileOnce) {
    struct Case {
        QString remark;
        QString json;
        bool valid;
        QString host;  // pingHostOfProfile
    };
    // Each row differs in one reason to be pinged or passed over: protocol, empty server list,
    // validity flag, a name that does not resolve, or a host that forms no URL.
    const std::vector<Case> cases = {
        {"vmess", pingVmessJson("vmess.example"), true, "vmess.example"},
        {"shadowsocks", shadowsocksJson("198.51.100.2"), true, "198.51.100.2"},
        {"socks", socksJson({"socks.example", "second.example"}), true, "socks.example"},
        {"socks without servers", socksJson({}), true, ""},
        {"http", httpJson("198.51.100.9"), true, ""},
        {"invalid vmess", pingVmessJson("invalid.example"), false, "invalid.example"},
        {"unresolved", pingVmessJson("nowhere.example"), true, "nowhere.example"},
        {"no url", pingVmessJson("two words"), true, "two words"},
    };
    // The second socks server and the invalid profile's host do resolve, so their absence from the
    // lookups shows that they were never asked for. The host of "unresolved" is left out to make
    // its lookup fail.
    addresses_ = {{"vmess.example", "203.0.113.1"},
                  {"198.51.100.2", "198.51.100.2"},
                  {"socks.example", "203.0.113.3"},
                  {"second.example", "203.0.113.4"},
                  {"invalid.example", "203.0.113.5"}};
    for (const Case& c : cases) V2rayServer::addProfile(c.remark, c.json, c.valid, QString(), QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remark.toStdString());
        EXPECT_EQ(PingSpeed::pingHostOfProfile(*listed(c.remark)), c.host);
    }

    sweep();

    ASSERT_EQ(services_.size(), 1u);  // one service serves the whole sweep
    // Of eight profiles one is invalid, two have an empty host and one has a host with a space,
    // which leaves four lookups. One of these fails, so three pingers follow, in the order of the
    // list.
    EXPECT_EQ(lastService().lookedUp(),
              (QStringList{"vmess.example", "198.51.100.2", "socks.example", "nowhere.example"}));
    QStringList pinged;
    for (const auto& p : lastService().pingers) {
        pinged << p->host + u'=' + p->address;
        EXPECT_TRUE(p->started);
        EXPECT_EQ(p->settings.payloadSize, 64);
        EXPECT_EQ(p->settings.interval, std::chrono::milliseconds(500));
        EXPECT_EQ(p->settings.timeout, std::chrono::milliseconds(5000));
    }
    EXPECT_EQ(pinged,
              (QStringList{"vmess.example=203.0.113.1", "198.51.100.2=198.51.100.2", "socks.example=203.0.113.3"}));
    // Empty hosts and hosts that form no URL are named; an unresolved host is skipped quietly.
    EXPECT_EQ(log_.printLines(), (QStringList{"ping start", "not host ", "not host ", "not host two words"}));
}

TEST_F(PingSpeedTest, TestingTitleFollowsTheSettingAndTheLanguageAndIsRestored) {
    struct Case {
        bool fastest;
        QLocale locale;
        QString title;
    };
    // The two English locales differ in country but share their wording, so the language decides;
    // German falls back to the Chinese text. The space at the end of the second title is part of
    // what is compared.
    const std::vector<Case> cases = {
        {true, QLocale(QLocale::English, QLocale::UnitedStates), "Ping Speed - In Testing(Choose fastest server)"},
        {false, QLocale(QLocale::English, QLocale::UnitedKingdom), "Ping Speed - In Testing "},
        {true, QLocale(QLocale::Chinese, QLocale::China), "Ping Speed - 测试中(选择最快服务器)"},
        {false, QLocale(QLocale::German, QLocale::Germany), "Ping Speed - 测试中"},
    };
    addresses_ = {{"vmess.example", "203.0.113.1"}};
    V2rayServer::addProfile("one", pingVmessJson("vmess.example"), true, QString(), QString());
    const QString current = V2rayServer::profiles().back()->name;
    UserDefaults::standard().setString("v2rayCurrentServerName", current);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        UserDefaults::standard().setBool("autoSelectFastestServer", c.fastest);
        QLocale::setDefault(c.locale);
        // The checks below count from both ends of the list, so events of the previous case must
        // not remain in it.
        events_.clear();
        sweep();
        // The testing title stands until the reply is in; the finish puts the old one back,
        // then refreshes the menu and the window's table.
        ASSERT_GE(events_.size(), 5);
        // Two events open the sweep and three close it, hence the minimum of five. Whatever is
        // recorded between them is not checked.
        EXPECT_EQ(events_.mid(0, 2), (QStringList{"title " + c.title, "pinger vmess.example"}));
        EXPECT_EQ(events_.mid(events_.size() - 3), (QStringList{"title Ping", "rebuild", "table"}));
        EXPECT_EQ(menuTitle_, QStringLiteral("Ping"));
        // The only profile is already the current one, so the name must stay the same whether or
        // not the fastest server is to be chosen.
        EXPECT_EQ(UserDefaults::standard().string("v2rayCurrentServerName"), current);
    }
}

TEST_F(PingSpeedTest, SweepWithoutAPingItemOrValidProfiles) {
    // No valid profile: the title comes and goes, the list and the views are refreshed.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    V2rayServer::addProfile("invalid", pingVmessJson("vmess.example"), false, QString(), QString());
    sweep();
    // The whole list is compared: without a valid profile no pinger is made and no reply stored,
    // so nothing can come between these four.
    EXPECT_EQ(events_, (QStringList{"title Ping Speed - 测试中", "title Ping", "rebuild", "table"}));
    EXPECT_TRUE(lastService().lookedUp().isEmpty());

    // No ping item: no title is shown or restored, the sweep still runs.
    menuTitle_.reset();
    // Drops the titles recorded by the first sweep, which would otherwise make the last check of
    // this test fail.
    events_.clear();
    addresses_ = {{"vmess.example", "203.0.113.1"}};
    V2rayServer::addProfile("valid", pingVmessJson("vmess.example"), true, QString(), QString());
    sweep();
    ASSERT_GE(events_.size(), 3);
    EXPECT_EQ(events_.front(), "pinger vmess.example");
    EXPECT_EQ(events_.mid(events_.size() - 2), (QStringList{"rebuild", "table"}));
    EXPECT_FALSE(events_.join(u'|').contains("title"));
}

TEST_F(PingSpeedTest, SecondSweepWhileOneRunsOnlySaysSo) {
    addresses_ = {{"vmess.example", "203.0.113.1"}};
    V2rayServer::addProfile("one", pingVmessJson("vmess.example"), true, QString(), QString());
    startSweep(1);
    ASSERT_TRUE(PingSpeed::inPing());
    // Started, but its pinger has not answered: the sweep still runs.
    PingSpeed::pingSpeed();
    answerAll({0.001, std::nullopt});
    ASSERT_TRUE(waitUntil([] { return !PingSpeed::inPing(); }));

    // The refused call asks for no service and makes no pinger. It prints "ping start" before it
    // finds the other sweep running, which is why that line appears twice.
    EXPECT_EQ(services_.size(), 1u);
    EXPECT_EQ(lastService().pingers.size(), 1u);
    EXPECT_EQ(log_.printLines(), (QStringList{"ping start", "ping start", "ping inPing"}));
    // The old title comes back once, from the sweep that ran; the refused call does not touch it.
    EXPECT_EQ(events_.count("title Ping"), 1);
}

TEST_F(PingSpeedTest, ReplyWritesTheLatencyText) {
    struct Case {
        const char* what;
        PingReply reply;
        QString speed;
        QStringList printed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Durations are in seconds and are shown as milliseconds with two decimals: 0.02345 gives
    // 23.45ms, and 0.0000412 is 0.0412 ms, shown as 0.04ms. The error text does not decide what is
    // stored: a time-out with a number is written, while NaN leaves the -1ms of a new profile.
    const std::vector<Case> cases = {
        {"echo", {0.02345, std::nullopt}, "23.45ms", {}},
        {"fast echo", {0.0000412, std::nullopt}, "0.04ms", {}},
        // A time-out shows the time waited.
        {"time-out", {5.0012, QStringLiteral("timed out")}, "5001.20ms", {"ping error vmess.example timed out"}},
        // Nothing measured: the speed stays.
        {"no socket", {nan, QStringLiteral("no ICMP socket")}, "-1ms", {"ping error vmess.example no ICMP socket"}},
    };
    addresses_ = {{"vmess.example", "203.0.113.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new profile for each case starts again at -1ms; otherwise the last case would find the
        // time-out's speed.
        V2rayServer::removeAllProfiles();
        V2rayServer::addProfile("one", pingVmessJson("vmess.example"), true, QString(), QString());
        startSweep(1);
        const auto pinger = lastService().pingerFor("vmess.example");
        ASSERT_TRUE(pinger);
        // The log grows over all cases. Taking its length after the sweep has started leaves only
        // the lines caused by the reply to compare.
        const QStringList printedBefore = log_.printLines();

        pinger->reply(c.reply);

        // Checked without a wait, because stopping the pinger and printing happen inside reply().
        // The speed is certain to be stored only when the sweep has ended.
        EXPECT_TRUE(pinger->stopped);
        EXPECT_EQ(log_.printLines().mid(printedBefore.size()), c.printed);
        // The sweep ends once the result is stored.
        ASSERT_TRUE(waitUntil([] { return !PingSpeed::inPing(); }));
        EXPECT_EQ(stored("one")->speed, c.speed);
        EXPECT_EQ(listed("one")->speed, c.speed);
        // The listed profile reads its text from the new archive; the old bytes are gone.
        EXPECT_EQ(listed("one")->json(), pingVmessJson("vmess.example"));
        EXPECT_TRUE(listed("one")->readsFrom(*UserDefaults::standard().data(listed("one")->name)));
    }
}

TEST_F(PingSpeedTest, LateRepliesKeepEditsAndDoNotBringBackRemovedProfiles) {
    addresses_ = {{"a.example", "203.0.113.1"}, {"b.example", "203.0.113.2"}, {"c.example", "203.0.113.3"}};
    V2rayServer::addProfile("kept", pingVmessJson("a.example"), true, "vmess://kept", QString());
    V2rayServer::addProfile("removed", pingVmessJson("b.example"), true, QString(), QString());
    const QString removedName = listed("removed")->name;
    startSweep(2);
    const auto first = lastService().pingerFor("a.example");
    const auto second = lastService().pingerFor("b.example");
    ASSERT_TRUE(first && second);

    // While the pingers wait, the user edits one profile and removes the other.
    const auto& list = V2rayServer::profiles();
    // Each call searches by the remark the profile has at that moment, so after the rename it must
    // be asked for "edited". An unknown remark gives the list's size, not -1.
    const auto indexOf = [&list](const QString& remark) {
        return static_cast<qsizetype>(
            std::find_if(list.begin(), list.end(), [&](const auto& p) { return p->remark == remark; }) - list.begin());
    };
    V2rayServer::setRemarkAt(indexOf("kept"), "edited");
    // The profile now names another server while the pinger for a.example is still waiting. Its
    // late reply must change the speed only and not bring back the old JSON.
    V2rayServer::saveProfileAt(indexOf("edited"), true, pingVmessJson("c.example"));
    V2rayServer::removeProfileAt(indexOf("removed"));
    const QStringList namesAfterEdit = UserDefaults::standard().stringArray("v2rayServerList").value_or(QStringList());

    first->reply({0.012, std::nullopt});
    second->reply({0.034, std::nullopt});
    ASSERT_TRUE(waitUntil([] { return !PingSpeed::inPing(); }));

    const auto edited = stored("edited");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->speed, "12.00ms");
    EXPECT_EQ(edited->json(), pingVmessJson("c.example"));
    EXPECT_EQ(edited->url, "vmess://kept");
    EXPECT_EQ(listed("edited")->speed, "12.00ms");
    // Looks for the archive's key itself: stored() starts from the list and would give null for a
    // removed profile even if the reply had written the archive again.
    EXPECT_FALSE(UserDefaults::standard().contains(removedName));
    EXPECT_EQ(UserDefaults::standard().stringArray("v2rayServerList"), namesAfterEdit);
    EXPECT_FALSE(listed("removed"));
    EXPECT_TRUE(second->stopped);

    // The next sweep writes its own result over it.
    sweep({0.02, std::nullopt});
    ASSERT_EQ(services_.size(), 2u);
    // The new sweep pings the edited address, and its 0.02 s replaces the 12.00ms measured for the
    // old one.
    EXPECT_TRUE(lastService().pingerFor("c.example"));
    EXPECT_EQ(stored("edited")->speed, "20.00ms");
}

// Replies that come together are stored together: every profile gets its delay, in storage
// and in the server submenu, with one menu rebuild for the lot instead of one per reply.
TEST_F(PingSpeedTest, ASweepStoresEveryDelayAndTheMenuShowsItWithoutARebuildPerReply) {
    constexpr int kProfiles = 300;
    MenuController menu;
    // Replaces the whole set of hooks, so this test has no ping item and no table. The rebuild
    // goes to a real MenuController, whose entries are compared at the end.
    PingSpeed::setMenuHooks({.rebuildServerMenu = [this, &menu] {
        ++rebuilds_;
        menu.rebuildServerMenu();
    }});
    for (int i = 0; i < kProfiles; ++i) {
        const QString host = QStringLiteral("host%1.example").arg(i);
        // Keeps the last number between 1 and 250: profile 249 gets 250 and profile 250 gets 1
        // again. Addresses repeat, so pingers are found by host, which is unique.
        addresses_[host] = QStringLiteral("203.0.113.%1").arg(1 + i % 250);
        V2rayServer::addProfile(QStringLiteral("server %1").arg(i), pingVmessJson(host), true, QString(), QString());
    }
    startSweep(kProfiles);
    // Taken after the sweep has started, so only rebuilds from the replies onward are counted.
    const int rebuildsBefore = rebuilds_;
    for (int i = 0; i < kProfiles; ++i) {
        const auto pinger = lastService().pingerFor(QStringLiteral("host%1.example").arg(i));
        ASSERT_TRUE(pinger);
        // Every profile gets a delay of its own, from 10 ms for the first to 309 ms for the last,
        // so a result stored with the wrong profile would show.
        pinger->reply({(10 + i) / 1000.0, std::nullopt});
    }
    const auto speedOf = [](int i) { return QStringLiteral("%1.00ms").arg(10 + i); };
    // The sweep ends with every result stored.
    ASSERT_TRUE(waitUntil([] { return !PingSpeed::inPing(); }));
    for (int i = 0; i < kProfiles; ++i) EXPECT_EQ(stored(QStringLiteral("server %1").arg(i))->speed, speedOf(i));
    const std::vector<ServerMenuEntry>& entries = menu.serverEntries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kProfiles));
    for (int i = 0; i < kProfiles; ++i) {
        EXPECT_EQ(listed(QStringLiteral("server %1").arg(i))->speed, speedOf(i));
        EXPECT_EQ(entries[static_cast<std::size_t>(i)].title,
                  MenuController::serverTitle(speedOf(i), QStringLiteral("server %1").arg(i)));
    }
    EXPECT_GE(rebuilds_ - rebuildsBefore, 1);
    // For 300 replies the limit is 30, so at most 29 rebuilds pass; one per reply would fail by
    // far.
    EXPECT_LT(rebuilds_ - rebuildsBefore, kProfiles / 10);
}

TEST_F(PingSpeedTest, ServerListDelayStoresWholeMillisecondsInsideTheList) {
    struct Case {
        const char* what;
        qsizetype position;
        double duration;
        std::vector<qint64> delays;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut off, not rounded: 0.0456 s is 45.6 ms and gives 45, and 5.00091 s gives
    // 5000. A position outside the two items, or a duration that is not finite, leaves both delays
    // at 0.
    const std::vector<Case> cases = {
        {"first", 0, 0.0456, {45, 0}},       {"last, time-out", 1, 5.00091, {0, 5000}},
        {"past the end", 2, 0.0456, {0, 0}}, {"negative", -1, 0.0456, {0, 0}},
        {"not a number", 0, nan, {0, 0}},    {"infinite", 1, inf, {0, 0}},
    };
    int posted = 0;
    // The hub is shared and the callback refers to a local counter, so the observer has to be
    // removed before this test returns.
    NotificationHub::shared().addObserver(this, "kReflushDelayViewNotification", [&posted](const QString& object) {
        ++posted;
        EXPECT_TRUE(object.isEmpty());
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerInfo::shared().items = {serverItem{.name = "a"}, serverItem{.name = "b"}};
        posted = 0;
        // Made directly, without a service or a sweep, since the function under test takes the
        // pinger as an argument. It has to stop the pinger even when it records nothing.
        FakePinger pinger("h", "203.0.113.1", PingerSettings{});
        PingSpeed::recordServerPingDelay({c.duration, std::nullopt}, c.position, pinger);
        EXPECT_EQ(ServerInfo::shared().items[0].delay, c.delays[0]);
        EXPECT_EQ(ServerInfo::shared().items[1].delay, c.delays[1]);
        // Both delays at 0 mean that the reply was rejected, and then no notification may be sent.
        const bool changed = c.delays != std::vector<qint64>{0, 0};
        EXPECT_EQ(posted, changed ? 1 : 0);
        // The list is stored before the notification, so a reader sees the new delay.
        const QString stored = UserDefaults::standard().string(QStringLiteral("serverInfo")).value_or(QString());
        if (changed) {
            // At most one of the two delays is not 0, so their sum is the recorded one, as in 0 +
            // 5000. Rejected cases skip this check because storage may still hold the text of an
            // earlier case.
            EXPECT_TRUE(stored.contains(QStringLiteral("\"delay\":%1").arg(c.delays[0] + c.delays[1])))
                << stored.toStdString();
        }
        EXPECT_TRUE(pinger.stopped);
    }
    NotificationHub::shared().removeObserver(this);
    ServerInfo::shared().items.clear();
}

TEST(PingItemTest, JsonKeys) {
    const pingItem item{"config.A", "203.0.113.1", "23.45ms"};
    const auto json = item.toJson();
    // Here name comes before host, an order that plain nlohmann::json, which sorts its keys, would
    // not print. The next check therefore parses the text again to give fromJson() that plain
    // type.
    EXPECT_EQ(json.dump(), R"({"name":"config.A","host":"203.0.113.1","ping":"23.45ms"})");
    EXPECT_EQ(pingItem::fromJson(nlohmann::json::parse(json.dump())), item);
    // A missing "ping" key makes the whole conversion fail instead of giving an item with an empty
    // field.
    EXPECT_FALSE(pingItem::fromJson(nlohmann::json::parse(R"({"name":"config.A","host":"h"})")));
}

}  // namespace
