/*
 * Plays the service's backend over HTTP or HTTPS on the loopback address. httplib hands GET, POST,
 * PUT and DELETE requests to one handler, which runs the endpoint's arrival action, records the
 * request, picks an answer and, if asked to, delays it. A queued one-time answer goes before the
 * standing script, and the built-in defaults come last. Tests change scripts and read records from
 * their own threads while requests are being served, so one mutex guards the scripts, the actions,
 * the records and the release flag.
 */
#include "support/FakeBackend.h"

#include "platform/UserDefaults.h"
#include "support/SubscriptionOrigin.h"

#include <httplib.h>

#include <QFile>
#include <QStringList>

using namespace std::chrono_literals;
using nlohmann::json;

namespace testsupport {
namespace {

// `phone` carries whichever identifier was used to log in, so an email login gets its address back
// in that field. `logintype` is 0 for a device, 1 for email and 2 for phone, as defaultReply
// passes it.
json account(const std::string& phone, const std::string& passwd, int logintype) {
    return {{"ret", true},
            {"msg", "登录成功"},
            {"logintype", logintype},
            {"vip_expire", "2027-06-30 23:59:59"},
            {"class_expire", "2027-06-30 23:59:59"},
            {"expire", false},
            {"userclass", 1},
            {"uuid", FakeBackend::kUuid},
            {"phone", phone},
            {"passwd", passwd},
            {"invite_code", "QRN8K2"},
            {"invite_day", 14},
            {"invited", 2},
            {"awardcount", 2},
            {"connector", 4},
            {"ref", ""},
            {"online", 1}};
}

// Only what differs between the lines is a parameter; the cipher, `alterid` and the loopback
// address are the same for each.
json server(int id, int nodeclass, int payload, const char* name, int areaid, const char* area, const char* areaname,
            const char* info, int delay) {
    return {{"id", id},         {"alterid", 4},     {"nodeclass", nodeclass}, {"payload", payload},
            {"name", name},     {"method", "aes-128-gcm"}, {"areaid", areaid}, {"area", area},
            {"areaname", areaname}, {"ip", "127.0.0.1"}, {"info", info},    {"delay", delay}};
}

json servers() {
    // Three areas, listed out of area order: Harbour (2) before Jetty (1), with a Summit (3)
    // line that only class 2 reaches.
    return json::array({
        server(101, 0, 1, "Harbour 01", 2, "HB", "Harbour", "免费线路", 0),
        server(201, 0, 2, "Jetty 01", 1, "JT", "Jetty", "免费线路", 0),
        server(102, 1, 1, "Harbour 02", 2, "HB", "Harbour", "VIP", 0),
        server(301, 2, 3, "Summit 01", 3, "SM", "Summit", "VIP 2", 0),
        server(202, 1, 1, "Jetty 02", 1, "JT", "Jetty", "VIP", 0),
    });
}

json config() {
    return {{"android_downloadUrl", "https://example.com/download/android"},
            {"win_downloadUrl", "https://example.com/download/windows"},
            {"mac_downloadUrl", "https://example.com/download/mac"},
            {"mainurl", "https://example.com/"},
            {"shareurl", "https://example.com/invite?code="},
            {"downloadurl", "https://example.com/download"},
            {"ios_downloadUrl", "https://example.com/download/ios"},
            {"facebook", "https://example.com/facebook"},
            {"twitter", "https://example.com/twitter"},
            {"telegram", "https://example.com/telegram"},
            {"instagram", "https://example.com/instagram"},
            {"pinterest", "https://example.com/pinterest"},
            {"version", "1.0.0"},
            {"website", "https://example.com/"},
            {"contact_email", "support@example.com"},
            {"contact_telegram", "https://example.com/telegram/support"},
            {"appstore_account", "appstore@example.com"}};
}

// Two plans for each device count, one month and twelve, with ids running from 1 to 8. For 4
// devices that is id 5 at "60.00" as plan-4-1 and id 6 at "600.00" as plan-4-12.
json plans() {
    json list = json::array();
    int id = 1;
    for (const int devices : {1, 2, 4, 10}) {
        list.push_back({{"id", id++}, {"month", 1}, {"price", std::to_string(15 * devices) + ".00"}, {"code", "CNY"},
                        {"connector", devices}, {"uuid", "plan-" + std::to_string(devices) + "-1"}});
        list.push_back({{"id", id++}, {"month", 12}, {"price", std::to_string(150 * devices) + ".00"}, {"code", "CNY"},
                        {"connector", devices}, {"uuid", "plan-" + std::to_string(devices) + "-12"}});
    }
    return list;
}

// The amounts follow plans(): 600.00 is twelve months for 4 devices, 15.00 one month for 1.
// `status` is a boolean in the first order and a number in the second, so a client reading this
// list meets both forms.
json orders() {
    return json::array({
        {{"code", "CNY"}, {"price", "600.00"}, {"month", 12}, {"status", true}, {"tradeno", "QR202612010001"},
         {"datetime", "2026-12-01 10:15:00"}, {"num", 4}},
        {{"code", "CNY"}, {"price", "15.00"}, {"month", 1}, {"status", 0}, {"tradeno", "QR202611150002"},
         {"datetime", "2026-11-15 20:40:12"}, {"num", 1}},
    });
}

// Two gifts of 7 add up to the account's `invite_day` of 14 and match its `awardcount` of 2;
// change them together.
json rewards() {
    return json::array({{{"gift", 7}, {"datetime", "2026-11-20 09:00:00"}}, {{"gift", 7}, {"datetime", "2026-12-02 18:30:00"}}});
}

json notices() {
    return json::array({
        {{"id", 12}, {"title", "新线路上线"}, {"content", "Summit 区域的新线路已经开放。"}, {"datetime", "2026-12-10 12:00:00"}},
        {{"id", 11}, {"title", "维护通知"}, {"content", "12 月 5 日凌晨 2 点至 4 点维护。"}, {"datetime", "2026-12-04 18:00:00"}},
    });
}

}  // namespace

// An absent parameter and one sent empty both come back as ""; has() tells them apart.
QString FakeBackend::Request::param(const std::string& name) const {
    const auto it = query.find(name);
    return it == query.end() ? QString() : QString::fromStdString(it->second);
}

QStringList FakeBackend::Request::names() const {
    QStringList list;
    for (const auto& [name, value] : query) list << QString::fromStdString(name);
    return list;
}

// Paths are compared exactly, including the double slash at the start. The answer depends on the
// request alone, so no lock is needed here. A null result means the endpoint is unknown, which
// handle() turns into the 404.
json FakeBackend::defaultReply(const Request& request) {
    const std::string& path = request.path;
    if (path == "//auth/login_bydevice") return account("", "", 0);
    if (path == "//auth/login_byemail" || path == "//auth/register_byemail" || path == "//auth/resetpwd_byemail")
        return account(request.param("email").toStdString(), request.param("passwd").toStdString(), 1);
    if (path == "//auth/login_byphone" || path == "//auth/register_byphone" || path == "//auth/resetpwd_byphone")
        return account(request.param("phone").toStdString(), request.param("passwd").toStdString(), 2);
    if (path == "//connect/offline_device") return {{"ret", true}, {"msg", "设备已下线"}};
    if (path == "//config") return config();
    if (path == "//updata")
        return {{"force", false}, {"updata", false}, {"url", "https://example.com/download"}, {"version", "1.0.0"},
                {"build", "1"}};
    if (path == "//serverlist") return servers();
    if (path == "//shoplist_bywin") return plans();
    if (path == "//user/queryorder") return orders();
    if (path == "//user/invite_log") return rewards();
    if (path == "//noticelist") return notices();
    if (path == "//user/alipayqrcode")
        return {{"ret", true}, {"qrcode", "https://example.com/pay/QR202612160003"}, {"tradeno", "QR202612160003"},
                {"amount", "150.00"}};
    if (path == "//payment_aopf2f/status")
        return {{"ret", true}, {"result", 1}, {"class", 1}, {"class_expire", "2027-12-16 23:59:59"}};
    if (path == "//auth/verifycode_bymail" || path == "//auth/verifycode_byphone" ||
        path == "//auth/verifycode_resetpwdbymail" || path == "//auth/verifycode_resetpwdbyphone")
        return {{"ret", true}, {"msg", "验证码已发送"}};
    if (path == "//auth/binding_ref") return {{"ret", true}, {"msg", "绑定成功"}};
    if (path == "//connect/start_server_bymac")
        return {{"ret", true}, {"msg", "ok"}, {"type", "ws"}, {"ip", "127.0.0.1"}, {"port", 10086},
                {"security", "none"}, {"passwd", ""}};
    return nullptr;
}

// Kept by hand beside defaultReply: an endpoint added to or removed from one has to be changed in
// the other.
std::vector<std::string> FakeBackend::knownEndpoints() {
    return {"//auth/login_bydevice", "//auth/login_byemail", "//auth/login_byphone", "//connect/offline_device",
            "//config", "//updata", "//serverlist", "//shoplist_bywin", "//user/alipayqrcode",
            "//payment_aopf2f/status", "//user/queryorder", "//user/invite_log", "//noticelist",
            "//auth/register_byemail", "//auth/register_byphone", "//auth/resetpwd_byemail", "//auth/resetpwd_byphone",
            "//auth/verifycode_bymail", "//auth/verifycode_byphone", "//auth/verifycode_resetpwdbymail",
            "//auth/verifycode_resetpwdbyphone", "//auth/binding_ref", "//connect/start_server_bymac"};
}

FakeBackend::FakeBackend(quint16 port) : FakeBackend(std::make_unique<httplib::Server>(), port, false) {}

std::unique_ptr<FakeBackend> FakeBackend::selfSignedHttps(const QString& folder) {
    if (!writeSelfSignedCertificate(folder)) return nullptr;
    auto server =
        std::make_unique<httplib::SSLServer>(QFile::encodeName(folder + QStringLiteral("/cert.pem")).constData(),
                                             QFile::encodeName(folder + QStringLiteral("/key.pem")).constData());
    // The server is not valid when the certificate or key could not be loaded.
    if (!server->is_valid()) return nullptr;
    // The constructor is private, out of reach of std::make_unique. Binding can still fail in it,
    // so a non-null result may have running() false.
    return std::unique_ptr<FakeBackend>(new FakeBackend(std::move(server), 0, true));
}

FakeBackend::FakeBackend(std::unique_ptr<httplib::Server> server, quint16 port, bool https)
    : server_(std::move(server)), https_(https) {
    // The handler captures `this`, so the object must stay at one address for as long as the
    // server runs.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // One request per connection, so stopping never waits for an idle kept-alive one.
    server_->set_keep_alive_max_count(1);
    // Binding happens here, before the thread starts, so port_ is settled when the constructor
    // returns. Zero stands for failure in both branches.
    if (port == 0) {
        const int bound = server_->bind_to_any_port("127.0.0.1");
        port_ = bound > 0 ? static_cast<quint16>(bound) : 0;
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
    }
    // With no port there is nothing to serve: no thread is started, and running() reports false.
    if (port_ == 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 5 seconds (500 times 10 ms) for the accept loop to start, so a test does not
    // normally get ahead of the server.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(10ms);
}

FakeBackend::~FakeBackend() {
    // The order matters. A handler sleeping in a delay would hold up the join until its time ran
    // out, so delays are released first. Then stop() ends the listening loop, and the join makes
    // sure that no handler still uses the members when they are destroyed. The thread is not
    // joinable when binding failed.
    releaseDelays();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

QString FakeBackend::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(https_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_);
}

// The setting outlives this object: the destructor does not put the former value back.
void FakeBackend::useAsBackend() const { UserDefaults::standard().setString(QStringLiteral("backendBaseUrl"), baseUrl()); }

// Replaces an earlier standing script for the endpoint. One-time answers still queued for it are
// used up first.
void FakeBackend::script(const std::string& endpoint, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[endpoint] = std::move(script);
}

void FakeBackend::scriptOnce(const std::string& endpoint, Script script) {
    std::lock_guard lock(mutex_);
    once_[endpoint].push_back(std::move(script));
}

// Recorded requests stay, as does the effect of releaseDelays(). A request already waiting out its
// delay holds its own copy of the script and still answers with it.
void FakeBackend::resetScripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    once_.clear();
    arrivals_.clear();
}

// One action per endpoint: a later call replaces the earlier one, and an empty function turns it
// off.
void FakeBackend::onArrival(const std::string& endpoint, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    arrivals_[endpoint] = std::move(action);
}

// The flag is never lowered again, so scripts with a delay answer at once from here on, too. It is
// set under the mutex so that a handler about to sleep cannot miss the wake-up, and all waiters
// are notified because several requests may be delayed at the same time.
void FakeBackend::releaseDelays() {
    {
        std::lock_guard lock(mutex_);
        releasing_ = true;
    }
    wake_.notify_all();
}

// Runs on httplib's worker threads, possibly for several requests at once, so shared members are
// touched only under the mutex.
void FakeBackend::handle(const httplib::Request& req, httplib::Response& res) {
    Request record;
    record.method = req.method;
    record.target = req.target;
    record.path = req.path;
    // httplib allows repeated names, but emplace keeps the first: "a=1&a=2" is recorded as a=1.
    // Fields of a form-encoded body are among these parameters too.
    for (const auto& [name, value] : req.params) record.query.emplace(name, value);
    record.body = req.body;
    record.time = std::chrono::steady_clock::now();

    // The action is copied under the lock but run without it. The mutex is not recursive, so an
    // action calling script() or requests() would otherwise deadlock. As the answer is chosen
    // afterwards, a script set by the action already applies to this request.
    std::function<void()> arrival;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = arrivals_.find(req.path); it != arrivals_.end()) arrival = it->second;
    }
    if (arrival) arrival();

    std::optional<Script> answer;
    {
        std::unique_lock lock(mutex_);
        // Numbering and storing share one lock, so `sequence` equals the index in the list even
        // when requests arrive together.
        record.sequence = static_cast<int>(requests_.size());
        requests_.push_back(record);
        auto once = once_.find(req.path);
        // A used-up queue stays in the map, hence the check for empty as well as for absent.
        if (once != once_.end() && !once->second.empty()) {
            answer = std::move(once->second.front());
            once->second.pop_front();
        } else if (const auto it = scripts_.find(req.path); it != scripts_.end()) {
            answer = it->second;
        }
        // The wait gives up the mutex, so other requests are served meanwhile and a test can
        // already see this one in requests(). It ends when the delay is over or releaseDelays() is
        // called, whichever comes first.
        if (answer && answer->delay > 0ms) wake_.wait_for(lock, answer->delay, [this] { return releasing_; });
    }
    if (!answer) {
        const json body = defaultReply(record);
        if (body.is_null()) {
            answer = Script::json({{"ret", false}, {"msg", "unknown endpoint"}}, 404);
        } else {
            answer = Script::json(body);
        }
    }
    res.status = answer->status;
    if (answer->closeConnection) {
        // The headers promise a body that never comes: the provider refuses to write it and
        // the server drops the connection.
        res.set_content_provider(
            1024, answer->contentType, [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    res.set_content(answer->body, answer->contentType);
}

std::vector<FakeBackend::Request> FakeBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Returns copies, which later arrivals and clearRequests() leave unchanged.
std::vector<FakeBackend::Request> FakeBackend::requests(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> matching;
    for (const Request& r : requests_)
        if (r.path == endpoint) matching.push_back(r);
    return matching;
}

// Takes no lock itself, because requests() does and the mutex cannot be locked twice by one
// thread.
int FakeBackend::count(const std::string& endpoint) const { return static_cast<int>(requests(endpoint).size()); }

std::vector<std::string> FakeBackend::paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> list;
    for (const Request& r : requests_) list.push_back(r.path);
    return list;
}

std::optional<FakeBackend::Request> FakeBackend::first(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    for (const Request& r : requests_)
        if (r.path == endpoint) return r;
    return std::nullopt;
}

// Scripts and arrival actions stay. Numbering follows the list's size, so the next request gets
// `sequence` 0 again.
void FakeBackend::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace testsupport
