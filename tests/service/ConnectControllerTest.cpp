// Connect and stop below the panel's widgets: the connect request and its reply table
// against the fake backend, with the steps that would touch the machine recorded.
#include "backend/BackendTestSupport.h"

#include "Quorrin/backend/BackendRequest.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/service/ConnectController.h"
#include "platform/UserDefaults.h"

#include <QSignalSpy>

#include <memory>
#include <string>

namespace {

using ConnectOutcome = ConnectController::Outcome;
using Script = testsupport::FakeBackend::Script;

const std::string kConnect = "//connect/start_server_bymac";

// The profile the core would start with, as "<remark>: <protocol> <address>:<port> <how>",
// <how> being the network and TLS security of vmess, the method and password of Shadowsocks.
QString describeCurrentProfile() {
    // Without a current profile, or with one whose text is no JSON object, the helper returns a
    // plain phrase. It then shows up as a readable difference in the list of steps.
    const std::shared_ptr<V2rayItem> profile = MenuController::currentProfile();
    if (!profile) return QStringLiteral("no profile");
    // The last argument turns parse exceptions off. Bad text then gives a discarded value, which
    // is no object and is caught by the next check.
    const auto config = nlohmann::json::parse(profile->json().toStdString(), nullptr, false);
    if (!config.is_object()) return QStringLiteral("unreadable profile");
    // From here on at() throws when a key is missing, so a config of another shape fails the test
    // instead of giving a half-filled description.
    const nlohmann::json& outbound = config.at("outbounds").at(0);
    const std::string protocol = outbound.at("protocol");
    QString how;
    // The two protocols keep address and port in different places, vmess under "vnext" and the
    // other under "servers". Each branch points this at its own entry, so it is set by the time
    // the text is put together.
    const nlohmann::json* target = nullptr;
    if (protocol == "vmess") {
        target = &outbound.at("settings").at("vnext").at(0);
        const nlohmann::json& stream = outbound.at("streamSettings");
        how = QString::fromStdString(stream.at("network").get<std::string>() + " " +
                                     stream.at("security").get<std::string>());
    } else {
        target = &outbound.at("settings").at("servers").at(0);
        how = QString::fromStdString(target->at("method").get<std::string>() + " " +
                                     target->at("password").get<std::string>());
    }
    return QStringLiteral("%1: %2 %3:%4 %5")
        .arg(profile->remark, QString::fromStdString(protocol),
             QString::fromStdString(target->at("address").get<std::string>()))
        .arg(target->at("port").get<qint64>())
        .arg(how);
}

// The machine-touching steps, in the order they ran; the core start names the profile it
// would run and answers `coreStarts`.
class RecordingSteps : public ConnectSteps {
public:
    // Grows over all attempts of a test, so a test that compares the whole list after several
    // attempts clears it before each one.
    QStringList steps;
    bool coreStarts = true;
    // What the proxy tool's backup run comes to.
    SystemProxyResult backup;

    void backupProxyThen(std::function<void(const SystemProxyResult& backedUp)> done) override {
        steps << QStringLiteral("backupProxy");
        // The answer is given inside the call, so whatever the controller does after the backup
        // runs before this returns. No extra wait is needed between the steps.
        done(backup);
    }
    void startCoreThen(std::function<void(bool started)> done) override {
        // The profile is read at the moment of the start, not afterwards. A profile installed too
        // late would show up here as "no profile" or as the one before it.
        steps << QStringLiteral("startCore ") + describeCurrentProfile();
        done(coreStarts);
    }
    void stopThen(std::function<void()> done) override {
        // One call covers both halves of a stop, and they are written as two entries to match the
        // order in which a stop is expected to undo a connect.
        steps << QStringLiteral("stopCore") << QStringLiteral("restoreProxy");
        done();
    }
};

serverItem server(const QString& name, const QString& area, const QString& ip) {
    serverItem item;
    item.name = name;
    item.area = area;
    item.ip = ip;
    return item;
}

// A complete reply with all seven fields, from which the table's bad replies are made by spoiling
// one. "passwd" is sent even when it is empty, because a reply that lacks the key is rejected, for
// vmess too.
nlohmann::json accepted(const char* type, const char* security, qint64 port = 10086, const char* passwd = "") {
    return {{"ret", true},  {"msg", "ok"},          {"type", type},    {"ip", "127.0.0.1"},
            {"port", port}, {"security", security}, {"passwd", passwd}};
}

// The reply is taken by value, so the caller's object stays whole and only the copy loses the key.
nlohmann::json without(nlohmann::json reply, const char* key) {
    reply.erase(key);
    return reply;
}

// Replaces the value whatever its type was, which is how a case turns the port 10086 into the text
// "10086".
nlohmann::json with(nlohmann::json reply, const char* key, nlohmann::json value) {
    reply[key] = std::move(value);
    return reply;
}

class ConnectControllerTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // Profiles are kept outside the fixture, so they are removed before and after each test;
        // one left over would upset the checks on the number stored.
        V2rayServer::removeAllProfiles();
        menu_ = std::make_unique<MenuController>();
        // Shared with the controller: it writes to the same record that the test reads and sets
        // through steps().
        steps_ = std::make_shared<RecordingSteps>();
        controller_ = std::make_unique<ConnectController>(steps_);
        // The spy is attached before any attempt starts, so even an attempt that ends inside the
        // connect call is recorded.
        spy_ = std::make_unique<QSignalSpy>(controller_.get(), &ConnectController::finished);

        UserInfo& user = UserInfo::shared();
        user.uuid = QStringLiteral("5d1c7e9a-0b2f-4c31-9a8e-7f6d5c4b3a21");
        user.deviceid = QStringLiteral("device-1");
        user.logintype = 1;
        user.selectindex = 0;
        // Two servers at index 0 and 1. With selectindex 0 the first is chosen, which is why the
        // expected core starts name 东京 01.
        ServerInfo::shared().items = {
            server(QStringLiteral("东京 01"), QStringLiteral("jp"), QStringLiteral("10.0.0.1")),
            server(QStringLiteral("首尔 & 釜山"), QStringLiteral("kr"), QStringLiteral("10.0.0.2"))};
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: first the spy that watches the controller,
        // then the controller, then the menu.
        spy_.reset();
        controller_.reset();
        menu_.reset();
        V2rayServer::removeAllProfiles();
        BackendTest::TearDown();
    }

    // The ends of the attempts so far, as "<outcome> <message>".
    QStringList ends() const {
        QStringList out;
        for (const QList<QVariant>& args : *spy_) {
            const auto outcome = args.at(0).value<ConnectOutcome>();
            // The space is added even when the message is empty, so a plain success reads
            // "connected " with a trailing space. The expected texts in the tests carry it too.
            out << QString::fromLatin1(QMetaEnum::fromType<ConnectOutcome>().valueToKey(static_cast<int>(outcome))) +
                       QLatin1Char(' ') + args.at(1).toString();
        }
        return out;
    }
    // Starts an attempt and waits until it has ended.
    bool connectAndWait() {
        // Counted before the call, because an attempt can end before connectChosenServer()
        // returns. Counting afterwards would miss that end and wait for one that never comes.
        const qsizetype before = spy_->size();
        controller_->connectChosenServer();
        return waitFor([&] { return spy_->size() > before; });
    }

    ConnectController& controller() { return *controller_; }
    QSignalSpy& spy() { return *spy_; }
    RecordingSteps& steps() { return *steps_; }
    MenuController& menu() { return *menu_; }

private:
    std::unique_ptr<MenuController> menu_;
    std::shared_ptr<RecordingSteps> steps_;
    std::unique_ptr<ConnectController> controller_;
    std::unique_ptr<QSignalSpy> spy_;
};

// Runs one attempt per kind of reply and checks everything it leaves: the end signal, the steps
// taken, the running flag and the stored profile. A usable reply goes on to the backup and the
// core start; a reply turned down earlier must leave no step and no profile.
TEST_F(ConnectControllerTest, ReplyTable) {
    const QString vmessTcp = QStringLiteral("startCore 东京 01: vmess 127.0.0.1:10086 tcp none");
    const QString vmessWs = QStringLiteral("startCore 东京 01: vmess 127.0.0.1:10086 ws tls");
    const QStringList noSteps;
    struct Case {
        const char* name;
        Script reply;
        bool coreStarts;
        // What follows.
        const char* end;
        QStringList steps;
        bool running;
        bool profileStored;
    };
    // Failures end in different ways. A reply with a missing field or a field of the wrong type is
    // a networkError with no text. A refusal that has a msg passes it on, even when empty. No
    // reply and unreadable text give the network message. A well-formed reply that cannot be made
    // into a profile, such as one with an empty ip or port 0, gives 启动失败. Only a failed core start
    // leaves a profile behind, since the profile is installed before the core is started.
    const std::vector<Case> cases = {
        {"tls", Script::json(accepted("tls", "none")), true, "connected ", {"backupProxy", vmessTcp}, true, true},
        {"ws", Script::json(accepted("ws", "tls")), true, "connected ", {"backupProxy", vmessWs}, true, true},
        {"any other type is shadowsocks",
         Script::json(accepted("ss", "aes-256-gcm", 8388, "s3cret")),
         true,
         "connected ",
         {"backupProxy", "startCore 东京 01: shadowsocks 127.0.0.1:8388 aes-256-gcm s3cret"},
         true,
         true},
        {"type compared exactly",
         Script::json(accepted("TLS", "chacha20-poly1305", 8388, "pw")),
         true,
         "connected ",
         {"backupProxy", "startCore 东京 01: shadowsocks 127.0.0.1:8388 chacha20-poly1305 pw"},
         true,
         true},
        {"refused", Script::json({{"ret", false}, {"msg", "套餐已到期"}}), true, "message 套餐已到期", noSteps, false,
         false},
        {"refused with an empty msg", Script::json({{"ret", false}, {"msg", ""}}), true, "message ", noSteps, false,
         false},
        {"refused without msg", Script::json({{"ret", false}}), true, "networkError ", noSteps, false, false},
        {"msg missing", Script::json(without(accepted("ws", "none"), "msg")), true, "networkError ", noSteps, false,
         false},
        {"msg not a text", Script::json(with(accepted("ws", "none"), "msg", 1)), true, "networkError ", noSteps, false,
         false},
        {"ret not a truth value", Script::json(with(accepted("ws", "none"), "ret", "true")), true, "networkError ",
         noSteps, false, false},
        {"port as text", Script::json(with(accepted("ws", "none"), "port", "10086")), true, "networkError ", noSteps,
         false, false},
        {"passwd missing", Script::json(without(accepted("tls", "none"), "passwd")), true, "networkError ", noSteps,
         false, false},
        {"type missing", Script::json(without(accepted("tls", "none"), "type")), true, "networkError ", noSteps, false,
         false},
        {"bare true", Script{"true"}, true, "networkError ", noSteps, false, false},
        {"an array", Script{R"([{"ret": true, "msg": "ok"}])"}, true, "networkError ", noSteps, false, false},
        {"no reply", Script::closed(), true, "message 网络错误，请重试", noSteps, false, false},
        {"not JSON", Script::text("<html>busy</html>"), true, "message 网络错误，请重试", noSteps, false, false},
        {"empty security", Script::json(accepted("ws", "")), true, "message 启动失败", noSteps, false, false},
        {"empty type", Script::json(accepted("", "aes-256-gcm", 8388, "pw")), true, "message 启动失败", noSteps, false,
         false},
        {"empty ip", Script::json(with(accepted("tls", "none"), "ip", "")), true, "message 启动失败", noSteps, false,
         false},
        {"install refused (port 0)", Script::json(accepted("tls", "none", 0)), true, "message 启动失败", noSteps, false,
         false},
        {"core start fails",
         Script::json(accepted("ws", "tls")),
         false,
         "notStarted ",
         {"backupProxy", vmessWs},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->script(kConnect, c.reply);
        steps().coreStarts = c.coreStarts;
        steps().steps.clear();
        spy().clear();
        // A case that connected leaves the flag set and a profile stored. Both are put back here,
        // or the next refused case would seem to be running.
        menu().v2rayCodeRunning = false;
        V2rayServer::removeAllProfiles();

        ASSERT_TRUE(connectAndWait());
        // The whole list is compared, so an attempt that signals its end twice fails as well.
        EXPECT_EQ(ends(), QStringList{QString::fromUtf8(c.end)});
        EXPECT_FALSE(controller().connecting());
        EXPECT_EQ(steps().steps, c.steps);
        EXPECT_EQ(menu().v2rayCodeRunning, c.running);
        EXPECT_EQ(controller().running(), c.running);
        // One profile of the service, the current one, or none at all.
        ASSERT_EQ(V2rayServer::profiles().size(), c.profileStored ? 1u : 0u);
        if (c.profileStored) {
            // The stored profile must also be the current one, as the current one is what the core
            // start describes.
            EXPECT_EQ(MenuController::currentProfile()->name, V2rayServer::profiles()[0]->name);
        }
    }
    // One request for each case: a closed connection or an unreadable reply is not tried again.
    EXPECT_EQ(backend->count(kConnect), static_cast<int>(cases.size()));
}

// A backup that the proxy tool refused ends the attempt in global and pac with the tool's
// reason in the panel's message box, before the core start: the switch that follows it would
// save the same settings first and be refused again, after as long a run of the tool. Manual
// leaves the desktop to the user: the core starts all the same.
TEST_F(ConnectControllerTest, ARefusedBackupEndsTheAttemptBeforeTheCoreStart) {
    backend->script(kConnect, Script::json(accepted("ws", "tls")));
    QStringList messages;
    // The second callback stands for the message box and collects its texts. It holds a reference
    // to the local list, so the panel has to be reset before this test returns.
    SharedWindows::setPanel({[] {}, [&messages](const QString& m) { messages << m; }});
    const QString reason = QStringLiteral("Gandry: the desktop's proxy settings are too large to be saved");
    const QString vmessWs = QStringLiteral("startCore 东京 01: vmess 127.0.0.1:10086 ws tls");
    // Three modes with two kinds of refusal make six attempts, all with a reply and a core start
    // that would succeed. Only the refused backup can end them early.
    for (const char* runMode : {"global", "pac", "manual"}) {
        for (const QString& said : {reason, QString()}) {
            SCOPED_TRACE(std::string(runMode) + (said.isEmpty() ? ", without a reason" : ", with the tool's reason"));
            UserDefaults::standard().setString(keyText(SettingsKey::runMode), QString::fromLatin1(runMode));
            menu().v2rayCodeRunning = false;
            // A result of false with the tool's text, which is empty in the second round.
            steps().backup = {false, said};
            steps().steps.clear();
            spy().clear();
            messages.clear();
            ASSERT_TRUE(connectAndWait());
            EXPECT_FALSE(controller().connecting());
            // In manual mode the refusal has no effect: the core is started after it and no
            // message is shown.
            if (QByteArray(runMode) == "manual") {
                EXPECT_EQ(ends(), QStringList{QStringLiteral("connected ")});
                EXPECT_EQ(steps().steps, (QStringList{QStringLiteral("backupProxy"), vmessWs}));
                EXPECT_EQ(messages, QStringList());
                continue;
            }
            // The end signal carries no text here. The reason goes to the message box instead, so
            // it is checked on its own below.
            EXPECT_EQ(ends(), QStringList{QStringLiteral("notStarted ")});
            EXPECT_EQ(steps().steps, QStringList{QStringLiteral("backupProxy")});
            // An empty reason is replaced by 启动失败, so the box never opens without a text.
            EXPECT_EQ(messages, QStringList{said.isEmpty() ? QStringLiteral("启动失败") : said});
            EXPECT_FALSE(controller().running());
        }
    }
    steps().backup = {};
    SharedWindows::resetForTesting();
}

TEST_F(ConnectControllerTest, RequestNamesTheChosenServer) {
    // A refusal is enough here, since only the request is looked at; the attempts end without any
    // step being run.
    backend->script(kConnect, Script::json({{"ret", false}, {"msg", "no"}}));
    for (const int chosen : {0, 1}) {
        SCOPED_TRACE(chosen);
        UserInfo::shared().selectindex = chosen;
        ASSERT_TRUE(connectAndWait());
    }
    const std::vector<testsupport::FakeBackend::Request> sent = backend->requests(kConnect);
    ASSERT_EQ(sent.size(), 2u);
    // All the names are compared, so a parameter that is added or dropped fails even when the
    // values below still match.
    const QStringList names = {"deviceid", "ip", "logintype", "nodearea", "type", "uuid", "version"};
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.names(), names);
        EXPECT_EQ(request.param("deviceid"), QStringLiteral("device-1"));
        EXPECT_EQ(request.param("uuid"), QStringLiteral("5d1c7e9a-0b2f-4c31-9a8e-7f6d5c4b3a21"));
        EXPECT_EQ(request.param("logintype"), QStringLiteral("1"));
        EXPECT_EQ(request.param("type"), QStringLiteral("mac"));
        EXPECT_EQ(request.param("version"), QStringLiteral(QUORRIN_VERSION));
    }
    // Each attempt is waited for before the next begins, so the requests lie in the order of the
    // chosen indexes: the first for server 0, the second for server 1.
    EXPECT_EQ(sent[0].param("nodearea"), QStringLiteral("jp"));
    EXPECT_EQ(sent[0].param("ip"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(sent[1].param("nodearea"), QStringLiteral("kr"));
    EXPECT_EQ(sent[1].param("ip"), QStringLiteral("10.0.0.2"));
}

TEST_F(ConnectControllerTest, NoServerAtTheChosenIndexEndsAtOnceWithoutARequest) {
    struct Case {
        const char* name;
        qint64 selectindex;
        bool emptyList;
    };
    // With two servers, index 2 is the first one past the end. The empty list has to come last
    // because it clears the shared items and nothing refills them; index 0 would be valid
    // otherwise.
    for (const Case c : {Case{"past the end", 2, false}, Case{"negative", -1, false}, Case{"empty list", 0, true}}) {
        SCOPED_TRACE(c.name);
        if (c.emptyList) ServerInfo::shared().items.clear();
        UserInfo::shared().selectindex = c.selectindex;
        spy().clear();
        // Compared with the count after the call: an equal number shows that no request was
        // posted, without waiting for the backend.
        const int pending = BackendRequest::pendingCount();
        // Called directly instead of through connectAndWait(), because waiting would hide an end
        // that comes only later.
        controller().connectChosenServer();
        // Ended before the call returned, and nothing was sent.
        EXPECT_EQ(ends(), QStringList{QStringLiteral("message 启动失败")});
        EXPECT_FALSE(controller().connecting());
        EXPECT_EQ(BackendRequest::pendingCount(), pending);
    }
    EXPECT_TRUE(steps().steps.isEmpty());
    EXPECT_EQ(backend->count(kConnect), 0);
}

TEST_F(ConnectControllerTest, CancelledAndSupersededAttemptsNeverConnect) {
    // Replies come through the event loop, so an attempt dropped before it turns again has
    // had no reply yet; settle() then runs the loop until every reply that can still come has.
    backend->script(kConnect, Script::json(accepted("ws", "tls")));
    controller().connectChosenServer();
    EXPECT_TRUE(controller().connecting());
    controller().cancelAttempt();
    EXPECT_FALSE(controller().connecting());
    // A reply to the dropped attempt would be handled in here, so the empty lists below are a real
    // result and not just an early look.
    ASSERT_TRUE(settle());
    // Cancelling gives no end signal at all, so a caller that cancels must not wait for one.
    EXPECT_TRUE(ends().isEmpty());
    EXPECT_TRUE(steps().steps.isEmpty());
    EXPECT_TRUE(V2rayServer::profiles().empty());
    EXPECT_FALSE(menu().v2rayCodeRunning);

    // Two attempts: only the newest one's reply counts.
    controller().connectChosenServer();
    // Kept to show that the second start takes a higher attempt number, by which the two can be
    // told apart.
    const quint64 first = controller().attempt();
    controller().connectChosenServer();
    EXPECT_GT(controller().attempt(), first);
    ASSERT_TRUE(settle());
    // Two attempts were started but only one end is signalled. The replaced attempt stays silent,
    // just like a cancelled one.
    EXPECT_EQ(ends(), QStringList{QStringLiteral("connected ")});
    EXPECT_EQ(steps().steps.count(QStringLiteral("backupProxy")), 1);
    EXPECT_TRUE(menu().v2rayCodeRunning);
}

TEST_F(ConnectControllerTest, StopTakesBackOnlyACoreStartedHere) {
    struct Case {
        const char* name;
        bool running;
        QStringList steps;
    };
    const std::vector<Case> cases = {
        {"running", true, {"stopCore", "restoreProxy"}},
        {"not running", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is set by hand, without a connect. It alone decides whether stop() has
        // something to take back.
        menu().v2rayCodeRunning = c.running;
        steps().steps.clear();
        controller().stop();
        EXPECT_EQ(steps().steps, c.steps);
        EXPECT_FALSE(menu().v2rayCodeRunning);
        EXPECT_FALSE(controller().running());
    }

    // After a connect: the stop takes back what the connect did, once.
    backend->script(kConnect, Script::json(accepted("tls", "none")));
    steps().steps.clear();
    ASSERT_TRUE(connectAndWait());
    controller().stop();
    // The first stop cleared the running flag, so this one adds no step. A second restore would
    // otherwise appear at the end of the list.
    controller().stop();
    EXPECT_EQ(steps().steps, (QStringList{"backupProxy", "startCore 东京 01: vmess 127.0.0.1:10086 tcp none",
                                          "stopCore", "restoreProxy"}));
}

}  // namespace
