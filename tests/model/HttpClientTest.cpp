#include "support/RuntimeFixtures.h"
#include "support/SubscriptionOrigin.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

using namespace std::chrono_literals;
using testsupport::SubscriptionOrigin;

namespace {

struct HttpOutcome {
    HttpTextReply reply;
    bool onMainThread = false;
    int calls = 0;
};

// Runs one GET and waits (bounded) for its completion.
HttpOutcome fetch(const QString& url, std::chrono::milliseconds timeout = 10s) {
    auto outcome = std::make_shared<HttpOutcome>();
    HttpClient::getText(QUrl(url), timeout, QCoreApplication::instance(), [outcome](const HttpTextReply& reply) {
        outcome->reply = reply;
        outcome->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++outcome->calls;
    });
    EXPECT_EQ(outcome->calls, 0) << "the completion must not run inside getText";
    EXPECT_TRUE(testsupport::waitUntil([&] { return outcome->calls > 0; }, 20s));
    // A second call would show up now.
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome->calls, 1);
    return *outcome;
}

TEST(HttpClientTest, AnswersAndFailures) {
    SubscriptionOrigin origin;
    ASSERT_TRUE(origin.running());
    origin.answer("/list", {200, "text/plain", "dm1lc3M6Ly8=\n"});
    origin.answer("/latin1", {200, "text/plain; charset=ISO-8859-1", "caf\xe9"});
    origin.answer("/utf8", {200, "application/octet-stream", "caf\xc3\xa9 \xe4\xb8\xad"});
    origin.answer("/empty", {200, "text/plain", ""});
    origin.answer("/error", {500, "text/html", "<html>oops</html>"});
    origin.answer("/missing-on-purpose", {404, "text/html", "<html>not here</html>"});
    const testsupport::ClosedLoopbackPort closed;
    const quint16 refusedPort = closed.port();

    struct Case {
        const char* what;
        QString url;
        bool ok;
        QString body;
        int status;
        QString error;  // "" to skip the check, else a part of it
    };
    const std::vector<Case> cases = {
        {"text body", origin.url("/list"), true, "dm1lc3M6Ly8=\n", 200, ""},
        {"named charset", origin.url("/latin1"), true, QStringLiteral("café"), 200, ""},
        {"no charset: UTF-8", origin.url("/utf8"), true, QStringLiteral("café 中"), 200, ""},
        {"empty body", origin.url("/empty"), true, "", 200, ""},
        {"server error with a page", origin.url("/error"), false, "", 500, "HTTP status 500"},
        {"not found", origin.url("/missing-on-purpose"), false, "", 404, "HTTP status 404"},
        {"connection refused", QStringLiteral("http://127.0.0.1:%1/").arg(refusedPort), false, "", 0, "refused"},
        {"local file", QStringLiteral("file:///etc/hostname"), false, "", 0, "Only http and https"},
        {"no host", QStringLiteral("http:///list"), false, "", 0, "Only http and https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpOutcome got = fetch(c.url);
        EXPECT_TRUE(got.onMainThread);
        EXPECT_EQ(got.reply.ok, c.ok);
        EXPECT_EQ(got.reply.body, c.body);
        EXPECT_EQ(got.reply.status, c.status);
        if (c.ok) {
            EXPECT_EQ(got.reply.error, QString());
        } else {
            EXPECT_TRUE(got.reply.error.contains(c.error, Qt::CaseInsensitive)) << got.reply.error.toStdString();
        }
    }
}

TEST(HttpClientTest, AskingTwiceReachesTheServerTwice) {
    SubscriptionOrigin origin;
    origin.answer("/list", {200, "text/plain", "first"});
    EXPECT_EQ(fetch(origin.url("/list")).reply.body, "first");
    origin.answer("/list", {200, "text/plain", "second"});
    EXPECT_EQ(fetch(origin.url("/list")).reply.body, "second");
    EXPECT_EQ(origin.requests(), (QStringList{"/list", "/list"}));
}

TEST(HttpClientTest, APeerThatSendsNothingTimesOut) {
    // Connections complete in the kernel's backlog, but no answer ever comes.
    testsupport::ListeningSocket silent;
    ASSERT_TRUE(silent.ok());
    const auto started = std::chrono::steady_clock::now();
    const HttpOutcome got = fetch(QStringLiteral("http://127.0.0.1:%1/list").arg(silent.port()), 300ms);
    EXPECT_FALSE(got.reply.ok);
    EXPECT_EQ(got.reply.error, "The request timed out.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST(HttpClientTest, AnUnverifiableCertificateIsRefused) {
    QTemporaryDir folder;
    const std::unique_ptr<SubscriptionOrigin> origin = SubscriptionOrigin::selfSignedHttps(folder.path());
    ASSERT_TRUE(origin && origin->running());
    origin->answer("/list", {200, "text/plain", "dm1lc3M6Ly8="});
    const HttpOutcome got = fetch(origin->url("/list"));
    EXPECT_FALSE(got.reply.ok);
    EXPECT_EQ(got.reply.body, QString());
    EXPECT_TRUE(got.reply.error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << got.reply.error.toStdString();
}

// The caller goes away (its receiver is destroyed, or it cancels) before the answer comes:
// the completion must not run, and the request must not be left behind. Under AddressSanitizer
// a completion that ran would touch freed memory, and one kept alive would leak.
TEST(HttpClientTest, ACallerThatIsGoneGetsNoCall) {
    enum class Leave { destroyReceiver, cancel };
    struct Case {
        const char* what;
        QString url;
        Leave leave;
    };
    const std::vector<Case> cases = {
        {"receiver destroyed during the transfer", QStringLiteral("/slow"), Leave::destroyReceiver},
        {"cancelled during the transfer", QStringLiteral("/slow"), Leave::cancel},
        {"receiver destroyed before a refusal", QStringLiteral("file:///etc/hostname"), Leave::destroyReceiver},
        {"cancelled before a refusal", QStringLiteral("file:///etc/hostname"), Leave::cancel},
    };
    // Replies that are still alive; the ones already ended are deleted first, as the event
    // loop would.
    const auto pendingReplies = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QCoreApplication::instance()->findChildren<QNetworkReply*>(Qt::FindChildrenRecursively).size();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An origin per case: its answer waits until the caller is gone.
        SubscriptionOrigin origin;
        ASSERT_TRUE(origin.running());
        origin.answer("/slow", {200, "text/plain", "late", true});
        const bool transfer = c.url.startsWith(u'/');
        const QString url = transfer ? origin.url(c.url) : c.url;
        const qsizetype before = pendingReplies();
        auto calls = std::make_shared<int>(0);
        auto* receiver = new QObject;
        // The completion holds a block of its own, so a completion that is kept shows as a leak.
        auto held = std::make_shared<std::vector<char>>(4096);
        HttpRequest request =
            HttpClient::getText(QUrl(url), 10s, receiver, [calls, held](const HttpTextReply&) { ++*calls; });
        held.reset();
        if (transfer) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !origin.requests().isEmpty(); }, 10s));
        }
        if (c.leave == Leave::destroyReceiver) {
            delete receiver;
            receiver = nullptr;
        } else {
            request.cancel();
        }
        origin.openGate();
        EXPECT_TRUE(testsupport::waitUntil([&] { return pendingReplies() == before; }, 10s));
        // Anything still due would have been delivered by now.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(*calls, 0);
        // Cancelling again, or after the receiver is gone, is harmless.
        request.cancel();
        delete receiver;
    }
}

TEST(HttpClientTest, LoggableUrlKeepsSchemeHostAndPathOnly) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"https://sub.example.org/api/v1/client/subscribe?token=s3cret&flag=1",
         "https://sub.example.org/api/v1/client/subscribe"},
        {"http://user:pass@127.0.0.1:8080/list#frag", "http://127.0.0.1:8080/list"},
        {"not a url at all", "(not a URL)"},
        {"", "(not a URL)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(HttpClient::loggableUrl(in), out) << in.toStdString();
}

TEST(HttpClientTest, LoggableHostKeepsSchemeAndHostOnly) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"https://sub.example.org/link/s3cret?token=x", "https://sub.example.org"},
        {"http://user:pass@127.0.0.1:8080/list#frag", "http://127.0.0.1"},
        {"https://[2001:db8::1]:443/a", "https://[2001:db8::1]"},
        {"not a url at all", "(not a URL)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(HttpClient::loggableHost(in), out) << in.toStdString();
}

}  // namespace
