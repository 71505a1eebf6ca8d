#pragma once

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

    // Starts the request and returns at once; `done` runs exactly once, later, on the main
    // thread (also for a URL that is refused). Must be called on the main thread. A body over
    // `limits.maxBytes` or a request still running at `limits.deadline` is stopped and fails;
    // the body is then not read any further.
    static void getText(const QUrl& url, std::chrono::milliseconds timeout, Completion done,
                        const HttpGetLimits& limits = {});

    // A URL's scheme, host, port and path: what may be logged of it. User information, the
    // query and the fragment often carry credentials or access tokens, so they are left out.
    // "(not a URL)" for a text that does not read as one.
    static QString loggableUrl(const QString& text);
};
