#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace testsupport {

// An HTTP server on 127.0.0.1 that answers every GET with `body`, counts requests and keeps
// each one's request target (a proxy's requests name the whole URL).
class LocalOrigin {
public:
    explicit LocalOrigin(std::string body);
    ~LocalOrigin();
    LocalOrigin(const LocalOrigin&) = delete;
    LocalOrigin& operator=(const LocalOrigin&) = delete;

    quint16 port() const { return port_; }
    QString url() const;
    int hits() const { return hits_.load(); }
    QStringList targets() const;
    QByteArray body() const { return QByteArray::fromStdString(body_); }

private:
    std::string body_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    quint16 port_ = 0;
    std::atomic<int> hits_{0};
    mutable std::mutex mutex_;
    QStringList targets_;
};

// GETs `url` with curl through the proxy at 127.0.0.1:`proxyPort`, within a few seconds.
// The SOCKS form leaves name resolution to the proxy. Nothing when the fetch fails.
std::optional<QByteArray> fetchThroughSocks(quint16 proxyPort, const QString& url);
std::optional<QByteArray> fetchThroughHttpProxy(quint16 proxyPort, const QString& url);

// Something accepts TCP connections on 127.0.0.1:`port`.
bool portAccepts(quint16 port);
// 127.0.0.1:`port` can be listened on again right now: nothing listens on it.
bool portBindable(quint16 port);

// A core configuration with a SOCKS and an HTTP inbound on 127.0.0.1 and one freedom
// outbound tagged "direct"; routing has no rules.
nlohmann::ordered_json coreConfig(quint16 socksPort, quint16 httpPort);
// Writes `config` to the resources folder's config.json (0600).
bool writeCoreConfig(const nlohmann::ordered_json& config);
bool writeCoreConfigText(const QByteArray& text);

// The live (not zombie) processes whose argument vector satisfies `match`.
QList<qint64> processesWhere(const std::function<bool(const QStringList& argv)>& match);
// The cores started from this test's agent file, and the supervisors loading it.
QList<qint64> coreProcesses();
QList<qint64> supervisorProcesses();
bool processAlive(qint64 pid);

// Restores an environment variable when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> previous_;
};

}  // namespace testsupport
