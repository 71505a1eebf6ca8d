/*
 * Exercises the backend request layer end to end: URL building, parameter encoding, reply parsing,
 * cancellation, time and size bounds, and certificate checking. Tests post to a scripted or
 * hostile server chosen through the backendBaseUrl setting, then turn the main loop until the
 * completion has run. A reply is an optional JSON value, so each failure looks the same to the
 * caller: one completion without a value. Time-outs and the deadline are settings shared by all
 * requests, so they must be set before the post they are meant for.
 */
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/HttpUrl.h"

#include "support/HostileServer.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeBackend;
using testsupport::HostileServer;

namespace {

// The process's peak resident size in KiB (VmHWM), after resetting it when `reset`.
qint64 peakResidentKiB(bool reset = false) {
    // Writing 5 to clear_refs makes the kernel lower the recorded peak to the present resident
    // size, so a later reading shows only growth since then. If the file cannot be opened, the old
    // peak stays.
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For a line such as "VmHWM:   1234 kB", dropping the six-character key and trimming
        // leaves "1234 kB", whose first word gives 1234. The result is -1 when the file or the
        // line is missing.
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// What a completion callback saw. The calls are counted rather than flagged, so a completion that
// runs twice is noticed.
struct RequestOutcome {
    BackendReply reply;
    int calls = 0;
    bool onMainThread = false;
};

class BackendRequestTest : public BackendTest {
protected:
    // Sends one request and waits (bounded) for its completion.
    RequestOutcome send(const QString& endpoint, const BackendParams& params = {}) {
        // Shared with the callback, so a completion that arrives after the wait has given up still
        // writes to live memory.
        auto outcome = std::make_shared<RequestOutcome>();
        BackendRequest::post(endpoint, params, nullptr, [outcome](const BackendReply& reply) {
            outcome->reply = reply;
            outcome->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++outcome->calls;
        });
        // Callers may rely on post returning before their callback runs, even when the request
        // fails at once.
        EXPECT_EQ(outcome->calls, 0) << "the completion must not run inside post";
        EXPECT_TRUE(waitFor([&] { return outcome->calls > 0; }, 30s));
        // One more turn of the loop gives a wrongly queued second completion the chance to run
        // before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMainThread);
        return *outcome;
    }
};

// The endpoint is appended to the base as it stands: its two leading slashes must not be merged
// into one, with the built-in base or with one from the setting.
TEST_F(BackendRequestTest, UrlKeepsTheDoubleSlashAndTheSettingNamesTheHost) {
    UserDefaults::standard().remove(QStringLiteral("backendBaseUrl"));
    EXPECT_EQ(HttpUrl::shared().url(QStringLiteral("//config")), QStringLiteral("http://127.0.0.1:9999//config"));
    UserDefaults::standard().setString(QStringLiteral("backendBaseUrl"),
                                       QStringLiteral("https://backend.example.com:8443"));
    EXPECT_EQ(HttpUrl::shared().url(QStringLiteral("//serverlist")),
              QStringLiteral("https://backend.example.com:8443//serverlist"));
    EXPECT_EQ(HttpUrl::shared().toJson().dump(), "{}");
}

// Parameters travel in the query even though the method is POST, so the body must be empty.
// Numbers arrive as text (1 becomes "1"), and an empty value still sends its key.
TEST_F(BackendRequestTest, PostsToTheExactTargetWithEveryParameterIntact) {
    const QString awkward = QStringLiteral("a+b&c=d %é#");
    forbidInLog(awkward);
    const RequestOutcome got = send(QStringLiteral("//config"), {{QStringLiteral("passwd"), awkward},
                                                                 {QStringLiteral("logintype"), 1},
                                                                 {QStringLiteral("empty"), QString()},
                                                                 {QStringLiteral("名 字"), "值+"}});
    ASSERT_TRUE(got.reply.has_value());
    const std::optional<FakeBackend::Request> request = backend->first("//config");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "//config");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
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

// With no parameters the target must equal the endpoint exactly, without a trailing question mark.
TEST_F(BackendRequestTest, NoParametersMeansNoQuery) {
    send(QStringLiteral("//noticelist"));
    ASSERT_EQ(backend->count("//noticelist"), 1);
    EXPECT_EQ(backend->first("//noticelist")->target, "//noticelist");
}

// Whether the body parses as JSON decides the outcome, not the HTTP status: a 500 or 404 with a
// JSON body is a reply, while an HTML page is none. Any JSON value counts, including a bare true
// or number.
TEST_F(BackendRequestTest, RepliesAndFailures) {
    struct Case {
        const char* what;
        FakeBackend::Script script;
        std::optional<json> expected;
        // Short only where no answer is to come; the others have the whole default time.
        std::chrono::milliseconds timeout = BackendRequest::kDefaultTransferTimeout;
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
        {"time-out", FakeBackend::Script::delayed(5s, {{"ret", true}}), std::nullopt, 400ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackendRequest::setTransferTimeout(c.timeout);
        backend->scriptOnce("//probe", c.script);
        const RequestOutcome got = send(QStringLiteral("//probe"));
        EXPECT_EQ(got.reply.has_value(), c.expected.has_value());
        // Values are compared only when both exist; a mismatch in presence has already been
        // reported by the check before.
        if (got.reply && c.expected) {
            EXPECT_EQ(*got.reply, *c.expected);
        }
    }
    backend->releaseDelays();
}

// A refused connection must still complete once, which send checks; silence would leave a caller
// waiting.
TEST_F(BackendRequestTest, ConnectionRefusedIsNoValue) {
    const testsupport::ClosedLoopbackPort closed;
    UserDefaults::standard().setString(QStringLiteral("backendBaseUrl"),
                                       QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    EXPECT_FALSE(send(QStringLiteral("//config")).reply.has_value());
}

// Covers three ways to drop a request: cancelling its handle, destroying its receiver, and
// cancelling everything. The callbacks capture a local counter by reference, so none of them may
// run later.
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
    // The receiver dies while its request is under way, so the completion has nobody left to go
    // to.
    receiver.reset();

    BackendRequest::post(QStringLiteral("//slow"), {}, nullptr, [&](const BackendReply&) { ++calls; });
    BackendRequest::cancelAll();
    EXPECT_EQ(BackendRequest::pendingCount(), 0);

    // A request that does run, to know the others had their time.
    int finished = 0;
    // This request starts last and has the same 400 ms delay, so its end is the sign that the
    // earlier ones would have answered by now. Only a reply with a value counts as finished.
    const BackendRequestHandle last = BackendRequest::post(
        QStringLiteral("//slow"), {}, nullptr, [&](const BackendReply& reply) { finished += reply ? 1 : 0; });
    ASSERT_TRUE(waitFor([&] { return finished == 1; }));
    EXPECT_FALSE(last.pending());
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST_F(BackendRequestTest, HostileRepliesEndAsNoReplyWithinTheirBounds) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        HostileServer::Mode mode;
        std::uint64_t size;
        std::chrono::milliseconds deadline;  // what a whole request may take in this case
        bool streamed;                       // a large body streams in until the size bound cuts it
    };
    // Oversized bodies must be cut by the size bound (the deadline is left long); slow or silent
    // peers by the deadline, well before the 20 s idle time-out would.
    const std::vector<Case> cases = {
        {"1 GB without a length", HostileServer::Mode::Endless, 1024 * kMiB, BackendRequest::kDefaultDeadline, true},
        {"100 MB with a length", HostileServer::Mode::Declared, 100 * kMiB, BackendRequest::kDefaultDeadline, false},
        {"100 MB chunked", HostileServer::Mode::Chunked, 100 * kMiB, BackendRequest::kDefaultDeadline, true},
        {"trickled at 2 bytes a second", HostileServer::Mode::Trickle, 200, 2s, false},
        {"accepts and never answers", HostileServer::Mode::Silent, 0, 2s, false},
    };
    // The slow and silent cases prove the deadline only while the idle time-out is much longer
    // than their 2 s, so a changed default stops the test here.
    ASSERT_EQ(BackendRequest::transferTimeout(), 20s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileServer server(c.mode, c.size);
        ASSERT_TRUE(server.running());
        UserDefaults::standard().setString(QStringLiteral("backendBaseUrl"), server.baseUrl());
        BackendRequest::setDeadline(c.deadline);
        // The transfer runs off the main thread: with a large body part-way in, the main loop
        // still turns.
        if (c.streamed) server.holdForMainLoopAt(kMiB);
        // The reset comes after the server is set up and before the post, so the growth measured
        // belongs to the transfer rather than to the setup or an earlier case.
        const qint64 peakBefore = peakResidentKiB(true);
        QElapsedTimer clock;
        clock.start();

        auto outcome = std::make_shared<RequestOutcome>();
        BackendRequest::post(QStringLiteral("//auth/login_bydevice"), {{QStringLiteral("device_id"), "d"}}, nullptr,
                             [outcome](const BackendReply& reply) {
                                 outcome->reply = reply;
                                 ++outcome->calls;
                             });
        ASSERT_TRUE(waitFor([&] { return outcome->calls > 0; }, 40s));
        const qint64 elapsed = clock.elapsed();

        EXPECT_EQ(outcome->calls, 1);
        EXPECT_FALSE(outcome->reply.has_value());
        // A failed request must not be retried: the server sees it exactly once.
        EXPECT_EQ(server.requests(), 1);
        // The limit lies between the 2 s deadline of the slow cases and the 20 s idle time-out, so
        // the elapsed time tells which of the two ended the request.
        EXPECT_LT(elapsed, 15'000) << "ended by the idle time-out, not by its own bound";
        if (c.streamed) {
            EXPECT_EQ(server.heldAndTurned(), 1) << "the main loop did not turn during the transfer";
        }
        const qint64 peakAfter = peakResidentKiB();
        // Rejects the -1 of an unreadable status file, which would make the difference
        // meaningless.
        ASSERT_GT(peakBefore, 0);
        // The margin is 65536 KiB. Holding a whole 100 MiB body would add 102400 KiB and fail, so
        // the transfer has to stop long before the end.
        EXPECT_LT(peakAfter - peakBefore, 64 * 1024) << "peak memory grew by " << (peakAfter - peakBefore) << " KiB";
    }
    // The deadline outlives this test, so the default is put back for those that follow.
    BackendRequest::setDeadline(BackendRequest::kDefaultDeadline);
}

// The backend's certificate is checked: one that no one has signed gets no request through.
TEST_F(BackendRequestTest, AnHttpsBackendWithAnUnsignedCertificateGetsNoReply) {
    // Declared before the server so that it is destroyed after it, keeping the folder in place for
    // the server's whole life.
    QTemporaryDir folder;
    const std::unique_ptr<FakeBackend> unsigned_ = FakeBackend::selfSignedHttps(folder.path());
    ASSERT_TRUE(unsigned_ && unsigned_->running());
    unsigned_->useAsBackend();
    // Makes sure that the request really goes over HTTPS; otherwise a missing reply would say
    // nothing about the certificate.
    ASSERT_TRUE(HttpUrl::shared().baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
    EXPECT_FALSE(send(QStringLiteral("//config")).reply.has_value());
    // No request may reach the server: refusing only the reply would already have handed over the
    // parameters.
    EXPECT_EQ(unsigned_->count("//config"), 0);
}

TEST_F(BackendRequestTest, AReplyAtTheSizeBoundIsStillAReply) {
    // Just under the bound is the service's business; one byte more is refused.
    for (const std::size_t size : {BackendRequest::kMaxReplyBytes, BackendRequest::kMaxReplyBytes + 1}) {
        SCOPED_TRACE(size);
        // The two quotes and size - 2 letters make a body of exactly size bytes. Both bodies are
        // valid JSON strings, so only the length can decide: kMaxReplyBytes yields a value, one
        // byte more yields none.
        backend->scriptOnce("//serverlist", {'"' + std::string(size - 2, 'a') + '"'});
        EXPECT_EQ(send(QStringLiteral("//serverlist")).reply.has_value(), size <= BackendRequest::kMaxReplyBytes);
    }
}

}  // namespace
