#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

// The reply to one GET request, as its completion sees it.
struct HttpTextReply {
    bool ok = false;  // a 2xx answer whose body was read
    int status = 0;   // the HTTP status, 0 when no answer came
    QString body;     // the body as text (the charset the server names, else UTF-8)
    QString error;    // why it failed; "" when ok
    QString errorBody;  // the body that came with a status outside 2xx (an error page), as text
};

class QNetworkReply;
class QObject;

// One request under way, as its caller holds it. Copies refer to the same request; a
// default-made handle refers to none. Dropping the handle does not cancel the request.
class HttpRequest {
public:
    HttpRequest() = default;

    // The completion will not run; a transfer still under way is stopped. Does nothing once
    // the completion has run or the request was cancelled. Main thread only.
    void cancel();

private:
    friend class HttpClient;
    QMetaObject::Connection completion_;
    QPointer<QObject> task_;  // the reply, or the timer of a refused URL
};

// Bounds on one GET besides the idle time-out; zero means unbounded.
struct HttpGetLimits {
    qint64 maxBytes = 0;                       // a longer body fails the request
    std::chrono::milliseconds deadline{0};     // the whole request, however slowly data moves
};

// GET requests over QNetworkAccessManager. Requests run in the background and every
// completion runs on the main thread. The cache is never consulted, TLS peers are verified,
// and a request fails when no data moves for the given time-out. Only http and https URLs
// are fetched: the texts we are given are web addresses, and any other scheme Qt knows
// (file:, qrc:, data:) would read local data instead.
class HttpClient {
public:
    using Completion = std::function<void(const HttpTextReply&)>;

    HttpClient() = delete;

    static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

    // Starts the request and returns at once; `done` runs at most once, later, on the main
    // thread (also for a URL that is refused). It runs exactly once unless `receiver` is
    // destroyed first or the request is cancelled: then it is dropped without running and the
    // transfer is stopped, so a reply can never reach an object that is gone. `receiver` must
    // not be null. A body over `limits.maxBytes` or a request still running at
    // `limits.deadline` is stopped and fails; the body is then not read any further. Must be
    // called on the main thread.
    static HttpRequest getText(const QUrl& url, std::chrono::milliseconds timeout, QObject* receiver,
                               Completion done, const HttpGetLimits& limits = {});

    // A URL's scheme, host, port and path: what may be logged of it. User information, the
    // query and the fragment often carry credentials or access tokens, so they are left out.
    // "(not a URL)" for a text that does not read as one.
    static QString loggableUrl(const QString& text);
    // A URL's scheme and host alone ("https://example.org"), for lines about a URL whose
    // path may carry an access token too (subscriptions); "(not a URL)" as above.
    static QString loggableHost(const QString& text);
};
