#include "support/RuntimeFixtures.h"
#include "support/SubscriptionOrigin.h"
#include "support/TestEnvironment.h"

#include "Quorrin/profiles/ImportUri.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubSync.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <httplib.h>

#include <atomic>
#include <thread>

#include <map>

using namespace std::chrono_literals;
using testsupport::IsolatedTest;
using testsupport::LogCapture;
using testsupport::SubscriptionOrigin;

namespace {

struct ProfileView {
    QString remark;
    QString url;
    QString subscribe;
    bool isValid;
    bool operator==(const ProfileView&) const = default;
};

void PrintTo(const ProfileView& p, std::ostream* os) {
    *os << "{" << p.remark.toStdString() << ", " << p.url.toStdString() << ", " << p.subscribe.toStdString() << ", "
        << p.isValid << "}";
}

class SubscriptionSyncTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        log_ = std::make_unique<LogCapture>();
        NotificationHub::shared().addObserver(this, V2raySubSync::kNotification,
                                              [this](const QString& text) { progress_ << text; });
        V2rayServer::removeAllProfiles();
    }
    void TearDown() override {
        NotificationHub::shared().removeObserver(this);
        V2raySubSync::setDownloadTimeout(HttpClient::kDefaultTimeout);
        V2raySubSync::setDownloadDeadline(V2raySubSync::kDefaultDownloadDeadline);
        log_.reset();
        IsolatedTest::TearDown();
    }

    // Runs a sync and waits (bounded) until every subscription has come to its end: its
    // download failed, its body was refused, or its list was imported (which happens at once
    // after "del old from url : ").
    bool syncAndWait(int subscriptions) {
        V2raySubSync::syncAll();
        return testsupport::waitUntil([&] { return ended() >= subscriptions; }, 20s);
    }
    int ended() const {
        int n = 0;
        for (const QString& p : progress_)
            if (p.startsWith("loading fail : ") || p.startsWith("parse fail : ") || p.startsWith("del old from url : "))
                ++n;
        return n;
    }

    static std::vector<ProfileView> profiles() {
        std::vector<ProfileView> out;
        for (const auto& p : V2rayServer::profiles()) out.push_back({p->remark, p->url, p->subscribe, p->isValid});
        return out;
    }
    static QString subscriptionName(qsizetype index) { return V2raySubscribe::subscriptionAt(index)->name; }

    QStringList progress_;
    std::unique_ptr<LogCapture> log_;
};

QString base64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }
QString base64Url(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// One link of each scheme, as providers list them.
const QString kVmess = QStringLiteral("vmess://") +
                       base64(QStringLiteral(R"({"v":"2","ps":"Tokyo 01","add":"vm.example.org","port":"443",)"
                                             R"("id":"27848739-7e62-4138-9fd3-098a63964b6b","aid":"0","net":"ws",)"
                                             R"("type":"none","host":"cdn.example.org","path":"/ws","tls":"tls"})"));
const QString kSs = QStringLiteral("ss://") + base64Url(QStringLiteral("aes-256-gcm:secret-1")) +
                    QStringLiteral("@198.51.100.7:8388#Home%20Box");
const QString kSsr = QStringLiteral("ssr://") +
                     base64Url(QStringLiteral("198.51.100.8:8443:origin:chacha20-ietf-poly1305:plain:") +
                               base64Url("pw-2") + QStringLiteral("/?remarks=") + base64Url(QStringLiteral("Osaka")));

// Base64 wrapped at 76 characters, as many providers send it.
QString wrappedBase64(const QString& text) {
    const QString flat = base64(text);
    QStringList lines;
    for (qsizetype at = 0; at < flat.size(); at += 76) lines << flat.mid(at, 76);
    return lines.join(u'\n') + u'\n';
}

TEST_F(SubscriptionSyncTest, WithoutSubscriptionsOnlyTheHintIsPosted) {
    SubscriptionOrigin origin;
    V2raySubSync::syncAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(progress_, QStringList{"fail:  please add Subscription Url\n"});
    EXPECT_TRUE(origin.requests().isEmpty());
    EXPECT_TRUE(log_->printLines().contains("sync from Subscribe list"));
}

// Downloads that bring no list: the subscription's profiles stay as they were.
TEST_F(SubscriptionSyncTest, FailedDownloadsAndUnusableBodiesKeepTheOldProfiles) {
    SubscriptionOrigin origin;
    ASSERT_TRUE(origin.running());
    testsupport::ListeningSocket silent;  // accepts, never answers
    const testsupport::ClosedLoopbackPort closed;
    const QString refused = QStringLiteral("http://127.0.0.1:%1/list").arg(closed.port());
    const QString silentUrl = QStringLiteral("http://127.0.0.1:%1/list").arg(silent.port());

    struct Case {
        const char* what;
        SubscriptionOrigin::Answer answer;
        QString url;   // "" for the origin's "/list"
        QString last;  // the progress text that ends the subscription
    };
    const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    const std::vector<Case> cases = {
        {"undecodable body",
         {200, "text/plain", "dm1lc3M6Ly8*notbase64!"},
         "",
         "parse fail : dm1lc3M6Ly8*notbase64!\n"},
        {"empty 200", {200, "text/plain", ""}, "", "parse fail : \n"},
        {"blank 200", {200, "text/plain", " \r\n\r\n"}, "", "parse fail :  \r\n\r\n\n"},
        {"text without a link", {200, "text/plain", "aGVsbG8gd29ybGQ="}, "", "parse fail : aGVsbG8gd29ybGQ=\n"},
        {"web page with a colon",
         {200, "text/html", "<a href=\"https://x\">x</a>"},
         "",
         "parse fail : <a href=\"https://x\">x</a>\n"},
        {"500 with HTML", {500, "text/html", html}, "", "loading fail : URL\n"},
        {"connection refused", {}, refused, "loading fail : URL\n"},
        {"time-out", {}, silentUrl, "loading fail : URL\n"},
        {"not a URL", {}, QStringLiteral("http://exa mple.org/list"), "loading fail : URL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Short only where the time-out is the case: a loaded machine may take longer than
        // that to bring the first reply of the process.
        V2raySubSync::setDownloadTimeout(c.url == silentUrl ? 300ms : 10s);
        progress_.clear();
        V2rayServer::removeAllProfiles();
        while (!V2raySubscribe::subscriptions().empty()) V2raySubscribe::removeSubscriptionAt(0);
        origin.answer("/list", c.answer);
        const QString url = c.url.isEmpty() ? origin.url("/list") : c.url;
        V2raySubscribe::addSubscription("sub", url);
        const QString name = subscriptionName(0);
        V2rayServer::addProfile("old one", "{}", true, "vmess://old", name);
        V2rayServer::addProfile("by hand", "{}", true, "ss://hand", "");
        const std::vector<ProfileView> before = profiles();

        ASSERT_TRUE(syncAndWait(1));
        QString last = c.last;
        last.replace("URL", url);
        EXPECT_EQ(progress_, (QStringList{"loading from : " + url + "\n\n\n", last}));
        EXPECT_EQ(profiles(), before);
    }
}

// An origin whose bodies are too long or too slow: "/endless" sends chunks of 64 KiB with no
// length given, "/declared" names a length over the bound, "/trickle" sends a byte every half
// second. Not compressed (Qt refuses a body that inflates too far by itself). Each stops early when the client goes away, and by itself after a while, so a
// client that never stops still ends its test.
class RunawayOrigin {
public:
    static constexpr std::size_t kOverBound = V2raySubSync::kMaxListBytes + 8 * 1024 * 1024;

    RunawayOrigin() {
        server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= kOverBound) {
                    sink.done();
                    return true;
                }
                const std::string chunk(64 * 1024, 'A');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        server_.Get("/declared", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kOverBound, "application/octet-stream",
                                     [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         const std::string chunk(std::min<std::size_t>(length, 64 * 1024), 'A');
                                         (void)offset;
                                         return sink.write(chunk.data(), chunk.size());
                                     });
        });
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 30 || stopping_) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(500ms);
                return sink.write("A", 1);
            });
        });
        server_.set_keep_alive_max_count(1);
        // The client, not the server, must end each body: a write held up longer than the
        // server's own 5 s by a slow, busy client would close the connection first.
        server_.set_write_timeout(120, 0);
        const int port = server_.bind_to_any_port("127.0.0.1");
        port_ = port > 0 ? static_cast<quint16>(port) : 0;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(10ms);
    }
    ~RunawayOrigin() {
        stopping_ = true;
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path; }
    bool running() const { return port_ != 0; }

private:
    httplib::Server server_;
    std::thread thread_;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
};

// A body over the size bound and a body that never finishes both end the download as a
// failure, and the subscription keeps the profiles it had.
TEST_F(SubscriptionSyncTest, OverSizeAndEndlessDownloadsFailAndKeepTheOldProfiles) {
    RunawayOrigin origin;
    ASSERT_TRUE(origin.running());
    // Data keeps moving in every case, so only the bounds can end them.
    V2raySubSync::setDownloadTimeout(5s);
    const struct {
        const char* what;
        QString path;
        std::chrono::milliseconds deadline;
        QString reason;  // in the printed error line
    } cases[] = {
        {"body without a length, over the bound", "/endless", 60s, "larger than 33554432 bytes"},
        {"declared length over the bound", "/declared", 60s, "larger than 33554432 bytes"},
        {"a byte every half second", "/trickle", 1500ms, "took longer than 1500 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        V2raySubSync::setDownloadDeadline(c.deadline);
        progress_.clear();
        V2rayServer::removeAllProfiles();
        while (!V2raySubscribe::subscriptions().empty()) V2raySubscribe::removeSubscriptionAt(0);
        const QString url = origin.url(c.path);
        V2raySubscribe::addSubscription("sub", url);
        V2rayServer::addProfile("old one", "{}", true, "vmess://old", subscriptionName(0));
        const std::vector<ProfileView> before = profiles();

        ASSERT_TRUE(syncAndWait(1));
        EXPECT_EQ(progress_, (QStringList{"loading from : " + url + "\n\n\n", "loading fail : " + url + "\n"}));
        EXPECT_EQ(profiles(), before);
        const QString printed = log_->printLines().join("\n");
        EXPECT_TRUE(printed.contains("dlFromUrl error: http://127.0.0.1 (" + subscriptionName(0) + ")  --  "))
            << printed.toStdString();
        EXPECT_TRUE(printed.contains(c.reason)) << printed.toStdString();
    }
}

// A subscription whose URL text is no URL is reported, and the ones after it are still
// downloaded and imported.
TEST_F(SubscriptionSyncTest, ABadUrlDoesNotStopTheOtherSubscriptions) {
    SubscriptionOrigin origin;
    origin.answer("/list", {200, "text/plain", base64(kSs).toStdString()});
    V2raySubscribe::addSubscription("broken", "http://exa mple.org/list");
    V2raySubscribe::addSubscription("good", origin.url("/list"));
    const QString good = subscriptionName(1);
    ASSERT_TRUE(syncAndWait(2));
    EXPECT_TRUE(progress_.contains("loading fail : http://exa mple.org/list\n"));
    EXPECT_EQ(origin.requests(), QStringList{"/list"});
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    EXPECT_EQ(V2rayServer::profiles()[0]->subscribe, good);
}

// The user's progress log shows the whole URL; the printed log names the subscription and
// its URL's scheme and host only (paths carry access tokens too).
TEST_F(SubscriptionSyncTest, PrintedLinesNameSchemeAndHostOnly) {
    SubscriptionOrigin origin;
    origin.answer("/fail", {503, "text/plain", "busy"});
    origin.answer("/bad", {200, "text/plain", "%%%%"});
    V2raySubscribe::addSubscription("a", origin.url("/fail?token=SECRET1"));
    V2raySubscribe::addSubscription("b", origin.url("/bad?token=SECRET2"));
    const QString failName = V2raySubscribe::subscriptions().front()->name;
    ASSERT_TRUE(syncAndWait(2));
    EXPECT_EQ(origin.requests().size(), 2);
    EXPECT_TRUE(origin.requests().contains("/fail?token=SECRET1"));
    EXPECT_TRUE(progress_.join("").contains("SECRET1"));
    const QString printed = log_->printLines().join("\n") + log_->nslogLines().join("\n");
    EXPECT_FALSE(printed.contains("SECRET")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("/fail")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("dlFromUrl error: http://127.0.0.1 (" + failName + ")  --  HTTP status 503"))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("SubSync loading fail : http://127.0.0.1 (" + failName + ")"))
        << printed.toStdString();
}

// One subscription whose list replaces its old profiles: the exact progress and the
// profiles that result. A profile made by hand stays first throughout.
TEST_F(SubscriptionSyncTest, ImportsTheListAndReplacesOnlyThisSubscriptionsProfiles) {
    SubscriptionOrigin origin;
    ASSERT_TRUE(origin.running());
    const QString plain = kVmess + u'\n' + kSs + u'\n' + kSsr;
    const QStringList allSucceed = {"success: Tokyo 01\n",    "url: " + kVmess + "\n\n\n", "success: Home Box\n",
                                    "url: " + kSs + "\n\n\n", "success: Osaka\n",          "url: " + kSsr + "\n\n\n"};
    struct Case {
        const char* what;
        QString body;
        QString heldByHand;         // a link that a hand-made profile holds already, or ""
        QStringList afterDeleting;  // the progress after "del old from url : "
        QStringList imported;       // the links that became profiles, in order
    };
    const std::vector<Case> cases = {
        {"base64 over several lines", wrappedBase64(plain), "", allSucceed, {kVmess, kSs, kSsr}},
        {"plain list", plain + u'\n', "", allSucceed, {kVmess, kSs, kSsr}},
        {"CRLF line ends", kVmess + "\r\n" + kSs + "\r\n" + kSsr + "\r\n", "", allSucceed, {kVmess, kSs, kSsr}},
        {"blank lines and a line of blanks",
         "\n\n" + kVmess + "\n\n \t \n" + kSs + "\n\n",
         "",
         {"success: Tokyo 01\n", "url: " + kVmess + "\n\n\n", "fail: uri not found\n", "success: Home Box\n",
          "url: " + kSs + "\n\n\n"},
         {kVmess, kSs}},
        {"a web address and a line that is no URL",
         "https://example.org/help\n" + kSsr + "\nvmess://not a link\n",
         "",
         {"success: Osaka\n", "url: " + kSsr + "\n\n\n", "fail: no found ss://, ssr://, vmess://\n",
          "url: vmess://not a link\n\n\n"},
         {kSsr}},
        {"a link already held",
         wrappedBase64(plain),
         kSs,
         {"success: Tokyo 01\n", "url: " + kVmess + "\n\n\n", "fail: Url already exists\n", "url: " + kSs + "\n\n\n",
          "success: Osaka\n", "url: " + kSsr + "\n\n\n"},
         {kVmess, kSsr}},
    };
    const std::map<QString, QString> remarkOf = {{kVmess, "Tokyo 01"}, {kSs, "Home Box"}, {kSsr, "Osaka"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress_.clear();
        V2rayServer::removeAllProfiles();
        while (!V2raySubscribe::subscriptions().empty()) V2raySubscribe::removeSubscriptionAt(0);
        origin.answer("/list", {200, "text/plain", c.body.toStdString()});
        V2raySubscribe::addSubscription("other", origin.url("/unused"));
        V2raySubscribe::addSubscription("this", origin.url("/list?token=abc"));
        const QString other = subscriptionName(0), self = subscriptionName(1);
        V2rayServer::addProfile("by hand", "{}", true, c.heldByHand, "");
        V2rayServer::addProfile("old", "{}", true, "vmess://old", self);
        V2rayServer::addProfile("other's", "{}", true, "vmess://others", other);
        V2raySubscribe::removeSubscriptionAt(0);  // "other" keeps its profile but is not synced

        ASSERT_TRUE(syncAndWait(1));
        const QString url = origin.url("/list?token=abc");
        QStringList expected = {"loading from : " + url + "\n\n\n", "del old from url : " + url + "\n\n\n"};
        expected += c.afterDeleting;
        EXPECT_EQ(progress_, expected);

        std::vector<ProfileView> want = {{"by hand", c.heldByHand, "", true},
                                         {"other's", "vmess://others", other, true}};
        for (const QString& link : c.imported) want.push_back({remarkOf.at(link), link, self, true});
        EXPECT_EQ(profiles(), want);
        // Stored as listed, each with a configuration.
        EXPECT_EQ(UserDefaults::standard().stringArray("v2rayServerList").value_or(QStringList()).size(),
                  static_cast<qsizetype>(want.size()));
        for (const auto& p : V2rayServer::profiles()) {
            if (p->subscribe == self) {
                EXPECT_TRUE(p->json().contains("outbounds")) << p->remark.toStdString();
            }
        }
    }
}

// A list that mixes links the core runs with links it cannot: the good ones become profiles,
// each refused one is reported on its own line, and nothing else is removed.
TEST_F(SubscriptionSyncTest, AMixedListKeepsTheGoodLinksAndReportsEachRefusedOne) {
    const QString streamCipher = QStringLiteral("ss://") + base64Url(QStringLiteral("aes-256-cfb:pw")) +
                                 QStringLiteral("@198.51.100.20:8388#cfb");
    const QString cipher2022 = QStringLiteral("ss://") + base64Url(QStringLiteral("2022-blake3-aes-128-gcm:a2V5")) +
                               QStringLiteral("@198.51.100.21:8388#2022");
    const QString plugin = QStringLiteral("ss://") + base64Url(QStringLiteral("aes-128-gcm:pw")) +
                           QStringLiteral("@198.51.100.22:443/?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Btls#plugged");
    const QString ssrProtocol =
        QStringLiteral("ssr://") + base64Url(QStringLiteral("198.51.100.23:8443:auth_aes128_md5:aes-256-gcm:plain:") +
                                             base64Url("pw") + QStringLiteral("/?remarks=") + base64Url("proto"));
    const QString ssrObfs =
        QStringLiteral("ssr://") + base64Url(QStringLiteral("198.51.100.24:8443:origin:aes-256-gcm:http_simple:") +
                                             base64Url("pw") + QStringLiteral("/?remarks=") + base64Url("obfs"));
    const QString ssrCipher = QStringLiteral("ssr://") +
                              base64Url(QStringLiteral("198.51.100.25:8443:origin:rc4-md5:plain:") + base64Url("pw"));
    const QStringList lines = {kVmess, streamCipher, kSs, cipher2022, plugin, ssrProtocol, ssrObfs, kSsr, ssrCipher};

    SubscriptionOrigin origin;
    origin.answer("/mix", {200, "text/plain", base64(lines.join(u'\n')).toStdString()});
    V2raySubscribe::addSubscription("other", origin.url("/unused"));
    V2raySubscribe::addSubscription("mix", origin.url("/mix"));
    const QString other = subscriptionName(0), self = subscriptionName(1);
    V2rayServer::addProfile("by hand", "{}", true, "ss://by-hand", "");
    V2rayServer::addProfile("old", "{}", true, "vmess://old", self);
    V2rayServer::addProfile("other's", "{}", true, "vmess://others", other);
    V2raySubscribe::removeSubscriptionAt(0);

    ASSERT_TRUE(syncAndWait(1));
    const QString url = origin.url("/mix");
    const auto line = [](const QString& link) { return "url: " + link + "\n\n\n"; };
    EXPECT_EQ(progress_, (QStringList{"loading from : " + url + "\n\n\n",
                                      "del old from url : " + url + "\n\n\n",
                                      "success: Tokyo 01\n",
                                      line(kVmess),
                                      "fail: unsupported method: aes-256-cfb\n",
                                      line(streamCipher),
                                      "success: Home Box\n",
                                      line(kSs),
                                      "fail: unsupported method: 2022-blake3-aes-128-gcm\n",
                                      line(cipher2022),
                                      "fail: unsupported plugin: v2ray-plugin\n",
                                      line(plugin),
                                      "fail: unsupported ssr protocol: auth_aes128_md5\n",
                                      line(ssrProtocol),
                                      "fail: unsupported ssr obfs: http_simple\n",
                                      line(ssrObfs),
                                      "success: Osaka\n",
                                      line(kSsr),
                                      "fail: unsupported method: rc4-md5\n",
                                      line(ssrCipher)}));
    EXPECT_EQ(profiles(), (std::vector<ProfileView>{{"by hand", "ss://by-hand", "", true},
                                                    {"other's", "vmess://others", other, true},
                                                    {"Tokyo 01", kVmess, self, true},
                                                    {"Home Box", kSs, self, true},
                                                    {"Osaka", kSsr, self, true}}));
    EXPECT_EQ(UserDefaults::standard().stringArray("v2rayServerList").value_or(QStringList()).size(), 5);
}

// Replies come in whatever order the servers answer: each replaces its own profiles only,
// and a link that both lists hold goes to the one whose reply came first.
TEST_F(SubscriptionSyncTest, RepliesInReverseOrderEachReplaceTheirOwnProfiles) {
    SubscriptionOrigin origin;
    origin.answer("/first", {200, "text/plain", (kVmess + u'\n' + kSs).toStdString(), /*gated=*/true});
    origin.answer("/second", {200, "text/plain", base64(kSsr + u'\n' + kSs).toStdString()});
    V2raySubscribe::addSubscription("first", origin.url("/first"));
    V2raySubscribe::addSubscription("second", origin.url("/second"));
    const QString first = subscriptionName(0), second = subscriptionName(1);
    V2rayServer::addProfile("first old", "{}", true, "ss://first-old", first);
    V2rayServer::addProfile("second old", "{}", true, "ss://second-old", second);

    V2raySubSync::syncAll();
    // Both downloads go out before any reply is handled.
    EXPECT_EQ(progress_, (QStringList{"loading from : " + origin.url("/first") + "\n\n\n",
                                      "loading from : " + origin.url("/second") + "\n\n\n"}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended() == 1; }, 20s));
    EXPECT_EQ(profiles(), (std::vector<ProfileView>{{"first old", "ss://first-old", first, true},
                                                    {"Osaka", kSsr, second, true},
                                                    {"Home Box", kSs, second, true}}));
    origin.openGate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended() == 2; }, 20s));

    EXPECT_EQ(progress_.mid(2),
              (QStringList{"del old from url : " + origin.url("/second") + "\n\n\n", "success: Osaka\n",
                           "url: " + kSsr + "\n\n\n", "success: Home Box\n", "url: " + kSs + "\n\n\n",
                           "del old from url : " + origin.url("/first") + "\n\n\n", "success: Tokyo 01\n",
                           "url: " + kVmess + "\n\n\n", "fail: Url already exists\n", "url: " + kSs + "\n\n\n"}));
    EXPECT_EQ(profiles(),
              (std::vector<ProfileView>{
                  {"Osaka", kSsr, second, true}, {"Home Box", kSs, second, true}, {"Tokyo 01", kVmess, first, true}}));

    // Syncing again leaves one profile per link: each list first removes what it made.
    progress_.clear();
    ASSERT_TRUE(syncAndWait(2));
    QStringList urls;
    for (const auto& p : V2rayServer::profiles()) urls << p->url;
    urls.sort();
    QStringList links = {kVmess, kSs, kSsr};
    links.sort();
    EXPECT_EQ(urls, links);
}

// The menu and the configuration window are told once the list is in, not once per link.
TEST_F(SubscriptionSyncTest, ViewsAreRefreshedAfterTheImport) {
    SubscriptionOrigin origin;
    origin.answer("/list", {200, "text/plain", (kVmess + u'\n' + kSs + u'\n' + kSsr).toStdString()});
    V2raySubscribe::addSubscription("sub", origin.url("/list"));
    QList<std::size_t> seen;  // the list's length at each menu rebuild
    V2rayServer::setServerMenuRebuildHook([&] { seen << V2rayServer::profiles().size(); });
    ASSERT_TRUE(syncAndWait(1));
    V2rayServer::setServerMenuRebuildHook({});
    // Once after the removal of the old profiles, once with every new one in.
    EXPECT_EQ(seen, (QList<std::size_t>{0, 3}));

    // A single link imported by itself refreshes too.
    seen.clear();
    V2rayServer::setServerMenuRebuildHook([&] { seen << V2rayServer::profiles().size(); });
    V2raySubSync().importLink(kSs, subscriptionName(0));  // held already: nothing new
    V2raySubSync().importLink("ss://" + base64Url("aes-128-gcm:x") + "@h.example.org:1#New", subscriptionName(0));
    V2rayServer::setServerMenuRebuildHook({});
    EXPECT_EQ(seen, (QList<std::size_t>{4}));
}

// The list import checks held links against a set instead of through the import's own
// search; both must call the same links duplicates.
TEST_F(SubscriptionSyncTest, HeldLinksAreThoseTheImportCallsDuplicates) {
    const QString kyoto = QStringLiteral("ss://") + base64Url(QStringLiteral("aes-256-gcm:secret-3")) +
                          QStringLiteral("@198.51.100.9:8388#Kyoto");
    QString kelvin = kyoto;
    kelvin.replace(QStringLiteral("#Kyoto"), QStringLiteral("#\u212Ayoto"));  // KELVIN SIGN: canonically "K"
    struct Case {
        const char* what;
        QString stored;
        QString line;
        bool duplicate;
    };
    const std::vector<Case> cases = {
        {"the same link", kSs, kSs, true},
        {"letter case differs", kSs, QString(kSs).replace("Home", "HOME"), false},
        {"a trailing blank on the stored one", kSsr + u' ', kSsr, false},
        {"canonically equivalent", kelvin, kyoto, true},
        {"a web address held", "https://example.org/x", "https://example.org/x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V2rayServer::removeAllProfiles();
        V2rayServer::addProfile("held", "{}", true, c.stored, "");
        const std::unique_ptr<ImportUri> reference = ImportUri::fromLink(c.line, true);
        ASSERT_EQ(reference && reference->error == "Url already exists", c.duplicate);

        progress_.clear();
        V2raySubSync().importLink(c.line, "subscribe.X");
        EXPECT_EQ(progress_.contains("fail: Url already exists\n"), c.duplicate) << progress_.join("|").toStdString();
        EXPECT_EQ(V2rayServer::profiles().size(), c.duplicate ? 1u : 2u - (reference ? 0u : 1u));
    }
}

}  // namespace
