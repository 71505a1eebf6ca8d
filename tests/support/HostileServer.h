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

    // Shows whether the client's main thread is free while a body streams in: each later
    // connection stops once `bytes` of its body are sent and posts an event to this process's
    // main event loop, which runs it only when the loop turns. The body goes on when the event
    // has run, and counts in heldAndTurned() when the client was then still connected. A
    // client that did its transfer on the main thread in one go keeps the event waiting until
    // it has given up; should the event not run within a minute, the connection is closed.
    void holdForMainLoopAt(std::uint64_t bytes) { holdAt_ = bytes; }
    // Held connections whose event ran while their client was still connected.
    int heldAndTurned() const { return heldAndTurned_; }

private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const char* data, std::size_t size);
    // Waits for the main loop's turn (see holdForMainLoopAt); false when the body is to stop.
    bool holdForMainLoop(int fd);

    Mode mode_;
    std::uint64_t size_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> finished_{0};
    std::atomic<std::uint64_t> holdAt_{0};
    std::atomic<int> heldAndTurned_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

}  // namespace testsupport
