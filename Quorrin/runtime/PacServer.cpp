#include "Quorrin/runtime/PacServer.h"

#include "Quorrin/model/Settings.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <httplib.h>

#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kListenAddress = "127.0.0.1";

struct SharedFolder {
    std::string folder;
    std::vector<std::string> defaultFiles;
};

bool isSafeName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    if (name == "config.json") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
    });
}

// The content of a regular file directly inside `dirFd`; nothing for anything else. The
// file is opened without following a symbolic link and checked after opening, so what is
// read is what was checked.
std::optional<std::string> readRegularFile(int dirFd, const std::string& name) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                content = std::move(bytes);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return content;
}

std::string contentTypeFor(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // A PAC client takes the script by this type; the folder holds no other scripts.
    if (ext == "js") return "application/x-ns-proxy-autoconfig";
    if (ext == "json") return "application/json";
    if (ext == "txt") return "text/plain; charset=utf-8";
    if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// "127.0.0.1", "localhost", either with a port.
bool isLocalHostHeader(const std::string& value) {
    std::string host = value;
    const auto colon = host.rfind(':');
    if (colon != std::string::npos) host.erase(colon);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host == "127.0.0.1" || host == "localhost";
}

void answerStatus(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

std::string escapeForRegex(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

struct LocalFileServer::Impl {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool started = false;
};

LocalFileServer::LocalFileServer() : d_(std::make_unique<Impl>()) {
    httplib::Server& s = d_->server;
    // Address reuse so a restart right after a stop is not held up by the closed
    // connections of the last server; no port sharing with other sockets. Our own
    // children must not inherit the listener.
    s.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    // A stop waits for the workers; an idle keep-alive connection must not hold it long.
    s.set_keep_alive_timeout(1);
    s.set_read_timeout(2, 0);
    s.new_task_queue = [] { return new httplib::ThreadPool(2); };
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            answerStatus(res, 405, "Method Not Allowed\n");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!req.has_header("Host") || !isLocalHostHeader(req.get_header_value("Host"))) {
            answerStatus(res, 403, "Forbidden\n");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) answerStatus(res, res.status, res.status == 404 ? "Not Found\n" : "Error\n");
    });
}

LocalFileServer::~LocalFileServer() { stop(); }

void LocalFileServer::shareFolder(const QString& prefix, const QString& folder, const QStringList& defaultFiles) {
    SharedFolder shared;
    shared.folder = QFile::encodeName(folder).toStdString();
    for (const QString& name : defaultFiles) shared.defaultFiles.push_back(QFile::encodeName(name).toStdString());
    // The path arrives percent-decoded: a segment of "[^/]*" holds no separator even when
    // the client encoded one.
    const std::string pattern = escapeForRegex(QFile::encodeName(prefix).toStdString()) + "([^/]*)";
    d_->server.Get(pattern, [shared](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1].str();
        const int dirFd = ::open(shared.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::optional<std::string> content;
        std::string served;
        if (dirFd >= 0) {
            if (name.empty()) {
                for (const std::string& candidate : shared.defaultFiles) {
                    if (!isSafeName(candidate)) continue;
                    if ((content = readRegularFile(dirFd, candidate))) {
                        served = candidate;
                        break;
                    }
                }
            } else if (isSafeName(name)) {
                content = readRegularFile(dirFd, name);
                served = name;
            }
            ::close(dirFd);
        }
        if (!content) {
            answerStatus(res, 404, "Not Found\n");
            return;
        }
        res.status = 200;
        res.set_content(std::move(*content), contentTypeFor(served).c_str());
    });
}

bool LocalFileServer::start(quint16 port, QString* error) {
    if (d_->started) {
        if (error) *error = QStringLiteral("the server was started before");
        return false;
    }
    errno = 0;
    if (!d_->server.bind_to_port(kListenAddress, port)) {
        const int err = errno;
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(QLatin1String(kListenAddress))
                         .arg(port)
                         .arg(err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : QStringLiteral("bind failed"));
        return false;
    }
    d_->started = true;
    d_->thread = std::thread([impl = d_.get()] {
        impl->server.listen_after_bind();
        impl->finished = true;
    });
    // A stop only reaches a server that has entered its accept loop; wait for that here, so
    // that a stop right after the start is never lost. It takes microseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d_->server.is_running() && !d_->finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
}

void LocalFileServer::stop() {
    if (!d_->thread.joinable()) return;
    while (!d_->server.is_running() && !d_->finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Closes the listening socket at once; the join then waits for the requests in flight.
    if (!d_->finished) d_->server.stop();
    d_->thread.join();
}

bool LocalFileServer::isListening() const { return d_->server.is_running(); }

namespace V2rayLaunch {
namespace {

std::unique_ptr<LocalFileServer>& holder() {
    static std::unique_ptr<LocalFileServer> server;
    return server;
}

}  // namespace

LocalFileServer& webServer() {
    if (!holder()) holder() = std::make_unique<LocalFileServer>();
    return *holder();
}

quint16 pacServerPort() { return settingPort(SettingsKey::localPacPort).value_or(0); }

void startPacServer() {
    stopPacServer();
    holder() = std::make_unique<LocalFileServer>();
    const QString resources = Paths::bundleResourcesPath();
    const QStringList defaults = {QStringLiteral("index.html"), QStringLiteral("default.html")};
    holder()->shareFolder(QStringLiteral("/"), resources, defaults);
    holder()->shareFolder(QStringLiteral("/pac/"), resources + QStringLiteral("/pac"), defaults);
    const quint16 port = pacServerPort();
    QString error;
    if (holder()->start(port, &error))
        print(QStringLiteral("webServer.start at:") + QString::number(port));
    else
        print(QStringLiteral("webServer.start error:") + error);
}

void stopPacServer() {
    if (holder()) holder()->stop();
}

}  // namespace V2rayLaunch
