#pragma once

// How long an input waits before the main loop serves it, as a user feels it: a thread of
// its own sends a small request every few milliseconds to a socket that the main loop
// serves, and times each one from its sending until the loop's answer. The timer figures
// of the benches only see the gaps between the loop's turns; this sees the queue.

#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class InputProbe {
public:
    // One request and its answer; false when no answer came.
    using RoundTrip = std::function<bool()>;

    struct Figures {
        double longestMs = 0;
        double medianMs = 0;
        int answered = 0;
    };

    // Probes a socket served by this process's main loop: a loopback UDP socket whose
    // datagrams the loop sends back. Make it on the main thread.
    static std::unique_ptr<InputProbe> echoOnMainLoop() {
        auto server = std::make_shared<QUdpSocket>();
        server->bind(QHostAddress::LocalHost, 0);
        QObject::connect(server.get(), &QUdpSocket::readyRead, server.get(), [raw = server.get()] {
            while (raw->hasPendingDatagrams()) {
                QHostAddress from;
                quint16 port = 0;
                char byte = 0;
                if (raw->readDatagram(&byte, 1, &from, &port) >= 0) raw->writeDatagram(&byte, 1, from, port);
            }
        });
        const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server->localPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        auto probe = std::make_unique<InputProbe>([client] {
            char byte = 'p';
            if (::send(client, &byte, 1, 0) != 1) return false;
            return waitReadable(client) && ::recv(client, &byte, 1, 0) == 1;
        });
        probe->keep_ = server;
        probe->closeOnEnd_ = client;
        return probe;
    }

    // Probes another program's local socket that answers a line by hanging up (the
    // instance channel does so for any line it does not know).
    static std::unique_ptr<InputProbe> lineToLocalSocket(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        return std::make_unique<InputProbe>([name] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un to{};
            to.sun_family = AF_UNIX;
            std::copy_n(name.constData(), std::min<qsizetype>(name.size(), sizeof to.sun_path - 1), to.sun_path);
            bool answered = false;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                ::send(fd, "probe\n", 6, MSG_NOSIGNAL) == 6) {
                char buffer[16];
                while (waitReadable(fd)) {
                    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                        answered = true;  // the hang-up is the answer
                        break;
                    }
                }
            }
            ::close(fd);
            return answered;
        });
    }

    explicit InputProbe(RoundTrip roundTrip) : roundTrip_(std::move(roundTrip)) {}
    ~InputProbe() {
        stop();
        if (closeOnEnd_ >= 0) ::close(closeOnEnd_);
    }
    InputProbe(const InputProbe&) = delete;
    InputProbe& operator=(const InputProbe&) = delete;

    // Sends every 3 ms (one request at a time: a request that waits holds the next back,
    // as a user's next input would).
    // `fresh` false keeps the waits measured so far (several runs, one set of figures).
    void start(bool fresh = true) {
        stop();
        if (fresh) waits_.clear();
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                const auto sent = std::chrono::steady_clock::now();
                const bool answered = roundTrip_();
                const auto waited = std::chrono::steady_clock::now() - sent;
                if (answered) {
                    std::lock_guard lock(mutex_);
                    waits_.push_back(std::chrono::duration<double, std::milli>(waited).count());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }

    Figures stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        Figures figures;
        figures.answered = static_cast<int>(waits_.size());
        if (waits_.empty()) return figures;
        std::vector<double> sorted = waits_;
        std::sort(sorted.begin(), sorted.end());
        figures.longestMs = sorted.back();
        figures.medianMs = sorted[sorted.size() / 2];
        return figures;
    }

private:
    // At most 10 s: a probe that never hears back ends the request as unanswered.
    static bool waitReadable(int fd) {
        pollfd one{fd, POLLIN, 0};
        return ::poll(&one, 1, 10000) == 1;
    }

    RoundTrip roundTrip_;
    std::shared_ptr<QObject> keep_;
    int closeOnEnd_ = -1;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::vector<double> waits_;
};

// The machine's load (1, 5 and 15 minutes) as /proc/loadavg gives it, printed beside the
// figures: the same bench on a busy machine measures the machine.
inline void addLoadCounters(benchmark::State& state) {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> fields = file.readAll().split(' ');
    if (fields.size() < 3) return;
    state.counters["load1"] = fields[0].toDouble();
    state.counters["load5"] = fields[1].toDouble();
    state.counters["load15"] = fields[2].toDouble();
}

// The probe's figures as the bench's counters, beside the load.
inline void addInputWaitCounters(benchmark::State& state, const InputProbe::Figures& figures) {
    state.counters["input_wait_max_ms"] = figures.longestMs;
    state.counters["input_wait_median_ms"] = figures.medianMs;
    state.counters["input_probes"] = figures.answered;
    addLoadCounters(state);
}
