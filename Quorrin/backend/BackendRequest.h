#pragma once

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct BackendRequestState;

// One parameter value of a backend request: a text, or a whole number sent as its decimal
// digits.
class BackendValue {
public:
    BackendValue(const QString& text) : text_(text) {}
    BackendValue(const char* utf8) : text_(QString::fromUtf8(utf8)) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    BackendValue(T number) : text_(QString::number(static_cast<qint64>(number))) {}

    const QString& text() const { return text_; }

private:
    QString text_;
};

// The parameters of one request: distinct names with their values. Their order on the
// wire is the map's.
using BackendParams = std::map<QString, BackendValue>;

// The parsed reply: any JSON value (a bare `true` or `3` included), or none when the
// transfer failed, timed out, was cancelled by the peer or the body was not JSON.
using BackendReply = std::optional<nlohmann::json>;

// A request under way. Copies refer to the same request; a default-made handle refers to
// none. Main thread only.
class BackendRequestHandle {
public:
    BackendRequestHandle() = default;

    // True until the completion has run or the request was cancelled.
    bool pending() const;
    // Stops the transfer; the completion will not run. Nothing happens for a request that
    // has ended.
    void cancel();

private:
    friend class BackendRequest;
    explicit BackendRequestHandle(std::weak_ptr<BackendRequestState> state) : state_(std::move(state)) {}
    std::weak_ptr<BackendRequestState> state_;
};

// The frame every backend request uses: a POST to HttpUrl::shared().url(endpoint) with the
// parameters percent-encoded into the query, an empty body and no headers of our own. The
// target goes out exactly as composed, "//" included; Qt's HTTP stack folds "//" into "/",
// so the transfer runs on a worker thread with cpp-httplib instead. The reply is parsed as
// JSON whatever its HTTP status; the completion runs later on the main thread, exactly
// once, unless the request is cancelled or the receiver is destroyed first. Connecting,
// sending or waiting for data longer than transferTimeout() fails the transfer, and so does
// a request still under way at deadline(), however slowly data moves. A body longer than
// kMaxReplyBytes fails as soon as that shows (a declared length, or the bytes read): nothing
// past the bound is kept. The body is parsed on the worker, so a large reply never holds up
// the main thread; every failure, an exception on the worker included, completes as no
// reply. Redirects are not followed; https peers are verified against the system's
// certificates.
//
// Request URLs, queries and bodies are never logged: they carry passwords and user ids.
class BackendRequest {
public:
    using Completion = std::function<void(const BackendReply& reply)>;

    BackendRequest() = delete;

    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{20'000};
    static constexpr std::chrono::milliseconds kDefaultDeadline{60'000};
    // The service's replies are small JSON texts; a few MiB leaves room for long lists.
    static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

    // Must be called on the main thread. `receiver` bounds the completion's life: when it
    // is destroyed before the reply, the request is dropped. nullptr ties the request to
    // the application object.
    static BackendRequestHandle post(const QString& endpoint, const BackendParams& params, const QObject* receiver,
                                     Completion done);

    // "name=value" pairs joined by "&", each name and value percent-encoded on its own, so
    // "+", "&", "=", "#", "%", blanks and non-ASCII arrive as they were given.
    static QByteArray encodeQuery(const BackendParams& params);

    // The time-out of every later request (the default is kDefaultTransferTimeout).
    static std::chrono::milliseconds transferTimeout();
    static void setTransferTimeout(std::chrono::milliseconds timeout);
    // The time a whole later request may take (the default is kDefaultDeadline).
    static std::chrono::milliseconds deadline();
    static void setDeadline(std::chrono::milliseconds deadline);

    // Cancels every request under way (their completions will not run): at quit, and
    // between tests. Never waits for a transfer: a worker that is still stuck ends on its
    // own and delivers nothing.
    static void cancelAll();
    // The number of requests under way.
    static int pendingCount();
};
