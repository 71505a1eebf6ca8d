#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// An HTTP server on 127.0.0.1 that answers every request the way a hostile or broken peer
// would: far too much, far too slowly, or not at all. Every body it sends is one JSON text
// (a string of "a"s), so a client that read it all would find a valid reply.
class HostileServer {
public:
    enum class Mode {
        Endless,   // a body of `size` bytes with no length, the end marked by closing
        Declared,  // a body of `size` bytes under its Content-Length
        Chunked,   // a body of `size` bytes in chunks of 64 KiB
        Trickle,   // a body of `size` bytes under its length, two bytes a second
        Silent,    // reads the request and never answers
    };

    HostileServer(Mode mode, std::uint64_t size);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    bool running() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // Requests whose headers arrived.
    int requests() const { return requests_; }
    // Connections that have ended (the peer went away, or all was sent).
    int finished() const { return finished_; }

private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const char* data, std::size_t size);

    Mode mode_;
    std::uint64_t size_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> finished_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

}  // namespace testsupport
