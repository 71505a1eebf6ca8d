/*
 * Helpers for tests that run the real core and its supervisor: a local HTTP origin, fetches
 * through a proxy, port probes, core configurations, process lookups and a scoped environment
 * variable. A typical path writes a configuration with two loopback ports, waits for the ports,
 * then fetches the origin's url() through one of them and compares body and targets. Process
 * lookups read /proc, so they see processes the test did not start itself.
 */
#include "support/CoreAgentSupport.h"

#include "Quorrin/runtime/V2rayLaunch.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

#include <httplib.h>

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// curl's own limit of 5 s ends before the runner's 8 s, so a stalled proxy is normally reported by
// curl. An HTTP error status still counts as success because --fail is not given; an empty body
// gives an empty array, not nullopt.
std::optional<QByteArray> curl(const QString& proxy, const QString& url) {
    // -x overrides any proxy the environment names; --noproxy "" keeps loopback proxied.
    const ProcessRunner::Result r =
        ProcessRunner::runForOutput(QStringLiteral("/usr/bin/curl"),
                                    {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("5"),
                                     QStringLiteral("--noproxy"), QString(), QStringLiteral("-x"), proxy, url},
                                    8s);
    if (!r.succeeded()) return std::nullopt;
    return r.output;
}

sockaddr_in loopback(quint16 port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

}  // namespace

// Answers every GET with the same body and records its target. The handler runs on the server's
// threads, so targets_ is touched only under the mutex.
LocalOrigin::LocalOrigin(std::string body) : body_(std::move(body)), server_(std::make_unique<httplib::Server>()) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            targets_ << QString::fromStdString(req.target);
        }
        ++hits_;
        res.set_content(body_, "text/plain");
    });
    // Binding happens before the thread starts, so the port is known when the constructor returns;
    // it is 0 if binding failed.
    const int port = server_->bind_to_any_port("127.0.0.1");
    port_ = port > 0 ? static_cast<quint16>(port) : 0;
    // The wait below is bounded at 500 steps of 10 ms, about 5 s, so a server that never runs does
    // not hang the test.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that runs, so the destructor must not come first.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(10ms);
}

// stop() makes the listening call return, which lets the join finish; destroying a thread that is
// still joinable would end the program.
LocalOrigin::~LocalOrigin() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

QStringList LocalOrigin::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

QString LocalOrigin::url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

// With socks5h the proxy resolves the host name, not curl, so names take the same way through the
// core as the data.
std::optional<QByteArray> fetchThroughSocks(quint16 proxyPort, const QString& url) {
    return curl(QStringLiteral("socks5h://127.0.0.1:%1").arg(proxyPort), url);
}

std::optional<QByteArray> fetchThroughHttpProxy(quint16 proxyPort, const QString& url) {
    return curl(QStringLiteral("http://127.0.0.1:%1").arg(proxyPort), url);
}

bool portAccepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in addr = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool portBindable(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // As the core itself binds: closed connections lingering in TIME_WAIT do not count,
    // a socket still listening does.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in addr = loopback(port);
    // Both steps must succeed: a port that can be bound but not listened on does not count as
    // free.
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// A brace list made only of name and value pairs becomes an object, any other an array, so the
// extra braces around inbounds and outbounds matter. The empty containers are spelled out because
// bare braces do not say which is meant.
nlohmann::ordered_json coreConfig(quint16 socksPort, quint16 httpPort) {
    return {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         {{{"listen", "127.0.0.1"},
           {"port", socksPort},
           {"protocol", "socks"},
           {"settings", {{"auth", "noauth"}, {"udp", false}}}},
          {{"listen", "127.0.0.1"}, {"port", httpPort}, {"protocol", "http"}, {"settings", {{"timeout", 360}}}}}},
        {"outbounds", {{{"protocol", "freedom"}, {"tag", "direct"}, {"settings", nlohmann::ordered_json::object()}}}},
        {"routing", {{"domainStrategy", "AsIs"}, {"rules", nlohmann::ordered_json::array()}}},
    };
}

// Takes any text, so tests can also write a broken configuration. If the directory cannot be
// prepared, nothing is written; the file is readable by its owner only.
bool writeCoreConfigText(const QByteArray& text) {
    return Paths::ensureDirectory(Paths::bundleResourcesPath(), 0700) &&
           writeFileAtomically(Paths::coreConfigPath(), text, 0600);
}

bool writeCoreConfig(const nlohmann::ordered_json& config) {
    return writeCoreConfigText(QByteArray::fromStdString(config.dump(2)));
}

// A process may end between the listing and the read, so entries that no longer open are skipped,
// as are those with an empty command line.
QList<qint64> processesWhere(const std::function<bool(const QStringList& argv)>& match) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || !processAlive(pid)) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        QByteArray raw = cmdline.readAll();
        // Arguments end with a NUL, so "a\0b\0" would split into three parts. Only one is removed,
        // which keeps a real empty last argument; callers depend on the exact size and on last().
        if (raw.endsWith('\0')) raw.chop(1);
        if (raw.isEmpty()) continue;
        QStringList argv;
        for (const QByteArray& part : raw.split('\0')) argv << QString::fromUtf8(part);
        if (match(argv)) found << pid;
    }
    return found;
}

// The program is compared as the relative path it was started with, and the configuration path
// ties it to this test's home.
QList<qint64> coreProcesses() {
    const QString config = Paths::coreConfigPath();
    return processesWhere([&](const QStringList& argv) {
        return argv.size() == 3 && argv[0] == QLatin1String("./v2ray-core/v2ray") && argv[2] == config;
    });
}

QList<qint64> supervisorProcesses() {
    const QString agentFile = V2rayLaunch::launchAgentPlistFile();
    return processesWhere([&](const QStringList& argv) {
        return argv.size() >= 3 && argv[0].endsWith(QLatin1String("/quorrin-agent")) &&
               argv[1] == QLatin1String("load") && argv.last() == agentFile;
    });
}

// The state follows the program name, which is in parentheses and may contain some itself: in "12
// (a) b) S 1" only the last ')' leads to S. Zombies count as gone, although their /proc entry
// remains until they are reaped.
bool processAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size()) return false;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

// Remembers whether the variable was set at all, so one that was set but empty comes back empty
// and not unset. Two scopes for the same name must end in reverse order, or the older value is
// lost.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) previous_ = qgetenv(name);
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        qputenv(name_.constData(), *previous_);
    else
        qunsetenv(name_.constData());
}

}  // namespace testsupport
