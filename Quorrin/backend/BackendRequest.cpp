#include "Quorrin/backend/BackendRequest.h"

#include "Quorrin/backend/HttpUrl.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// One request from its start to its completion. The worker thread touches only the
// transfer fields under `mutex` and the atomics; everything else is the main thread's.
struct BackendRequestState {
    std::mutex mutex;
    httplib::Client* client = nullptr;  // while the transfer runs
    std::atomic<bool> cancelled{false};
    std::atomic<bool> expired{false};  // the deadline passed: the transfer fails
    std::thread worker;

    // Main thread only.
    bool finished = false;
    bool hasReceiver = false;
    QPointer<const QObject> receiver;
    BackendRequest::Completion done;

    // Only a worker that outlived the event loop, or one left behind by cancelAll(), is
    // still attached here; it ends on its own once its transfer does.
    ~BackendRequestState() {
        if (worker.joinable()) worker.detach();
    }
};

namespace {

std::atomic<qint64> transferTimeoutMs{BackendRequest::kDefaultTransferTimeout.count()};
std::atomic<qint64> deadlineMs{BackendRequest::kDefaultDeadline.count()};
// Set once the application is quitting: workers still running then post nothing.
std::atomic<bool> quitting{false};

// The requests under way. Main thread only.
std::vector<std::shared_ptr<BackendRequestState>>& active() {
    static std::vector<std::shared_ptr<BackendRequestState>> requests;
    return requests;
}

void forget(const std::shared_ptr<BackendRequestState>& state) {
    auto& list = active();
    list.erase(std::remove(list.begin(), list.end(), state), list.end());
    // The worker has handed over its result (or is about to return): joining is immediate.
    if (state->worker.joinable()) state->worker.join();
}

void stopTransfer(BackendRequestState& state) {
    std::lock_guard lock(state.mutex);
    if (state.client) state.client->stop();
}

void abortTransfer(BackendRequestState& state) {
    state.cancelled = true;
    stopTransfer(state);
}

struct Target {
    std::string origin;  // "http://host:port"
    std::string path;    // the base URL's own path, the endpoint and the query, as sent
};

// The base URL split into what the client connects to and the request target. The
// endpoint and the query are appended as text: nothing may fold the "//".
std::optional<Target> composeTarget(const QString& endpoint, const QByteArray& query) {
    const QUrl base(HttpUrl::shared().baseUrl(), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || base.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    const QString host = base.host(QUrl::FullyEncoded);
    const int port = base.port(scheme == QLatin1String("https") ? 443 : 80);
    Target target;
    // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) about "literal" + string.
    const bool bracketed = host.contains(u':');
    target.origin = scheme.toStdString();
    target.origin.append("://");
    if (bracketed) target.origin.append("[");
    target.origin.append(host.toStdString());
    if (bracketed) target.origin.append("]");
    target.origin.append(":").append(std::to_string(port));
    target.path = base.path(QUrl::FullyEncoded).toStdString() + QUrl::toPercentEncoding(endpoint, "/").toStdString();
    if (!query.isEmpty()) target.path.append("?").append(query.toStdString());
    return target;
}

struct Limits {
    std::chrono::milliseconds idle;
    std::chrono::steady_clock::time_point deadline;
};

// Sends the request and reads the body as it streams, up to kMaxReplyBytes and until the
// deadline; the parsed reply, or none.
BackendReply fetchReply(BackendRequestState& state, const Target& target, const Limits& limits) {
    httplib::Client client(target.origin);
    if (!client.is_valid()) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - std::chrono::steady_clock::now());
    const std::chrono::milliseconds timeout = std::max(std::chrono::milliseconds(1), std::min(limits.idle, left));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    client.set_connection_timeout(seconds.count(), micros.count());
    client.set_read_timeout(seconds.count(), micros.count());
    client.set_write_timeout(seconds.count(), micros.count());
    client.set_follow_location(false);
    client.set_keep_alive(false);
    client.set_url_encode(false);
    client.enable_server_certificate_verification(true);

    std::string body;
    const auto withinLimits = [&state, &limits] {
        return !state.cancelled && !state.expired && std::chrono::steady_clock::now() < limits.deadline;
    };
    // An empty body and no content type of our own (a POST gets "Content-Length: 0").
    httplib::Request request;
    request.method = "POST";
    request.path = target.path;
    request.response_handler = [&withinLimits](const httplib::Response& response) {
        // A declared length over the bound fails before any of the body is read.
        const std::string length = response.get_header_value("Content-Length");
        if (!length.empty()) {
            errno = 0;
            const unsigned long long declared = std::strtoull(length.c_str(), nullptr, 10);
            if (errno != 0 || declared > BackendRequest::kMaxReplyBytes) return false;
        }
        return withinLimits();
    };
    request.content_receiver = [&body, &withinLimits](const char* data, std::size_t size, std::uint64_t,
                                                      std::uint64_t) {
        if (size > BackendRequest::kMaxReplyBytes - body.size()) return false;
        body.append(data, size);
        return withinLimits();
    };
    {
        std::lock_guard lock(state.mutex);
        if (!withinLimits()) return std::nullopt;
        state.client = &client;
    }
    const httplib::Result result = client.send(request);
    {
        std::lock_guard lock(state.mutex);
        state.client = nullptr;
    }
    // A status means the peer answered; its code is the backend's business, not a failure.
    if (!result || result->status <= 0 || !withinLimits()) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void deliver(const std::shared_ptr<BackendRequestState>& state, const BackendReply& reply) {
    forget(state);
    if (state->finished || state->cancelled) return;
    state->finished = true;
    if (state->hasReceiver && !state->receiver) return;
    const BackendRequest::Completion done = std::move(state->done);
    if (done) done(reply);
}

void post(const std::shared_ptr<BackendRequestState>& state, BackendReply reply) {
    if (quitting && state->cancelled) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [state, reply = std::move(reply)] { deliver(state, reply); },
        Qt::QueuedConnection);
}

}  // namespace

bool BackendRequestHandle::pending() const {
    const std::shared_ptr<BackendRequestState> state = state_.lock();
    return state && !state->finished && !state->cancelled;
}

void BackendRequestHandle::cancel() {
    if (const std::shared_ptr<BackendRequestState> state = state_.lock()) {
        if (!state->finished) abortTransfer(*state);
    }
}

QByteArray BackendRequest::encodeQuery(const BackendParams& params) {
    QByteArray query;
    for (const auto& [name, value] : params) {
        if (!query.isEmpty()) query += '&';
        query += QUrl::toPercentEncoding(name);
        query += '=';
        query += QUrl::toPercentEncoding(value.text());
    }
    return query;
}

std::chrono::milliseconds BackendRequest::transferTimeout() { return std::chrono::milliseconds(transferTimeoutMs.load()); }

void BackendRequest::setTransferTimeout(std::chrono::milliseconds timeout) { transferTimeoutMs = timeout.count(); }

std::chrono::milliseconds BackendRequest::deadline() { return std::chrono::milliseconds(deadlineMs.load()); }

void BackendRequest::setDeadline(std::chrono::milliseconds deadline) { deadlineMs = deadline.count(); }

BackendRequestHandle BackendRequest::post(const QString& endpoint, const BackendParams& params, const QObject* receiver,
                                          Completion done) {
    static const bool stopsAtQuit = [] {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            quitting = true;
            BackendRequest::cancelAll();
        });
        return true;
    }();
    (void)stopsAtQuit;
    auto state = std::make_shared<BackendRequestState>();
    state->done = std::move(done);
    state->hasReceiver = receiver != nullptr;
    state->receiver = receiver;
    active().push_back(state);
    const std::weak_ptr<BackendRequestState> weak = state;
    if (receiver) {
        // A receiver that goes away takes its request with it.
        QObject::connect(receiver, &QObject::destroyed, [weak] {
            if (const auto s = weak.lock()) abortTransfer(*s);
        });
    }

    const std::optional<Target> target = composeTarget(endpoint, encodeQuery(params));
    const Limits limits{transferTimeout(), std::chrono::steady_clock::now() + deadline()};
    // The worker checks the deadline whenever data moves; this stops a peer that sends
    // nothing at all.
    QTimer::singleShot(deadline(), QCoreApplication::instance(), [weak] {
        if (const auto s = weak.lock()) {
            s->expired = true;
            stopTransfer(*s);
        }
    });
    try {
        state->worker = std::thread([state, target, limits] {
            BackendReply reply;
            try {
                if (target) reply = fetchReply(*state, *target, limits);
            } catch (...) {
                // Out of memory while parsing, or anything else the transfer threw: no reply.
                reply.reset();
            }
            ::post(state, std::move(reply));
        });
    } catch (const std::system_error&) {
        ::post(state, std::nullopt);
    }
    return BackendRequestHandle(state);
}

void BackendRequest::cancelAll() {
    const std::vector<std::shared_ptr<BackendRequestState>> requests = active();
    active().clear();
    for (const auto& state : requests) {
        abortTransfer(*state);
        // Stopped, but a transfer may still take its time to notice: it is not waited for.
        if (state->worker.joinable()) state->worker.detach();
    }
}

int BackendRequest::pendingCount() {
    int count = 0;
    for (const auto& state : active())
        if (!state->finished && !state->cancelled) ++count;
    return count;
}
