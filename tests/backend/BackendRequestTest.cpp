#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/HttpUrl.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QThread>

using namespace std::chrono_literals;
using testsupport::FakeBackend;
using nlohmann::json;

namespace {

struct Outcome {
    BackendReply reply;
    int calls = 0;
    bool onMainThread = false;
};

class BackendRequestTest : public BackendTest {
protected:
    // Sends one request and waits (bounded) for its completion.
    Outcome send(const QString& endpoint, const BackendParams& params = {}) {
        auto outcome = std::make_shared<Outcome>();
        BackendRequest::post(endpoint, params, nullptr, [outcome](const BackendReply& reply) {
            outcome->reply = reply;
            outcome->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++outcome->calls;
        });
        EXPECT_EQ(outcome->calls, 0) << "the completion must not run inside post";
        EXPECT_TRUE(waitFor([&] { return outcome->calls > 0; }, 30s));
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMainThread);
        return *outcome;
    }
};

TEST_F(BackendRequestTest, UrlKeepsTheDoubleSlashAndTheSettingNamesTheHost) {
    UserDefaults::standard().remove(QStringLiteral("backendBaseUrl"));
    EXPECT_EQ(HttpUrl::shared().url(QStringLiteral("//config")), QStringLiteral("http://127.0.0.1:9999//config"));
    UserDefaults::standard().setString(QStringLiteral("backendBaseUrl"), QStringLiteral("https://backend.example.com:8443"));
    EXPECT_EQ(HttpUrl::shared().url(QStringLiteral("//serverlist")),
              QStringLiteral("https://backend.example.com:8443//serverlist"));
    EXPECT_EQ(HttpUrl::shared().toJson().dump(), "{}");
}

TEST_F(BackendRequestTest, PostsToTheExactTargetWithEveryParameterIntact) {
    const QString awkward = QStringLiteral("a+b&c=d %é#");
    forbidInLog(awkward);
    const Outcome got = send(QStringLiteral("//config"), {{QStringLiteral("passwd"), awkward},
                                                          {QStringLiteral("logintype"), 1},
                                                          {QStringLiteral("empty"), QString()},
                                                          {QStringLiteral("名 字"), "值+"}});
    ASSERT_TRUE(got.reply.has_value());
    const std::optional<FakeBackend::Request> request = backend->first("//config");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "//config");
    EXPECT_EQ(request->target.rfind("//config?", 0), 0u) << request->target;
    EXPECT_EQ(request->body, "");
    EXPECT_EQ(request->param("passwd"), awkward);
    EXPECT_EQ(request->param("logintype"), QStringLiteral("1"));
    EXPECT_TRUE(request->has("empty"));
    EXPECT_EQ(request->param("empty"), QString());
    EXPECT_EQ(request->param("名 字"), QStringLiteral("值+"));
    // Escaped by hand: no "+" for a blank and no raw delimiter.
    EXPECT_NE(request->target.find("passwd=a%2Bb%26c%3Dd%20%25%C3%A9%23"), std::string::npos) << request->target;
}

TEST_F(BackendRequestTest, NoParametersMeansNoQuery) {
    send(QStringLiteral("//noticelist"));
    ASSERT_EQ(backend->count("//noticelist"), 1);
    EXPECT_EQ(backend->first("//noticelist")->target, "//noticelist");
}

TEST_F(BackendRequestTest, RepliesAndFailures) {
    BackendRequest::setTransferTimeout(400ms);
    struct Case {
        const char* what;
        FakeBackend::Script script;
        std::optional<json> expected;
    };
    const std::vector<Case> cases = {
        {"object", FakeBackend::Script::json({{"ret", true}}), json{{"ret", true}}},
        {"error status with a JSON body", FakeBackend::Script::json({{"ret", false}, {"msg", "busy"}}, 500),
         json{{"ret", false}, {"msg", "busy"}}},
        {"not found with a JSON body", FakeBackend::Script::json(json::array(), 404), json::array()},
        {"bare true", {"true"}, json(true)},
        {"bare number", {"3"}, json(3)},
        {"bare text", {"\"ok\""}, json("ok")},
        {"html page", FakeBackend::Script::text("<html>down</html>"), std::nullopt},
        {"empty body", {""}, std::nullopt},
        {"truncated JSON", {"{\"ret\": tr"}, std::nullopt},
        {"closed connection", FakeBackend::Script::closed(), std::nullopt},
        {"time-out", FakeBackend::Script::delayed(5s, {{"ret", true}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend->scriptOnce("//probe", c.script);
        const Outcome got = send(QStringLiteral("//probe"));
        EXPECT_EQ(got.reply.has_value(), c.expected.has_value());
        if (got.reply && c.expected) {
            EXPECT_EQ(*got.reply, *c.expected);
        }
    }
    backend->releaseDelays();
}

TEST_F(BackendRequestTest, ConnectionRefusedIsNoValue) {
    UserDefaults::standard().setString(QStringLiteral("backendBaseUrl"),
                                       QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort()));
    EXPECT_FALSE(send(QStringLiteral("//config")).reply.has_value());
}

TEST_F(BackendRequestTest, CancelledRequestsAndGoneReceiversNeverComplete) {
    backend->script("//slow", FakeBackend::Script::delayed(400ms, {{"ret", true}}));
    int calls = 0;
    BackendRequestHandle handle =
        BackendRequest::post(QStringLiteral("//slow"), {}, nullptr, [&](const BackendReply&) { ++calls; });
    EXPECT_TRUE(handle.pending());
    handle.cancel();
    EXPECT_FALSE(handle.pending());

    auto receiver = std::make_unique<QObject>();
    BackendRequest::post(QStringLiteral("//slow"), {}, receiver.get(), [&](const BackendReply&) { ++calls; });
    receiver.reset();

    BackendRequest::post(QStringLiteral("//slow"), {}, nullptr, [&](const BackendReply&) { ++calls; });
    BackendRequest::cancelAll();
    EXPECT_EQ(BackendRequest::pendingCount(), 0);

    // A request that does run, to know the others had their time.
    int finished = 0;
    const BackendRequestHandle last =
        BackendRequest::post(QStringLiteral("//slow"), {}, nullptr, [&](const BackendReply& reply) { finished += reply ? 1 : 0; });
    ASSERT_TRUE(waitFor([&] { return finished == 1; }));
    EXPECT_FALSE(last.pending());
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

}  // namespace
