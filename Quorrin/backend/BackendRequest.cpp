#include "Quorrin/backend/BackendRequest.h"

#include "Quorrin/backend/HttpUrl.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// One request from its start to its completion. The worker thread touches only the
// transfer fields under `mutex`; everything else is the main thread's.
struct BackendRequestState {
    std::mutex mutex;
    httplib::Client* client = nullptr;  // while the transfer runs
    std::atomic<bool> cancelled{false};
    std::thread worker;

    // Main thread only.
    bool finished = false;
    bool hasReceiver = false;
    QPointer<const QObject> receiver;
    BackendRequest::Completion done;

    // Only a worker that outlived the event loop is still attached here (the completion of
    // a finished one joins it); it ends on its own once its transfer does.
    ~BackendRequestState() {
        if (worker.joinable()) worker.detach();
    }
};

namespace {

std::atomic<qint64> transferTimeoutMs{BackendRequest::kDefaultTransferTimeout.count()};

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

void abortTransfer(BackendRequestState& state) {
    state.cancelled = true;
    std::lock_guard lock(state.mutex);
    if (state.client) state.client->stop();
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

struct Outcome {
    bool answered = false;
    std::string body;
};

Outcome transfer(BackendRequestState& state, const Target& target, std::chrono::milliseconds timeout) {
    httplib::Client client(target.origin);
    if (!client.is_valid()) return {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    client.set_connection_timeout(seconds.count(), micros.count());
    client.set_read_timeout(seconds.count(), micros.count());
    client.set_write_timeout(seconds.count(), micros.count());
    client.set_follow_location(false);
    client.set_keep_alive(false);
    client.set_url_encode(false);
    client.enable_server_certificate_verification(true);
    {
        std::lock_guard lock(state.mutex);
        if (state.cancelled) return {};
        state.client = &client;
    }
    // An empty body; no content type of our own.
    httplib::Result result = client.Post(target.path.c_str(), std::string(), std::string());
    {
        std::lock_guard lock(state.mutex);
        state.client = nullptr;
    }
    // A status means the peer answered; its code is the backend's business, not a failure.
    if (!result || result->status <= 0) return {};
    return {true, result->body};
}

void deliver(const std::shared_ptr<BackendRequestState>& state, const Outcome& outcome) {
    forget(state);
    if (state->finished || state->cancelled) return;
    state->finished = true;
    if (state->hasReceiver && !state->receiver) return;
    BackendReply reply;
    if (outcome.answered) {
        nlohmann::json value = nlohmann::json::parse(outcome.body, nullptr, false);
        if (!value.is_discarded()) reply = std::move(value);
    }
    const BackendRequest::Completion done = std::move(state->done);
    if (done) done(reply);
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

BackendRequestHandle BackendRequest::post(const QString& endpoint, const BackendParams& params, const QObject* receiver,
                                          Completion done) {
    static const bool stopsAtQuit = [] {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &BackendRequest::cancelAll);
        return true;
    }();
    (void)stopsAtQuit;
    auto state = std::make_shared<BackendRequestState>();
    state->done = std::move(done);
    state->hasReceiver = receiver != nullptr;
    state->receiver = receiver;
    active().push_back(state);
    if (receiver) {
        // A receiver that goes away takes its request with it.
        std::weak_ptr<BackendRequestState> weak = state;
        QObject::connect(receiver, &QObject::destroyed, [weak] {
            if (const auto s = weak.lock()) abortTransfer(*s);
        });
    }

    const std::optional<Target> target = composeTarget(endpoint, encodeQuery(params));
    const std::chrono::milliseconds timeout = transferTimeout();
    state->worker = std::thread([state, target, timeout] {
        const Outcome outcome = target ? transfer(*state, *target, timeout) : Outcome{};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [state, outcome] { deliver(state, outcome); }, Qt::QueuedConnection);
    });
    return BackendRequestHandle(state);
}

void BackendRequest::cancelAll() {
    const std::vector<std::shared_ptr<BackendRequestState>> requests = active();
    for (const auto& state : requests) abortTransfer(*state);
    for (const auto& state : requests) forget(state);
}

int BackendRequest::pendingCount() {
    int count = 0;
    for (const auto& state : active())
        if (!state->finished && !state->cancelled) ++count;
    return count;
}
