/*
 * Serves prepared answers to GET requests from a local httplib server and records each request
 * line. The constructor binds a port and starts a thread that listens; handlers then run on
 * httplib's threads, so the answers, the record and the gate flag share one mutex. The destructor
 * opens the gate, stops the server and joins the thread, in that order.
 */
#include "support/SubscriptionOrigin.h"

#include <httplib.h>

#include <QProcess>

#include <chrono>

using namespace std::chrono_literals;

namespace testsupport {

SubscriptionOrigin::SubscriptionOrigin() : SubscriptionOrigin(std::make_unique<httplib::Server>(), false) {}

SubscriptionOrigin::SubscriptionOrigin(std::unique_ptr<httplib::Server> server, bool https)
    : server_(std::move(server)), https_(https) {
    start();
}

bool writeSelfSignedCertificate(const QString& folder) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + QStringLiteral("/key.pem"),
                   "-out", folder + QStringLiteral("/cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"});
    // waitForFinished() also returns false when openssl cannot be started, so a machine without it
    // gives false here.
    return openssl.waitForFinished(30'000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

std::unique_ptr<SubscriptionOrigin> SubscriptionOrigin::selfSignedHttps(const QString& folder) {
    const QString cert = folder + QStringLiteral("/cert.pem");
    const QString key = folder + QStringLiteral("/key.pem");
    if (!writeSelfSignedCertificate(folder)) return nullptr;
    auto server = std::make_unique<httplib::SSLServer>(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    if (!server->is_valid()) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<SubscriptionOrigin>(new SubscriptionOrigin(std::move(server), true));
}

void SubscriptionOrigin::start() {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Answer answer;
        {
            std::unique_lock lock(mutex_);
            QString line = QString::fromStdString(req.path);
            // The query is put together again from the parsed parameters, so the record holds
            // decoded values, not the bytes the client sent.
            if (!req.params.empty()) {
                QStringList items;
                for (const auto& [name, value] : req.params)
                    items << QString::fromStdString(name) + u'=' + QString::fromStdString(value);
                line += u'?' + items.join(u'&');
            }
            // Recorded before the lookup, so a request that ends in 404 or still waits at the gate
            // is in requests() too.
            requests_ << line;
            const auto it = answers_.find(req.path);
            if (it == answers_.end()) {
                res.status = 404;
                return;
            }
            answer = it->second;
            // The wait gives up the mutex, so other requests, answer() and openGate() go on
            // meanwhile; answer is a copy, so replacing the entry during the wait does not change
            // this reply.
            if (answer.gated) gate_.wait_for(lock, 10s, [this] { return gateOpen_; });
        }
        res.status = answer.status;
        res.set_content(answer.body, answer.contentType);
    });
    // One request per connection: a kept-alive one would hold stop() for its whole time-out.
    server_->set_keep_alive_max_count(1);
    const int port = server_->bind_to_any_port("127.0.0.1");
    port_ = port > 0 ? static_cast<quint16>(port) : 0;
    if (port_ == 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that runs.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(10ms);
}

SubscriptionOrigin::~SubscriptionOrigin() {
    // A handler still held at the gate would keep the shutdown waiting for up to its ten seconds.
    openGate();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void SubscriptionOrigin::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

QString SubscriptionOrigin::url(const QString& pathAndQuery) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(https_ ? "https" : "http").arg(port_) + pathAndQuery;
}

QStringList SubscriptionOrigin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SubscriptionOrigin::openGate() {
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
    }
    gate_.notify_all();
}

}  // namespace testsupport
