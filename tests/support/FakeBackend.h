#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testsupport {

// The service's backend, played on 127.0.0.1 (an ephemeral port) by a real HTTP server on
// its own thread. It records every request and answers each endpoint ("//serverlist", ...)
// from a script; unscripted endpoints get the defaults, which form one coherent account
// (areas, servers, plans, orders, rewards, notices). Unknown endpoints get a 404 with a
// JSON body.
class FakeBackend {
public:
    // How one request is answered.
    struct Script {
        std::string body;                      // sent as it stands (need not be JSON)
        int status = 200;
        std::chrono::milliseconds delay{0};    // waited before answering
        bool closeConnection = false;          // headers go out, then the connection closes
        std::string contentType = "application/json";

        static Script json(const nlohmann::json& value, int status = 200) { return {value.dump(), status}; }
        static Script text(std::string body) { return {std::move(body), 200, {}, false, "text/html"}; }
        static Script closed() { return {"{}", 200, {}, true}; }
        static Script delayed(std::chrono::milliseconds delay, const nlohmann::json& value) {
            return {value.dump(), 200, delay};
        }
    };

    // One request as it arrived.
    struct Request {
        std::string method;
        std::string target;  // exactly as sent: "//config?build=1&..."
        std::string path;    // "//config"
        std::map<std::string, std::string> query;  // decoded names and values
        std::string body;
        std::chrono::steady_clock::time_point time;
        int sequence = 0;    // order of arrival, from 0

        bool has(const std::string& name) const { return query.count(name) != 0; }
        // The decoded value of a parameter; "" when absent.
        QString param(const std::string& name) const;
        // The parameter names, sorted.
        QStringList names() const;
    };

    // Listens on `port` of 127.0.0.1; 0 picks a free one.
    explicit FakeBackend(quint16 port = 0);
    // The same backend over HTTPS, with a certificate that no one has signed (kept in
    // `folder`); nothing when it cannot be made.
    static std::unique_ptr<FakeBackend> selfSignedHttps(const QString& folder);
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    bool running() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>" ("https://" for the HTTPS backend)
    QString baseUrl() const;
    // Stores baseUrl() as the "backendBaseUrl" setting of the standard user defaults, so the
    // backend client talks to this server.
    void useAsBackend() const;

    // Answers every later request to `endpoint` with `script`.
    void script(const std::string& endpoint, Script script);
    // Answers the next request to `endpoint` with `script`, then goes back to the standing
    // answer. Several are used in turn.
    void scriptOnce(const std::string& endpoint, Script script);
    // Back to the defaults for every endpoint, with no arrival actions.
    void resetScripts();
    // Lets every delayed answer go now.
    void releaseDelays();
    // Runs `action` on the server's thread whenever a request to `endpoint` arrives, before
    // it is recorded and answered: for what must happen between a request and its answer.
    void onArrival(const std::string& endpoint, std::function<void()> action);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& endpoint) const;
    int count(const std::string& endpoint) const;
    // The paths of the requests, in order of arrival.
    std::vector<std::string> paths() const;
    // The first request to `endpoint`, if any.
    std::optional<Request> first(const std::string& endpoint) const;
    void clearRequests();

    // The default answer to `request` (for endpoints that echo what they were sent).
    static nlohmann::json defaultReply(const Request& request);
    // The endpoints the defaults cover.
    static std::vector<std::string> knownEndpoints();

    // The account the defaults describe.
    static constexpr const char* kUuid = "6F1C2A9E-3B7D-4E5A-9C08-1D2E3F4A5B6C";
    static constexpr const char* kEmail = "reader@example.com";
    static constexpr const char* kPhone = "13800138000";

private:
    FakeBackend(std::unique_ptr<httplib::Server> server, quint16 port, bool https);
    void handle(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    quint16 port_ = 0;
    bool https_ = false;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool releasing_ = false;
    std::map<std::string, Script> scripts_;
    std::map<std::string, std::deque<Script>> once_;
    std::map<std::string, std::function<void()>> arrivals_;
    std::vector<Request> requests_;
};

}  // namespace testsupport
