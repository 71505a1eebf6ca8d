#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace testsupport {

// A key and a certificate for 127.0.0.1 that no one has signed, written into `folder` as
// "key.pem" and "cert.pem"; false when openssl could not make them.
bool writeSelfSignedCertificate(const QString& folder);

// An HTTP (or HTTPS) server on 127.0.0.1 that answers GETs per path, as a subscription
// provider would, and records what it was asked.
class SubscriptionOrigin {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "text/plain";
        std::string body;
        // Held back until openGate() (or ten seconds), so a test can order the replies.
        bool gated = false;
    };

    // Plain HTTP.
    SubscriptionOrigin();
    // HTTPS with a certificate that no one has signed.
    static std::unique_ptr<SubscriptionOrigin> selfSignedHttps(const QString& folder);
    ~SubscriptionOrigin();
    SubscriptionOrigin(const SubscriptionOrigin&) = delete;
    SubscriptionOrigin& operator=(const SubscriptionOrigin&) = delete;

    bool running() const { return port_ != 0; }
    void answer(const std::string& path, Answer answer);
    // "http://127.0.0.1:<port>" + path (https for the HTTPS server).
    QString url(const QString& pathAndQuery) const;
    // The requests served, as "<path>?<query>" or "<path>", in order of arrival.
    QStringList requests() const;
    void openGate();

private:
    explicit SubscriptionOrigin(std::unique_ptr<httplib::Server> server, bool https);
    void start();

    std::unique_ptr<httplib::Server> server_;
    bool https_ = false;
    std::thread thread_;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool gateOpen_ = false;
    std::map<std::string, Answer> answers_;
    QStringList requests_;
};

}  // namespace testsupport
