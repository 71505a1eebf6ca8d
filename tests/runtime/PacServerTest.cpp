#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacServer.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using testsupport::rawHttp;

TEST(PacServerPortTest, FallsBackTo10805UnlessTheSettingIsAPortNumber) {
    struct Case {
        std::optional<QString> setting;
        quint16 expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 10805}, {"abc", 10805},  {"70000", 10805}, {"0", 10805},   {"", 10805},
        {"-1", 10805},         {" 80", 10805},  {"80 ", 10805},   {"1", 1},       {"8080", 8080},
        {"65535", 65535},      {"65536", 10805}, {"080", 80},     {"+80", 10805}, {"99999999999", 10805},
    };
    testsupport::ScopedHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(absent)").toStdString());
        if (c.setting) UserDefaults::standard().setString(keyText(SettingsKey::localPacPort), *c.setting);
        else UserDefaults::standard().remove(keyText(SettingsKey::localPacPort));
        EXPECT_EQ(V2rayLaunch::pacServerPort(), c.expected);
    }
}

// A resources folder with the files a request may and may not reach, and the server on a
// free port.
class PacServerTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resources_ = testsupport::layOutResources();
        testsupport::writeFile(resources_ + "/pac/proxy.js", "function FindProxyForURL(u, h) { return \"DIRECT\"; }\n");
        testsupport::writeFile(resources_ + "/config.json", "{\"password\": \"server-secret\"}");
        testsupport::writeFile(resources_ + "/notes.txt", "notes");
        testsupport::writeFile(resources_ + "/default.html", "<p>default</p>");
        testsupport::writeFile(resources_ + "/.hidden", "hidden");
        testsupport::writeFile(resources_ + "/pac/.hidden", "hidden");
        QDir().mkpath(resources_ + "/folder");
        testsupport::writeFile(resources_ + "/folder/index.html", "in a folder");
        testsupport::writeFile(QFileInfo(resources_).absolutePath() + "/outside.txt", "outside");
        QFile::link(resources_ + "/config.json", resources_ + "/pac/link.json");
        ::link(QFile::encodeName(resources_ + "/config.json").constData(),
               QFile::encodeName(resources_ + "/pac/hard.json").constData());
        ::link(QFile::encodeName(resources_ + "/config.json").constData(),
               QFile::encodeName(resources_ + "/rules.txt").constData());
        QFile::link(QFileInfo(resources_).absolutePath() + "/outside.txt", resources_ + "/link.txt");
        ::mkfifo(QFile::encodeName(resources_ + "/pipe").constData(), 0600);
        port_ = testsupport::leasedLoopbackPort();
        UserDefaults::standard().setString(keyText(SettingsKey::localPacPort), QString::number(port_));
    }
    void TearDown() override {
        V2rayLaunch::stopPacServer();
        IsolatedTest::TearDown();
    }

    QByteArray get(const QByteArray& target, const QByteArray& method = "GET") const {
        return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
               "\r\nConnection: close\r\n\r\n";
    }

    QString resources_;
    quint16 port_ = 0;
};

TEST_F(PacServerTest, ServesOnlySingleRegularFilesOfTheTwoFolders) {
    testsupport::LogCapture log;
    V2rayLaunch::startPacServer();
    ASSERT_EQ(log.printLines(), QStringList{QStringLiteral("webServer.start at:") + QString::number(port_)});

    const QByteArray pac = testsupport::readFile(resources_ + "/pac/proxy.js");
    struct Case {
        const char* name;
        QByteArray request;
        int status;
        std::optional<QByteArray> body;
    };
    const QByteArray portText = QByteArray::number(port_);
    auto withHost = [&](const QByteArray& host) {
        return "GET /pac/proxy.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    };
    const std::vector<Case> cases = {
        {"the PAC file", get("/pac/proxy.js"), 200, pac},
        {"the PAC file under the versioned URL the desktop gets", get("/pac/proxy.js?v=0123456789ab"), 200, pac},
        {"HEAD has no body", get("/pac/proxy.js", "HEAD"), 200, QByteArray()},
        {"a file of the resources folder", get("/notes.txt"), 200, QByteArray("notes")},
        {"the folder's default file", get("/"), 200, QByteArray("<p>default</p>")},
        {"no default file in pac", get("/pac/"), 404, {}},
        {"a missing file", get("/pac/missing.js"), 404, {}},
        {"config.json holds credentials", get("/config.json"), 404, {}},
        {"config.json percent-encoded", get("/config%2Ejson"), 404, {}},
        {"parent folder", get("/../outside.txt"), 404, {}},
        {"encoded parent folder", get("/%2e%2e/outside.txt"), 404, {}},
        {"encoded separator", get("/pac/..%2foutside.txt"), 404, {}},
        {"encoded parent and separator", get("/%2e%2e%2foutside.txt"), 404, {}},
        {"backslash", get("/pac/..%5cconfig.json"), 404, {}},
        {"dot file", get("/.hidden"), 404, {}},
        {"dot file in pac", get("/pac/.hidden"), 404, {}},
        {"a folder", get("/pac"), 404, {}},
        {"a file inside a folder", get("/folder/index.html"), 404, {}},
        {"a folder by its name", get("/folder"), 404, {}},
        {"a symbolic link", get("/link.txt"), 404, {}},
        {"a named pipe", get("/pipe"), 404, {}},
        {"a symbolic link to config.json", get("/pac/link.json"), 404, {}},
        {"a hard link to config.json", get("/pac/hard.json"), 404, {}},
        {"a hard link to config.json beside it", get("/rules.txt"), 404, {}},
        {"two segments", get("/pac/sub/proxy.js"), 404, {}},
        {"POST", get("/pac/proxy.js", "POST"), 405, {}},
        {"host localhost", withHost("Host: localhost:" + portText + "\r\n"), 200, pac},
        {"host in capitals", withHost("Host: LOCALHOST\r\n"), 200, pac},
        {"a foreign host", withHost("Host: attacker.example:" + portText + "\r\n"), 403, {}},
        {"a foreign host ending in a local name", withHost("Host: evil127.0.0.1\r\n"), 403, {}},
        {"no host", "GET /pac/proxy.js HTTP/1.0\r\n\r\n", 403, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::HttpAnswer answer = rawHttp(port_, c.request);
        EXPECT_EQ(answer.status, c.status);
        if (c.body) {
            EXPECT_EQ(answer.body, *c.body);
        }
        EXPECT_FALSE(answer.body.contains("server-secret"));
        EXPECT_FALSE(answer.body.contains("outside"));
    }
    const testsupport::HttpAnswer head = rawHttp(port_, get("/pac/proxy.js", "HEAD"));
    EXPECT_EQ(head.header("Content-Length"), QByteArray::number(pac.size()));
    EXPECT_EQ(head.header("Content-Type"), QByteArray("application/x-ns-proxy-autoconfig"));
}

TEST_F(PacServerTest, ListensOnLoopbackOnlyAndNothingListensAfterStop) {
    V2rayLaunch::startPacServer();
    EXPECT_TRUE(testsupport::canConnect("127.0.0.1", port_));
    // 127.0.0.2 reaches this machine too, but not a socket bound to 127.0.0.1 alone.
    EXPECT_FALSE(testsupport::canConnect("127.0.0.2", port_));
    V2rayLaunch::stopPacServer();
    EXPECT_FALSE(testsupport::canConnect("127.0.0.1", port_));
    EXPECT_FALSE(V2rayLaunch::webServer().isListening());
    V2rayLaunch::stopPacServer();  // a second stop is harmless
}

TEST_F(PacServerTest, ASecondStartReplacesTheFirstServer) {
    testsupport::LogCapture log;
    V2rayLaunch::startPacServer();
    V2rayLaunch::startPacServer();
    const QString started = QStringLiteral("webServer.start at:") + QString::number(port_);
    // With the first one still listening the second could not have bound the port.
    EXPECT_EQ(log.printLines(), (QStringList{started, started}));
    EXPECT_EQ(rawHttp(port_, get("/notes.txt")).status, 200);
    V2rayLaunch::stopPacServer();
    EXPECT_FALSE(testsupport::canConnect("127.0.0.1", port_));
}

TEST_F(PacServerTest, ATakenPortIsPrintedAndLeavesAnIdleServer) {
    testsupport::ListeningSocket other("127.0.0.1", port_);
    ASSERT_TRUE(other.ok());
    testsupport::LogCapture log;
    V2rayLaunch::startPacServer();
    EXPECT_EQ(log.printLines(), QStringList{QStringLiteral("webServer.start error:cannot listen on 127.0.0.1:") +
                                            QString::number(port_) + QStringLiteral(": Address already in use")});
    EXPECT_FALSE(V2rayLaunch::webServer().isListening());
    V2rayLaunch::stopPacServer();
}

// A client connection of its own, for the cases that need more than one request per
// connection or a slow sender. Every wait is bounded.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{3, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The client's end of the connection, as the server sees it.
    quint16 localPort() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
        return ntohs(addr.sin_port);
    }
    // True while the server keeps the connection open and has sent nothing on it.
    bool openAndQuiet() const {
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    bool send(const QByteArray& bytes) const {
        return fd_ >= 0 && ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    struct Answer {
        int status = 0;
        QByteArray headers;
        QByteArray body;
    };
    // Reads one answer; its body by Content-Length, none for an answer to HEAD.
    std::optional<Answer> read(bool head = false) {
        qsizetype end;
        while ((end = buffer_.indexOf("\r\n\r\n")) < 0)
            if (!fill()) return std::nullopt;
        Answer answer;
        answer.headers = buffer_.left(end);
        buffer_.remove(0, end + 4);
        answer.status = answer.headers.mid(9, 3).toInt();
        qsizetype length = 0;
        for (const QByteArray& line : answer.headers.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (head) length = 0;
        while (buffer_.size() < length)
            if (!fill()) return std::nullopt;
        answer.body = buffer_.left(length);
        buffer_.remove(0, length);
        return answer;
    }
    // True when the server closes the connection (within the receive time-out).
    bool closedByServer() {
        char byte;
        return buffer_.isEmpty() && ::recv(fd_, &byte, 1, 0) == 0;
    }

private:
    bool fill() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, n);
        return true;
    }

    int fd_ = -1;
    QByteArray buffer_;
};

// True when the server has read all that `clients` sent it: the system's table of TCP
// connections shows nothing waiting in the server's ends of theirs.
bool serverReadAll(quint16 serverPort, const std::vector<std::unique_ptr<RawClient>>& clients) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const auto hexPort = [](quint16 port) {
        return ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    };
    std::map<QByteArray, QByteArray> waitingByClient;  // client port -> bytes not yet read by the server
    table.readLine();                                  // the column names
    while (!table.atEnd()) {
        // "sl local_address rem_address st tx_queue:rx_queue ..."
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() > 4 && fields[1].endsWith(hexPort(serverPort)) && fields[3] == "01")
            waitingByClient[fields[2].mid(fields[2].indexOf(':'))] = fields[4].mid(fields[4].indexOf(':') + 1);
    }
    for (const auto& client : clients) {
        const auto found = waitingByClient.find(hexPort(client->localPort()));
        if (found == waitingByClient.end() || found->second.toLongLong(nullptr, 16) != 0) return false;
    }
    return true;
}

QByteArray request(const QByteArray& method, const QByteArray& target, quint16 port, const QByteArray& extra = {}) {
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extra + "\r\n";
}

// The desktop fetches the PAC file while other local programs hold connections open: fifty
// that send nothing and ten that send their request head a line at a time. The fetch is
// still answered at once: before the server drops any of them at the time-out it gives an
// unfinished request head, so it never waited for them. That time-out is made far longer
// than the test's own bound on a fetch, so a server that waited for the others could only
// answer too late, however long the connections take to set up on a busy machine.
TEST_F(PacServerTest, SlowAndIdleClientsDoNotHoldUpAPacFetch) {
    LocalFileServer server(std::chrono::minutes(5));
    server.shareFolder(QStringLiteral("/pac/"), resources_ + QStringLiteral("/pac"), {});
    QString error;
    ASSERT_TRUE(server.start(port_, &error)) << error.toStdString();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 10; ++i) {
        slow.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(slow.back()->connected());
        ASSERT_TRUE(slow.back()->send("GET /pac/proxy.js HTTP/1.1\r\n"));
    }
    // Stopped and joined however the test ends.
    struct Trickle {
        std::atomic<bool> done{false};
        std::thread thread;
        ~Trickle() {
            done = true;
            if (thread.joinable()) thread.join();
        }
    } trickle;
    trickle.thread = std::thread([&] {
        for (int line = 0; line < 20 && !trickle.done; ++line) {
            for (const auto& client : slow) client->send("X-Slow-" + QByteArray::number(line) + ": 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    // The slow heads reach the server first: it has read what they sent.
    ASSERT_TRUE(testsupport::waitUntil([&] { return serverReadAll(port_, slow); }, std::chrono::seconds(60)));

    const QByteArray pac = testsupport::readFile(resources_ + "/pac/proxy.js");
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto fetch = std::async(std::launch::async, [&] { return rawHttp(port_, get("/pac/proxy.js")); });
        ASSERT_EQ(fetch.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const testsupport::HttpAnswer answer = fetch.get();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, pac);
        // Answered while the others still wait, unanswered and open.
        for (const auto& client : idle) ASSERT_TRUE(client->openAndQuiet());
        for (const auto& client : slow) ASSERT_TRUE(client->openAndQuiet());
    }
}

// Requests sent ahead on one connection are answered in order; a connection kept alive
// takes another request after its answer; "Connection: close" ends it.
TEST_F(PacServerTest, PipelinedAndKeptAliveRequestsAreAllAnswered) {
    V2rayLaunch::startPacServer();
    const QByteArray pac = testsupport::readFile(resources_ + "/pac/proxy.js");

    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request("GET", "/pac/proxy.js", port_) + request("HEAD", "/notes.txt", port_) +
                            request("GET", "/notes.txt", port_) + request("GET", "/pac/missing.js", port_) +
                            request("GET", "/", port_)));
    const struct {
        bool head;
        int status;
        QByteArray body;
    } expected[] = {
        {false, 200, pac},
        {true, 200, QByteArray()},
        {false, 200, "notes"},
        {false, 404, "Not Found\n"},
        {false, 200, "<p>default</p>"},
    };
    for (const auto& e : expected) {
        const auto answer = client.read(e.head);
        ASSERT_TRUE(answer) << "answers stopped before " << e.status << ' ' << e.body.toStdString();
        EXPECT_EQ(answer->status, e.status);
        EXPECT_EQ(answer->body, e.body);
    }

    // The same connection, one request at a time, then a last one that closes it.
    ASSERT_TRUE(client.send(request("GET", "/notes.txt", port_)));
    auto answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, QByteArray("notes"));
    ASSERT_TRUE(client.send(request("GET", "/pac/proxy.js", port_, "Connection: close\r\n")));
    answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, pac);
    EXPECT_TRUE(client.closedByServer());
}

// A file far larger than any read buffer comes whole and unchanged, whole ranges included.
TEST_F(PacServerTest, ALargeFileIsServedIntact) {
    QByteArray large;
    large.reserve(8 * 1024 * 1024);
    quint32 x = 2463534242u;
    while (large.size() < 8 * 1024 * 1024) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        large.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    testsupport::writeFile(resources_ + "/pac/large.bin", large);
    V2rayLaunch::startPacServer();

    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request("GET", "/pac/large.bin", port_) +
                            request("GET", "/pac/large.bin", port_, "Range: bytes=1000-1999\r\n")));
    const auto whole = client.read();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.size(), large.size());
    EXPECT_TRUE(whole->body == large);
    const auto part = client.read();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_TRUE(part->body == large.mid(1000, 1000));
}

}  // namespace
