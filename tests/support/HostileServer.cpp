/*
 * Serves awkward HTTP replies over raw sockets so that tests can see how a client copes. The
 * constructor binds a port and starts an accepting thread, which gives each connection a thread of
 * its own running serve. That reads the request's headers and then sends a body shaped by the
 * mode, or nothing. The threads poll in short steps and look at stopping_ in between; the
 * destructor sets it and joins them. Counters and the hold point are atomic because the test uses
 * them while those threads run.
 */
#include "support/HostileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <string>

namespace testsupport {

namespace {

// Waits until `fd` is ready for `events` or 100 ms pass; false on error or hang-up.
int waitReady(int fd, short events) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, 100);
    // serve and sendAll tell the two apart: 0 is a timeout, after which they look at stopping_ and
    // try again, while -1 ends the connection.
    if (n <= 0) return n;
    // POLLHUP on its own still counts as ready, so the next recv can take what is left or report
    // the end of the stream.
    if (p.revents & (POLLERR | POLLNVAL)) return -1;
    return 1;
}

}  // namespace

HostileServer::HostileServer(Mode mode, std::uint64_t size) : mode_(mode), size_(size) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, so the kernel picks a free port and getsockname writes it back into
    // this struct. Servers running side by side therefore do not compete for a fixed port.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        // Keeps the destructor from closing the descriptor a second time. port_ is still 0, which
        // is how running() reports the failure.
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started in the body, not in the initialiser list: mutex_ and connections_ are declared after
    // acceptor_ and must exist before the loop uses them.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer() {
    stopping_ = true;
    // The acceptor is joined first. After that nothing adds to connections_, so the loop below can
    // walk it without the mutex.
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    if (listener_ >= 0) ::close(listener_);
}

QString HostileServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void HostileServer::acceptLoop() {
    while (!stopping_) {
        if (waitReady(listener_, POLLIN) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
            // Reached however serve returns, and only after the close, so a test that sees the
            // count knows the socket is closed.
            ++finished_;
        });
    }
}

bool HostileServer::sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        if (stopping_) return false;
        const int ready = waitReady(fd, POLLOUT);
        if (ready < 0) return false;
        if (ready == 0) continue;
        // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error; without it SIGPIPE could end the whole test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool HostileServer::holdForMainLoop(int fd) {
    struct Turn {
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    };
    // Shared with the event, which may run after this server is gone.
    const auto turn = std::make_shared<Turn>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [turn] {
            std::lock_guard lock(turn->mutex);
            turn->done = true;
            turn->ran.notify_all();
        },
        Qt::QueuedConnection);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    {
        std::unique_lock lock(turn->mutex);
        // Wakes every 100 ms because the destructor sets stopping_ without notifying `ran`. If the
        // main thread is the one joining, the event cannot run, and only this look at stopping_
        // ends the wait.
        while (!turn->done && !stopping_ && std::chrono::steady_clock::now() < until)
            turn->ran.wait_for(lock, std::chrono::milliseconds(100));
        if (!turn->done) return false;
    }
    // Still connected: nothing to read yet (the client sends nothing after its request), or
    // more data; an end of stream or an error means the client has gone.
    char byte = 0;
    // MSG_PEEK leaves any byte in place and MSG_DONTWAIT keeps a silent but connected client from
    // blocking this thread. A client that has gone is just not counted here; the next send deals
    // with it.
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) ++heldAndTurned_;
    return true;
}

void HostileServer::serve(int fd) {
    // The request's headers (the client sends no body).
    std::string request;
    // The blank line that ends the headers may arrive split over two reads, so all the text
    // gathered so far is searched each time.
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int ready = waitReady(fd, POLLIN);
        if (ready < 0) return;
        if (ready == 0) continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // Counted before the mode is looked at, so requests that Silent never answers are included.
    ++requests_;
    if (mode_ == Mode::Silent) {
        // Holds the connection open, answering nothing, until the peer or the test goes.
        char buffer[256];
        while (!stopping_) {
            const int ready = waitReady(fd, POLLIN);
            if (ready < 0) return;
            // Whatever the peer still sends is read and dropped; left unread, it would keep the
            // poll ready and hide the end of the stream.
            if (ready > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
        }
        return;
    }

    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (mode_ == Mode::Declared || mode_ == Mode::Trickle) head += "Content-Length: " + std::to_string(size_) + "\r\n";
    if (mode_ == Mode::Chunked) head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    if (!sendAll(fd, head.data(), head.size())) return;

    // The body: '"', then "a"s, then '"'.
    const auto byteAt = [this](std::uint64_t offset) { return offset == 0 || offset + 1 == size_ ? '"' : 'a'; };
    // Five sleeps of 100 ms follow each byte, so a size of 1200 takes about ten minutes. This
    // branch returns before the hold point is looked at.
    if (mode_ == Mode::Trickle) {
        for (std::uint64_t offset = 0; offset < size_ && !stopping_; offset += 1) {
            const char byte = byteAt(offset);
            if (!sendAll(fd, &byte, 1)) return;
            // Two bytes a second, in steps short enough to notice the end of the test.
            for (int i = 0; i < 5 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
    }
    static constexpr std::size_t kChunk = 64 * 1024;
    std::string chunk(kChunk, 'a');
    const std::uint64_t holdAt = holdAt_;
    bool held = false;
    for (std::uint64_t offset = 0; offset < size_;) {
        // Offsets move in whole chunks, so the stop comes at the first chunk boundary at or after
        // holdAt: 100000 stops after 131072 bytes. A value beyond the start of the last chunk is
        // never reached.
        if (holdAt > 0 && !held && offset >= holdAt) {
            held = true;
            if (!holdForMainLoop(fd)) return;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - offset));
        // Refilled on every round because the chunked framing below adds text to the same string.
        chunk.assign(n, 'a');
        if (offset == 0) chunk[0] = '"';
        if (offset + n == size_) chunk[n - 1] = '"';
        if (mode_ == Mode::Chunked) {
            char size[32];
            // The size line is in hexadecimal and counts only the body bytes: a full chunk of
            // 65536 gets "10000".
            const int written = std::snprintf(size, sizeof size, "%zx\r\n", n);
            chunk.insert(0, size, static_cast<std::size_t>(written));
            chunk += "\r\n";
        }
        if (!sendAll(fd, chunk.data(), chunk.size())) return;
        offset += n;
    }
    if (mode_ == Mode::Chunked) sendAll(fd, "0\r\n\r\n", 5);
    ::shutdown(fd, SHUT_WR);
}

}  // namespace testsupport
