#include "Quorrin/runtime/PacServer.h"

#include "Quorrin/model/Settings.h"
#include "Quorrin/runtime/RuntimeWorker.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <httplib.h>

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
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

// The one rule for what is served: `name`, a safe single segment, as a regular file
// directly inside `dirFd`, opened for reading, with its size; nothing for anything else.
// The file is opened without following a symbolic link and checked after opening, so what is
// served is what was checked. A file with more than one name (a hard link) is refused as
// well: a link to config.json must not hand out, under another name, the credentials that
// its own name would not. What is not a regular file is refused before it is opened: opening
// a FIFO would let a writer waiting on it through, only to find it closed again.
struct OpenFile {
    UniqueFd fd;
    std::size_t size = 0;
};

bool isServable(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

std::optional<OpenFile> openServedFile(int dirFd, const std::string& name) {
    if (!isSafeName(name)) return std::nullopt;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isServable(st)) return std::nullopt;
    // Non-blocking all the same: the name may have been given to a FIFO since.
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    if (::fstat(fd.get(), &st) != 0 || !isServable(st)) return std::nullopt;
    return OpenFile{std::move(fd), static_cast<std::size_t>(st.st_size)};
}

UniqueFd openSharedFolder(const std::string& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

// How long a worker waits for a client to take the next part of an answer, and how long a
// whole request body may take (GET and HEAD need none), before it gives the connection up.
constexpr auto kTransferStall = std::chrono::seconds(5);
// The longest one answer may take, however steadily a slow client keeps reading.
constexpr auto kAnswerDeadline = std::chrono::seconds(60);
// A request head larger than this is no request of a PAC client.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Connections waiting for a request head cost the poller nothing but a descriptor; beyond
// this many the one closest to its time-out is dropped for a new one.
constexpr std::size_t kMaxWaitingConnections = 128;
// Workers only run with a whole request head in hand, so a slow sender never holds one; a
// client that does not read its answer holds one for kTransferStall at most.
constexpr std::size_t kWorkers = 8;
constexpr std::size_t kMaxRequestsPerConnection = 100;

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// The end of the first request head in `buffer`, or npos while it is incomplete. A head ends
// with an empty line; the library reads no other line ends.
std::size_t headEnd(const std::string& buffer) {
    const std::size_t end = buffer.find("\r\n\r\n");
    return end == std::string::npos ? end : end + 4;
}

// One client connection. Bytes read beyond the request being answered stay in `buffer`, so
// the requests a client sends ahead (pipelining) are answered in turn.
struct Connection {
    UniqueFd fd;
    std::string buffer;
    Clock::time_point deadline;
    std::size_t served = 0;
};

// The library's view of a connection while a worker answers one request on it: reads take
// the buffered bytes first, and every wait is bounded.
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(Connection& c)
        : c_(c), readDeadline_(Clock::now() + kTransferStall), answerDeadline_(Clock::now() + kAnswerDeadline) {}

    bool is_readable() const override { return !c_.buffer.empty() || waitFor(c_.fd.get(), POLLIN, readDeadline_); }
    bool is_writable() const override { return waitFor(c_.fd.get(), POLLOUT, writeDeadline()); }

    ssize_t read(char* ptr, size_t size) override {
        if (!c_.buffer.empty()) {
            const std::size_t n = std::min(size, c_.buffer.size());
            std::memcpy(ptr, c_.buffer.data(), n);
            c_.buffer.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            const ssize_t n = ::recv(c_.fd.get(), ptr, size, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(c_.fd.get(), POLLIN, readDeadline_)) return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(c_.fd.get(), ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(c_.fd.get(), POLLOUT, writeDeadline()))
                continue;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return c_.fd.get(); }

private:
    Clock::time_point writeDeadline() const { return std::min(Clock::now() + kTransferStall, answerDeadline_); }

    void address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        char text[INET_ADDRSTRLEN] = {};
        if (query(c_.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
            ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr) {
            ip = text;
            port = ntohs(addr.sin_port);
        }
    }

    Connection& c_;
    const Clock::time_point readDeadline_;
    const Clock::time_point answerDeadline_;
};

// The library's request handling (parsing, routing, answers, ranges) without its connection
// loop: that loop gives each connection a worker for its whole life and drops the bytes a
// client sends ahead of the current request. Ours is below.
class RequestHandler : public httplib::Server {
public:
    bool answer(httplib::Stream& stream, bool lastOnConnection, bool& connectionClosed) {
        return process_request(stream, lastOnConnection, connectionClosed, nullptr);
    }
    // The library streams an answer only while it believes its listening socket is open.
    void setListening(socket_t sock) { svr_sock_ = sock; }
};

}  // namespace

struct LocalFileServer::Impl {
    RequestHandler handler;
    UniqueFd listenFd;
    UniqueFd wakeRead;
    UniqueFd wakeWrite;
    std::thread poller;
    std::unique_ptr<httplib::ThreadPool> workers;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    bool started = false;
    quint16 port = 0;
    std::chrono::milliseconds headTimeout = kDefaultHeadTimeout;

    std::mutex mutex;                                   // guards the two below
    std::vector<std::unique_ptr<Connection>> returned;  // back from workers, waiting for a head
    std::vector<int> busy;                              // connections a worker answers now

    void wake() const {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite.get(), &byte, 1);
    }

    void pollLoop();
    void dispatch(std::unique_ptr<Connection> c);
    void serve(std::unique_ptr<Connection> c);
};

void LocalFileServer::Impl::pollLoop() {
    std::vector<std::unique_ptr<Connection>> waiting;
    std::vector<pollfd> fds;
    while (!stopping) {
        {
            std::lock_guard lock(mutex);
            for (auto& c : returned) waiting.push_back(std::move(c));
            returned.clear();
        }
        // Drop the connections whose time ran out; keep the number of waiting ones bounded.
        const auto now = Clock::now();
        std::erase_if(waiting, [&](const std::unique_ptr<Connection>& c) { return c->deadline <= now; });
        Clock::time_point next = now + std::chrono::seconds(1);
        for (const auto& c : waiting) next = std::min(next, c->deadline);

        fds.clear();
        fds.push_back({wakeRead.get(), POLLIN, 0});
        fds.push_back({listenFd.get(), POLLIN, 0});
        for (const auto& c : waiting) fds.push_back({c->fd.get(), POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), remainingMs(next));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;

        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
            }
        }
        std::vector<std::unique_ptr<Connection>> ready;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Connection& c = *waiting[i - 2];
            char chunk[4096];
            const ssize_t got = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (got <= 0) {
                c.deadline = Clock::time_point::min();  // closed by the client, or broken
                continue;
            }
            c.buffer.append(chunk, static_cast<std::size_t>(got));
            if (headEnd(c.buffer) != std::string::npos) {
                ready.push_back(std::move(waiting[i - 2]));
            } else if (c.buffer.size() > kMaxHeadBytes) {
                c.deadline = Clock::time_point::min();
            }
        }
        std::erase_if(waiting, [](const std::unique_ptr<Connection>& c) {
            return !c || c->deadline == Clock::time_point::min();
        });
        for (auto& c : ready) dispatch(std::move(c));

        if (fds[1].revents & POLLIN) {
            for (;;) {
                UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (!fd) break;
                if (waiting.size() >= kMaxWaitingConnections) {
                    const auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                        return a->deadline < b->deadline;
                    });
                    waiting.erase(oldest);
                }
                auto c = std::make_unique<Connection>();
                c->fd = std::move(fd);
                c->deadline = Clock::now() + headTimeout;
                waiting.push_back(std::move(c));
            }
        }
    }
    // Waiting connections close with `waiting`; a worker that hands one back now closes it.
}

void LocalFileServer::Impl::dispatch(std::unique_ptr<Connection> c) {
    {
        std::lock_guard lock(mutex);
        busy.push_back(c->fd.get());
    }
    // std::function needs a copyable callable.
    auto shared = std::make_shared<std::unique_ptr<Connection>>(std::move(c));
    workers->enqueue([this, shared] { serve(std::move(*shared)); });
}

void LocalFileServer::Impl::serve(std::unique_ptr<Connection> c) {
    bool keep = true;
    while (keep && !stopping) {
        ConnectionStream stream(*c);
        bool closed = false;
        ++c->served;
        const bool last = c->served >= kMaxRequestsPerConnection;
        keep = handler.answer(stream, last, closed) && !closed && !last;
        // A request the client sent ahead is answered at once; anything less goes back to
        // the poller until its head is complete.
        if (keep && headEnd(c->buffer) == std::string::npos) break;
    }
    std::lock_guard lock(mutex);
    std::erase(busy, c->fd.get());
    if (keep && !stopping) {
        c->deadline = Clock::now() + headTimeout;
        returned.push_back(std::move(c));
        wake();
    }
}

LocalFileServer::LocalFileServer(std::chrono::milliseconds headTimeout) : d_(std::make_unique<Impl>()) {
    d_->headTimeout = headTimeout;
    httplib::Server& s = d_->handler;
    // What the library writes into its Keep-Alive header.
    s.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(headTimeout).count());
    s.set_keep_alive_max_count(kMaxRequestsPerConnection);
    // Only GET and HEAD are answered; a body is never needed.
    s.set_payload_max_length(64 * 1024);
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
    d_->handler.Get(pattern, [shared](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1].str();
        UniqueFd dirFd = openSharedFolder(shared.folder);
        std::optional<OpenFile> file;
        std::string served;
        if (dirFd) {
            if (name.empty()) {
                for (const std::string& candidate : shared.defaultFiles) {
                    if ((file = openServedFile(dirFd.get(), candidate))) {
                        served = candidate;
                        break;
                    }
                }
            } else {
                file = openServedFile(dirFd.get(), name);
                served = name;
            }
            dirFd.reset();
        }
        if (!file) {
            answerStatus(res, 404, "Not Found\n");
            return;
        }
        // The status is left to the library: 200, or 206 for a range.
        // Streamed from the open file in pieces: the answer is what the file held when it was
        // opened (the PAC file is replaced by renaming, never rewritten in place), and a large
        // file never sits in memory whole. A file cut short while it is sent ends the
        // connection, so the client sees a broken answer rather than a short one.
        // Shared by the provider and the releaser (the library copies both); the releaser
        // closes it once the answer is done.
        const auto fd = std::make_shared<UniqueFd>(std::move(file->fd));
        res.set_content_provider(
            file->size, contentTypeFor(served),
            [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[65536];
                const std::size_t want = std::min(length, sizeof buffer);
                ssize_t n;
                do {
                    n = ::pread(fd->get(), buffer, want, static_cast<off_t>(offset));
                } while (n < 0 && errno == EINTR);
                return n > 0 && sink.write(buffer, static_cast<std::size_t>(n));
            },
            [fd](bool) { fd->reset(); });
    });
}

bool LocalFileServer::start(quint16 port, QString* error) {
    if (d_->started) {
        if (error) *error = QStringLiteral("the server was started before");
        return false;
    }
    const auto fail = [&](int err, const char* what) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(QLatin1String(kListenAddress))
                         .arg(port)
                         .arg(err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : QLatin1String(what));
        return false;
    };
    // Our own children must not inherit the listener.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fail(errno, "socket failed");
    // Address reuse so a restart right after a stop is not held up by the closed connections
    // of the last server; no port sharing with other sockets.
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, kListenAddress, &addr.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0)
        return fail(errno, "bind failed");
    std::optional<PipeEnds> wake = makePipe(O_CLOEXEC | O_NONBLOCK);
    if (!wake) return fail(errno, "pipe failed");
    d_->listenFd = std::move(fd);
    d_->wakeRead = std::move(wake->read);
    d_->wakeWrite = std::move(wake->write);
    d_->started = true;
    d_->port = port;
    d_->handler.setListening(d_->listenFd.get());
    d_->workers = std::make_unique<httplib::ThreadPool>(kWorkers);
    d_->running = true;
    d_->poller = std::thread([impl = d_.get()] { impl->pollLoop(); });
    return true;
}

void LocalFileServer::stop() {
    if (!d_->poller.joinable()) return;
    d_->stopping = true;
    d_->handler.setListening(INVALID_SOCKET);
    d_->wake();
    d_->poller.join();
    // Closing the listening socket before returning: nothing listens after a stop.
    d_->listenFd.reset();
    d_->running = false;
    {
        // Answers in progress end at their next read or write.
        std::lock_guard lock(d_->mutex);
        for (const int fd : d_->busy) ::shutdown(fd, SHUT_RDWR);
    }
    d_->workers->shutdown();
    std::lock_guard lock(d_->mutex);
    d_->returned.clear();
}

bool LocalFileServer::isListening() const { return d_->running; }

quint16 LocalFileServer::port() const { return d_->running ? d_->port : 0; }

bool LocalFileServer::serves(const QString& folder, const QString& name) {
    const UniqueFd dirFd = openSharedFolder(QFile::encodeName(folder).toStdString());
    return dirFd && openServedFile(dirFd.get(), QFile::encodeName(name).toStdString()).has_value();
}

namespace V2rayLaunch {
namespace {

// Made, replaced, started and stopped on the runtime's worker thread only: the core start
// stops and starts it there, and a restart asked for by a window joins the same queue, so
// that no two threads ever hold the one server (or its port) at once.
std::unique_ptr<LocalFileServer>& holder() {
    static std::unique_ptr<LocalFileServer> server;
    return server;
}

void stopHere() {
    if (holder()) holder()->stop();
}

bool startHere(QString* failure) {
    stopHere();
    holder() = std::make_unique<LocalFileServer>();
    const QString resources = Paths::bundleResourcesPath();
    const QStringList defaults = {QStringLiteral("index.html"), QStringLiteral("default.html")};
    holder()->shareFolder(QStringLiteral("/"), resources, defaults);
    holder()->shareFolder(QStringLiteral("/pac/"), resources + QStringLiteral("/pac"), defaults);
    const quint16 port = pacServerPort();
    QString error;
    if (holder()->start(port, &error)) {
        print(QStringLiteral("webServer.start at:") + QString::number(port));
        return true;
    }
    print(QStringLiteral("webServer.start error:") + error);
    if (failure) *failure = error;
    return false;
}

}  // namespace

LocalFileServer& webServer() {
    RuntimeWorker::runHere([] {
        if (!holder()) holder() = std::make_unique<LocalFileServer>();
    });
    return *holder();
}

quint16 pacServerPort() { return settingPort(SettingsKey::localPacPort).value_or(0); }

bool startPacServer(QString* error) {
    bool started = false;
    RuntimeWorker::runHere([&started, error] { started = startHere(error); });
    return started;
}

bool pacServerReady(QString* why) {
    bool ready = false;
    RuntimeWorker::runHere([&ready, why] {
        const quint16 port = pacServerPort();
        if (holder() && holder()->port() == port) {
            ready = true;
            return;
        }
        QString error;
        ready = startHere(&error);
        if (!ready && why) *why = QStringLiteral("pac error - ") + error;
    });
    return ready;
}

void stopPacServer() { RuntimeWorker::runHere(stopHere); }

}  // namespace V2rayLaunch
