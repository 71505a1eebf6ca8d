#include "platform/IcmpPinger.h"

#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

class IcmpPinger;

namespace {

constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kCookieSize = 8;
constexpr std::size_t kIpv4MinHeaderSize = 20;
// The largest ICMP data an IPv4 datagram can carry.
constexpr std::size_t kMaxPayload = 65507 - kIcmpHeaderSize;
// A full send buffer is waited out this long before the request is tried again.
constexpr std::chrono::milliseconds kSendRetry{10};

QString errnoText(int error) {
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

// The Internet checksum (RFC 1071) over `size` bytes.
std::uint16_t internetChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The longest a batch of replies keeps the main thread before the event loop runs again
// (the handlers' own timers may run in the same turn).
constexpr qint64 kDeliveryBudgetMs = 5;

using Delivery = std::pair<std::weak_ptr<IcmpPinger>, PingReply>;

}  // namespace

// The shared socket and worker thread. The worker owns nothing of the main thread's: it
// keeps weak references to the pingers and hands replies to the main thread, which alone
// calls handlers and drops pingers. The worker alone keeps the targets and the outstanding
// echoes; the main thread only appends to a queue of commands, so it never waits while the
// worker goes through thousands of them.
class IcmpEngine : public std::enable_shared_from_this<IcmpEngine> {
public:
    explicit IcmpEngine(IcmpPingService::Sockets sockets);
    ~IcmpEngine();
    IcmpEngine(const IcmpEngine&) = delete;
    IcmpEngine& operator=(const IcmpEngine&) = delete;

    bool hasSocket() const { return socket_.valid(); }
    QString kind() const { return kind_; }
    QString openError() const { return openError_; }

    std::uint64_t newTargetId() { return ++lastTargetId_; }
    void add(std::uint64_t id, in_addr_t address, const PingerSettings& settings, std::weak_ptr<IcmpPinger> pinger);
    void remove(std::uint64_t id);

    // Hands replies to their pingers on the main thread. Replies that come while an earlier
    // batch still waits for the main thread join that batch, so a busy main thread gets
    // them in one event, and what the handlers store then reaches the disk in one write.
    void deliverOnMainThread(std::vector<Delivery> deliveries);
    void postDrain();
    void drainDeliveries();

private:
    struct Target {
        in_addr_t address;  // network byte order
        PingerSettings settings;
        std::weak_ptr<IcmpPinger> pinger;
        Clock::time_point nextSend;
        // The sequences of its requests that may still be outstanding, so that removing a
        // target does not look through every outstanding request of every target.
        std::vector<std::uint16_t> sequences{};
    };
    struct Echo {
        std::uint64_t target;
        Clock::time_point sentAt;
        Clock::time_point deadline;
    };
    // A pinger added (with its target) or removed (without), as the main thread asked.
    struct Command {
        std::uint64_t id;
        std::optional<Target> add;
    };
    // A moment the worker must wake for: a target's next send or an echo's deadline. Entries
    // that no longer hold (a removed target, an answered echo) are skipped when they come up.
    struct Due {
        Clock::time_point at;
        std::uint64_t key;  // the target's id, or the echo's sequence
        bool operator>(const Due& other) const { return at > other.at; }
    };
    using DueQueue = std::priority_queue<Due, std::vector<Due>, std::greater<>>;

    void run();
    // The worker alone touches targets_ and echoes_; these run on it.
    bool applyCommands();
    void removeTarget(std::uint64_t id);
    void expireEchoes(Clock::time_point now, std::vector<Delivery>& out);
    void sendDueEchoes(Clock::time_point now, std::vector<Delivery>& out);
    int millisecondsToNextEvent(Clock::time_point now);
    void sendEcho(std::uint64_t id, Target& target, Clock::time_point now, std::vector<Delivery>& out);
    void readReplies(std::vector<Delivery>& out);
    void post(Command command);
    void wakeWorker();

    UniqueFd socket_;
    UniqueFd wake_;
    bool raw_ = false;
    QString kind_;
    QString openError_;
    std::uint16_t ident_ = 0;
    std::array<std::uint8_t, kCookieSize> cookie_{};
    std::atomic<std::uint64_t> lastTargetId_{0};

    // What the main thread hands the worker: held only to append or to swap the queue.
    std::mutex commandMutex_;
    std::vector<Command> commands_;
    bool stopping_ = false;

    std::unordered_map<std::uint64_t, Target> targets_;
    std::unordered_map<std::uint16_t, Echo> echoes_;  // outstanding requests by sequence
    DueQueue sends_;                                  // keys are target ids
    DueQueue deadlines_;                              // keys are echo sequences
    std::uint16_t nextSequence_ = 0;

    std::mutex deliveryMutex_;
    std::vector<Delivery> pendingDeliveries_;
    bool deliveryPosted_ = false;

    std::thread worker_;
};

class IcmpPinger final : public Pinger, public std::enable_shared_from_this<IcmpPinger> {
public:
    IcmpPinger(std::shared_ptr<IcmpEngine> engine, std::optional<in_addr_t> address, QString addressText,
               const PingerSettings& settings)
        : engine_(std::move(engine)),
          id_(engine_->newTargetId()),
          address_(address),
          addressText_(std::move(addressText)),
          settings_(settings) {}
    ~IcmpPinger() override { engine_->remove(id_); }

    void setReplyHandler(ReplyHandler handler) override { handler_ = std::move(handler); }

    void start() override {
        if (running_) return;
        running_ = true;
        self_ = shared_from_this();
        const double nothing = std::numeric_limits<double>::quiet_NaN();
        if (!address_)
            engine_->deliverOnMainThread(
                {{weak_from_this(), {nothing, QStringLiteral("not an IPv4 address: ") + addressText_}}});
        else if (!engine_->hasSocket())
            engine_->deliverOnMainThread({{weak_from_this(), {nothing, engine_->openError()}}});
        else
            engine_->add(id_, *address_, settings_, weak_from_this());
    }

    void stop() override {
        if (!running_) return;
        running_ = false;
        engine_->remove(id_);
        // Let go of ourselves last: this may be the final reference.
        const std::shared_ptr<IcmpPinger> last = std::move(self_);
    }

    void deliver(const PingReply& reply) {
        if (!running_) return;
        // A copy: the handler may stop the pinger and replace or drop the handler.
        const ReplyHandler handler = handler_;
        if (handler) handler(reply);
    }

private:
    std::shared_ptr<IcmpEngine> engine_;
    std::uint64_t id_;
    std::optional<in_addr_t> address_;
    QString addressText_;
    PingerSettings settings_;
    ReplyHandler handler_;
    bool running_ = false;
    std::shared_ptr<IcmpPinger> self_;  // held while running
};

void IcmpEngine::deliverOnMainThread(std::vector<Delivery> deliveries) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || deliveries.empty()) return;
    std::lock_guard lock(deliveryMutex_);
    std::move(deliveries.begin(), deliveries.end(), std::back_inserter(pendingDeliveries_));
    if (std::exchange(deliveryPosted_, true)) return;
    postDrain();
}

void IcmpEngine::postDrain() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [engine = weak_from_this()] {
            // Pingers hold their engine: when it is gone, no one is left to deliver to.
            if (const std::shared_ptr<IcmpEngine> alive = engine.lock()) alive->drainDeliveries();
        },
        Qt::QueuedConnection);
}

// Thousands of replies can come at once (a sweep of hosts that all time out together):
// they are handed over a slice at a time, the rest in a later turn of the event loop.
void IcmpEngine::drainDeliveries() {
    std::vector<Delivery> batch;
    {
        std::lock_guard lock(deliveryMutex_);
        batch = std::exchange(pendingDeliveries_, {});
    }
    QElapsedTimer budget;
    budget.start();
    std::size_t done = 0;
    for (; done < batch.size() && (done == 0 || budget.elapsed() < kDeliveryBudgetMs); ++done) {
        if (const std::shared_ptr<IcmpPinger> target = batch[done].first.lock()) target->deliver(batch[done].second);
    }
    std::lock_guard lock(deliveryMutex_);
    if (done < batch.size()) {
        pendingDeliveries_.insert(pendingDeliveries_.begin(),
                                  std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(done)),
                                  std::make_move_iterator(batch.end()));
    }
    if (pendingDeliveries_.empty()) {
        deliveryPosted_ = false;
        return;
    }
    // The rest from a timer: a call posted now would run in this same turn of the loop.
    QTimer::singleShot(1, QCoreApplication::instance(), [engine = weak_from_this()] {
        if (const std::shared_ptr<IcmpEngine> alive = engine.lock()) alive->drainDeliveries();
    });
}

IcmpEngine::IcmpEngine(IcmpPingService::Sockets sockets) {
    std::random_device random;
    for (std::size_t i = 0; i < kCookieSize; i += 4) {
        const std::uint32_t value = random();
        std::memcpy(cookie_.data() + i, &value, 4);
    }
    ident_ = static_cast<std::uint16_t>(random());
    nextSequence_ = static_cast<std::uint16_t>(random());

    if (sockets == IcmpPingService::Sockets::None) {
        openError_ = QStringLiteral("no ICMP socket");
        return;
    }
    QStringList reasons;
    if (sockets == IcmpPingService::Sockets::RawOrDatagram) {
        UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (fd) {
            // A raw socket sees every ICMP message the machine receives; only echo replies
            // matter here. Without the filter the checks below still sort them out.
            icmp_filter filter{};
            filter.data = ~(1U << ICMP_ECHOREPLY);
            ::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
            socket_ = std::move(fd);
            raw_ = true;
            kind_ = QStringLiteral("raw");
        } else {
            reasons << QStringLiteral("raw: ") + errnoText(errno);
        }
    }
    if (!socket_) {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
        // The kernel gives a datagram socket its identifier at bind and keeps only the
        // replies that carry it.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t size = sizeof local;
        if (fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            ident_ = ntohs(local.sin_port);
            socket_ = std::move(fd);
            kind_ = QStringLiteral("datagram");
        } else {
            reasons << QStringLiteral("datagram: ") + errnoText(errno);
        }
    }
    if (socket_) {
        wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake_) {
            reasons << QStringLiteral("eventfd: ") + errnoText(errno);
            socket_.reset();
            kind_.clear();
        }
    }
    if (!socket_) {
        openError_ = QStringLiteral("cannot open an ICMP socket (") + reasons.join(QStringLiteral("; ")) + u')';
        return;
    }
    worker_ = std::thread([this] { run(); });
}

IcmpEngine::~IcmpEngine() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(commandMutex_);
        stopping_ = true;
    }
    wakeWorker();
    worker_.join();
}

void IcmpEngine::wakeWorker() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void IcmpEngine::add(std::uint64_t id, in_addr_t address, const PingerSettings& settings,
                     std::weak_ptr<IcmpPinger> pinger) {
    post({id, Target{address, settings, std::move(pinger), Clock::now()}});
}

// A removed pinger's replies already on their way are dropped by the pinger itself, so the
// main thread need not wait for the worker to forget it.
void IcmpEngine::remove(std::uint64_t id) { post({id, std::nullopt}); }

void IcmpEngine::post(Command command) {
    if (!worker_.joinable()) return;  // no socket: nothing was ever added
    bool first = false;
    {
        std::lock_guard lock(commandMutex_);
        first = commands_.empty();
        commands_.push_back(std::move(command));
    }
    // One wake-up for a run of commands: the worker takes them all at once.
    if (first) wakeWorker();
}

bool IcmpEngine::applyCommands() {
    std::vector<Command> commands;
    {
        std::lock_guard lock(commandMutex_);
        if (stopping_) return false;
        commands.swap(commands_);
    }
    for (Command& command : commands) {
        if (!command.add) {
            removeTarget(command.id);
            continue;
        }
        sends_.push({command.add->nextSend, command.id});
        targets_.insert_or_assign(command.id, std::move(*command.add));
    }
    return true;
}

void IcmpEngine::removeTarget(std::uint64_t id) {
    const auto target = targets_.find(id);
    if (target == targets_.end()) return;
    for (const std::uint16_t sequence : target->second.sequences) {
        const auto echo = echoes_.find(sequence);
        if (echo != echoes_.end() && echo->second.target == id) echoes_.erase(echo);
    }
    targets_.erase(target);
}

void IcmpEngine::run() {
    std::vector<Delivery> out;
    for (;;) {
        if (!applyCommands()) return;
        const Clock::time_point now = Clock::now();
        expireEchoes(now, out);
        sendDueEchoes(now, out);
        const int waitMs = millisecondsToNextEvent(Clock::now());
        deliverOnMainThread(std::exchange(out, {}));

        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, waitMs) <= 0) continue;  // time for the next send or time-out, or EINTR
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
        }
        if (fds[0].revents & POLLERR) {
            // A pending socket error (an ICMP error a router sent back) would keep poll
            // waking; reading it clears it. The request it concerns ends by its time-out.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
        }
        if (fds[0].revents & POLLIN) readReplies(out);
        deliverOnMainThread(std::exchange(out, {}));
    }
}

void IcmpEngine::expireEchoes(Clock::time_point now, std::vector<Delivery>& out) {
    while (!deadlines_.empty() && deadlines_.top().at <= now) {
        const Due due = deadlines_.top();
        deadlines_.pop();
        const auto echo = echoes_.find(static_cast<std::uint16_t>(due.key));
        // Answered, or its sequence since reused by a later request with its own deadline.
        if (echo == echoes_.end() || echo->second.deadline != due.at) continue;
        if (const auto target = targets_.find(echo->second.target); target != targets_.end())
            out.emplace_back(target->second.pinger,
                             PingReply{secondsBetween(echo->second.sentAt, now), QStringLiteral("timed out")});
        echoes_.erase(echo);
    }
}

void IcmpEngine::sendDueEchoes(Clock::time_point now, std::vector<Delivery>& out) {
    while (!sends_.empty() && sends_.top().at <= now) {
        const Due due = sends_.top();
        sends_.pop();
        const auto target = targets_.find(due.key);
        // Removed, or an entry left from an earlier schedule of the same target.
        if (target == targets_.end() || target->second.nextSend != due.at) continue;
        sendEcho(due.key, target->second, now, out);
    }
}

int IcmpEngine::millisecondsToNextEvent(Clock::time_point now) {
    // Entries that no longer hold would wake the worker for nothing: drop them first.
    while (!sends_.empty()) {
        const auto target = targets_.find(sends_.top().key);
        if (target != targets_.end() && target->second.nextSend == sends_.top().at) break;
        sends_.pop();
    }
    while (!deadlines_.empty()) {
        const auto echo = echoes_.find(static_cast<std::uint16_t>(deadlines_.top().key));
        if (echo != echoes_.end() && echo->second.deadline == deadlines_.top().at) break;
        deadlines_.pop();
    }
    std::optional<Clock::time_point> next;
    if (!sends_.empty()) next = sends_.top().at;
    if (!deadlines_.empty() && (!next || deadlines_.top().at < *next)) next = deadlines_.top().at;
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounded up, so the worker never wakes just before the moment and spins.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, std::numeric_limits<int>::max()));
}

void IcmpEngine::sendEcho(std::uint64_t id, Target& target, Clock::time_point now, std::vector<Delivery>& out) {
    const auto schedule = [&](Clock::time_point at) {
        target.nextSend = at;
        sends_.push({at, id});
    };
    schedule(now + target.settings.interval);

    // A sequence number no outstanding request uses.
    std::optional<std::uint16_t> sequence;
    for (int tries = 0; tries <= std::numeric_limits<std::uint16_t>::max() && !sequence; ++tries) {
        const std::uint16_t candidate = nextSequence_++;
        if (!echoes_.contains(candidate)) sequence = candidate;
    }
    if (!sequence) {
        schedule(now + kSendRetry);
        return;
    }

    const std::size_t payload = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max(target.settings.payloadSize, 0)), kCookieSize, kMaxPayload);
    std::vector<std::uint8_t> packet(kIcmpHeaderSize + payload);
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(ident_ >> 8);
    packet[5] = static_cast<std::uint8_t>(ident_ & 0xff);
    packet[6] = static_cast<std::uint8_t>(*sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(*sequence & 0xff);
    std::copy(cookie_.begin(), cookie_.end(), packet.begin() + kIcmpHeaderSize);
    for (std::size_t i = kIcmpHeaderSize + kCookieSize; i < packet.size(); ++i)
        packet[i] = static_cast<std::uint8_t>(i & 0xff);
    const std::uint16_t sum = internetChecksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum & 0xff);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = target.address;
    if (::sendto(socket_.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
        0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR) {
            schedule(now + kSendRetry);
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &to.sin_addr, text, sizeof text);
        out.emplace_back(target.pinger,
                         PingReply{std::numeric_limits<double>::quiet_NaN(),
                                   QStringLiteral("cannot send to %1: %2").arg(QLatin1String(text), errnoText(error))});
        return;
    }
    echoes_[*sequence] = Echo{id, now, now + target.settings.timeout};
    deadlines_.push({now + target.settings.timeout, *sequence});
    std::erase_if(target.sequences, [this, id](std::uint16_t s) {
        const auto echo = echoes_.find(s);
        return echo == echoes_.end() || echo->second.target != id;
    });
    target.sequences.push_back(*sequence);
}

void IcmpEngine::readReplies(std::vector<Delivery>& out) {
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got =
            ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more for now
        }
        const Clock::time_point now = Clock::now();
        std::size_t offset = 0;
        const auto size = static_cast<std::size_t>(got);
        if (raw_) {
            // A raw socket hands over the IP header too.
            if (size < kIpv4MinHeaderSize) continue;
            offset = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
            if (offset < kIpv4MinHeaderSize || offset > size) continue;
        }
        const std::uint8_t* icmp = buffer.data() + offset;
        const std::size_t icmpSize = size - offset;
        if (icmpSize < kIcmpHeaderSize + kCookieSize) continue;
        if (icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0) continue;
        // The kernel checks what reaches a datagram socket; a raw socket gets it as it came.
        if (raw_ && internetChecksum(icmp, icmpSize) != 0) continue;
        const auto ident = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
        const auto sequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
        if (ident != ident_) continue;
        if (!std::equal(cookie_.begin(), cookie_.end(), icmp + kIcmpHeaderSize)) continue;

        const auto echo = echoes_.find(sequence);
        if (echo == echoes_.end()) continue;
        const auto target = targets_.find(echo->second.target);
        if (target == targets_.end() || target->second.address != from.sin_addr.s_addr) continue;
        out.emplace_back(target->second.pinger, PingReply{secondsBetween(echo->second.sentAt, now), std::nullopt});
        echoes_.erase(echo);
    }
}

IcmpPingService::IcmpPingService(Sockets sockets) : engine_(std::make_shared<IcmpEngine>(sockets)) {}

IcmpPingService::~IcmpPingService() = default;

std::optional<QString> IcmpPingService::lookupIPv4(const QString& host) {
    if (host.isEmpty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::optional<QString> address;
    for (const addrinfo* entry = found; entry && !address; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof text))
            address = QString::fromLatin1(text);
    }
    ::freeaddrinfo(found);
    return address;
}

std::shared_ptr<Pinger> IcmpPingService::makePinger(const QString& /*host*/, const QString& address,
                                                    const PingerSettings& settings) {
    in_addr parsed{};
    std::optional<in_addr_t> value;
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &parsed) == 1) value = parsed.s_addr;
    return std::make_shared<IcmpPinger>(engine_, value, address, settings);
}

QString IcmpPingService::socketKind() const { return engine_->kind(); }

QString IcmpPingService::openError() const { return engine_->openError(); }
