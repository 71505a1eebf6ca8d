#include "support/SubscriptionOrigin.h"
#include "support/TestEnvironment.h"
#include "support/RuntimeFixtures.h"

#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubSync.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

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
    const QString refused = QStringLiteral("http://127.0.0.1:%1/list").arg(testsupport::freeLoopbackPort());
    const QString silentUrl = QStringLiteral("http://127.0.0.1:%1/list").arg(silent.port());

    struct Case {
        const char* what;
        SubscriptionOrigin::Answer answer;
        QString url;  // "" for the origin's "/list"
        QString last;  // the progress text that ends the subscription
    };
    const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    const std::vector<Case> cases = {
        {"undecodable body", {200, "text/plain", "dm1lc3M6Ly8*notbase64!"}, "", "parse fail : dm1lc3M6Ly8*notbase64!\n"},
        {"empty 200", {200, "text/plain", ""}, "", "parse fail : \n"},
        {"blank 200", {200, "text/plain", " \r\n\r\n"}, "", "parse fail :  \r\n\r\n\n"},
        {"text without a link", {200, "text/plain", "aGVsbG8gd29ybGQ="}, "", "parse fail : aGVsbG8gd29ybGQ=\n"},
        {"web page with a colon", {200, "text/html", "<a href=\"https://x\">x</a>"}, "",
         "parse fail : <a href=\"https://x\">x</a>\n"},
        {"500 with HTML", {500, "text/html", html}, "", "loading fail : URL\n"},
        {"connection refused", {}, refused, "loading fail : URL\n"},
        {"time-out", {}, silentUrl, "loading fail : URL\n"},
        {"not a URL", {}, QStringLiteral("http://exa mple.org/list"), "loading fail : URL\n"},
    };
    V2raySubSync::setDownloadTimeout(300ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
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

// The user's progress log shows the whole URL; the printed log never shows its query.
TEST_F(SubscriptionSyncTest, PrintedLinesLeaveOutTheQuery) {
    SubscriptionOrigin origin;
    origin.answer("/fail", {503, "text/plain", "busy"});
    origin.answer("/bad", {200, "text/plain", "%%%%"});
    V2raySubscribe::addSubscription("a", origin.url("/fail?token=SECRET1"));
    V2raySubscribe::addSubscription("b", origin.url("/bad?token=SECRET2"));
    ASSERT_TRUE(syncAndWait(2));
    EXPECT_EQ(origin.requests().size(), 2);
    EXPECT_TRUE(origin.requests().contains("/fail?token=SECRET1"));
    EXPECT_TRUE(progress_.join("").contains("SECRET1"));
    const QString printed = log_->printLines().join("\n") + log_->nslogLines().join("\n");
    EXPECT_FALSE(printed.contains("SECRET")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("dlFromUrl error: " + origin.url("/fail") + "  --  HTTP status 503"))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("SubSync loading fail : " + origin.url("/fail"))) << printed.toStdString();
}

}  // namespace
