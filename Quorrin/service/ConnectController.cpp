#include "Quorrin/service/ConnectController.h"

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/model/Tools.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/service/RetReply.h"
#include "platform/UserDefaults.h"

#include <QPointer>

#include <memory>

#include <optional>

namespace {

const QString kConnectEndpoint = QStringLiteral("//connect/start_server_bymac");
const QString kStartFailed = QStringLiteral("启动失败");

// The connection parameters of an accepted connect reply, when all five are there with
// their types.
struct ConnectParams {
    QString type, ip, security, passwd;
    qint64 port = 0;
};

std::optional<QString> textAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<ConnectParams> readConnectParams(const nlohmann::json& object) {
    const std::optional<QString> type = textAt(object, "type");
    const std::optional<QString> ip = textAt(object, "ip");
    const std::optional<QString> security = textAt(object, "security");
    const std::optional<QString> passwd = textAt(object, "passwd");
    const auto port = object.find("port");
    if (!type || !ip || !security || !passwd || port == object.end() || !port->is_number_integer()) return std::nullopt;
    // An unsigned value beyond qint64 reads as a negative port, which the install refuses.
    return ConnectParams{*type, *ip, *security, *passwd, port->get<qint64>()};
}

// Whether the stored run mode, which the core start applies, points the desktop at the core.
bool runModePointsAtCore() {
    const SystemProxyMode mode = systemProxyModeFromName(
        UserDefaults::standard().string(keyText(SettingsKey::runMode)).value_or(QStringLiteral("manual")));
    return mode == SystemProxyMode::global || mode == SystemProxyMode::pac;
}

}  // namespace

void RuntimeConnectSteps::backupProxyThen(std::function<void(const SystemProxyResult& backedUp)> done) {
    MenuController* menu = MenuController::shared();
    if (!menu) return done(SystemProxyResult{});
    const auto backedUp = std::make_shared<SystemProxyResult>();
    menu->runOffMainThread(
        [backedUp](RuntimeServices& runtime) {
            *backedUp = runtime.setSystemProxy(SystemProxyMode::backup, QString(), QString());
        },
        [backedUp, done = std::move(done)] { done(*backedUp); });
}

void RuntimeConnectSteps::startCoreThen(std::function<void(bool started)> done) {
    MenuController* menu = MenuController::shared();
    if (!menu) return done(false);
    menu->connectWithCurrentServer(std::move(done));
}

void RuntimeConnectSteps::stopThen(std::function<void()> done) {
    MenuController* menu = MenuController::shared();
    if (!menu) return done();
    menu->stopAndRestore([done = std::move(done)](const SystemProxyResult&) { done(); });
}

ConnectController::ConnectController(std::shared_ptr<ConnectSteps> steps, QObject* parent)
    : QObject(parent), steps_(std::move(steps)) {}

ConnectController::~ConnectController() { request_.cancel(); }

bool ConnectController::running() const {
    const MenuController* menu = MenuController::shared();
    return menu && menu->v2rayCodeRunning;
}

void ConnectController::connectChosenServer() {
    cancelAttempt();
    const quint64 attempt = attempt_;
    const std::optional<serverItem> server = ServerInfo::selectedServer();
    if (!server) {
        // Nothing to connect to (the list was emptied or the choice lies outside it).
        end(Outcome::message, kStartFailed);
        return;
    }
    const UserInfo& user = UserInfo::shared();
    const BackendParams params{
        {QStringLiteral("deviceid"), user.deviceid},
        {QStringLiteral("uuid"), user.uuid},
        {QStringLiteral("logintype"), user.logintype},
        {QStringLiteral("nodearea"), server->area},
        {QStringLiteral("ip"), server->ip},
        {QStringLiteral("type"), QStringLiteral("mac")},
        {QStringLiteral("version"), currentAppVersion()},
    };
    request_ = BackendRequest::post(kConnectEndpoint, params, this,
                                    [this, attempt](const BackendReply& value) { handleReply(attempt, value); });
}

void ConnectController::cancelAttempt() {
    request_.cancel();
    ++attempt_;
}

void ConnectController::stop() {
    MenuController* menu = MenuController::shared();
    if (!menu) return;
    const bool running = menu->v2rayCodeRunning;
    menu->v2rayCodeRunning = false;
    if (running) steps_->stopThen([] {});
}

void ConnectController::end(Outcome outcome, const QString& message) { emit finished(outcome, message); }

void ConnectController::handleReply(quint64 attempt, const BackendReply& value) {
    // Cancelled or superseded: nobody waits for this one.
    if (attempt != attempt_) return;

    const RetReply reply = readRetReply(value);
    switch (reply.kind) {
        case RetReply::Kind::NoValue:
            return end(Outcome::message, kNetworkErrorMessage);
        case RetReply::Kind::NoRet:
            return end(Outcome::networkError);
        case RetReply::Kind::Refused:
        case RetReply::Kind::Accepted:
            break;
    }
    // Both "ret" and "msg" belong to every reply the screen understands.
    if (!reply.msg) return end(Outcome::networkError);
    if (reply.kind == RetReply::Kind::Refused) return end(Outcome::message, *reply.msg);

    const std::optional<ConnectParams> params = readConnectParams(*value);
    if (!params) return end(Outcome::networkError);
    if (params->type.isEmpty() || params->ip.isEmpty() || params->security.isEmpty()) {
        return end(Outcome::message, kStartFailed);
    }
    connectWith(params->type, params->ip, params->port, params->security, params->passwd);
}

void ConnectController::connectWith(const QString& type, const QString& ip, qint64 port, const QString& security,
                                    const QString& passwd) {
    bool installed = false;
    if (type == QLatin1String("tls")) {
        installed = V2rayServer::installBackendVmessTcp(ip, port, security);
    } else if (type == QLatin1String("ws")) {
        installed = V2rayServer::installBackendVmessWs(ip, port, security);
    } else {
        installed = V2rayServer::installBackendShadowsocks(ip, port, security, passwd);
    }
    if (!installed) return end(Outcome::message, kStartFailed);

    const quint64 attempt = attempt_;
    startingAttempt_ = attempt;
    steps_->backupProxyThen([self = QPointer<ConnectController>(this), attempt](const SystemProxyResult& backedUp) {
        if (self) self->startAfterBackup(attempt, backedUp);
    });
}

void ConnectController::startAfterBackup(quint64 attempt, const SystemProxyResult& backedUp) {
    if (attempt != attempt_) {
        if (startingAttempt_ == attempt) startingAttempt_.reset();
        return;
    }
    if (!backedUp.succeeded && runModePointsAtCore()) {
        // Nothing was switched: the desktop is as the user had it. The switch to global or pac
        // that would follow the start has to save the same settings first and would be refused
        // for the same reason, after as long a run of the proxy tool. Manual leaves the desktop
        // to the user, and the core runs all the same.
        startingAttempt_.reset();
        SharedWindows::showPanelMessageBox(backedUp.reason.isEmpty() ? kStartFailed : backedUp.reason);
        return end(Outcome::notStarted);
    }
    steps_->startCoreThen([self = QPointer<ConnectController>(this), attempt](bool started) {
        if (self) self->coreStartEnded(attempt, started);
    });
}

void ConnectController::coreStartEnded(quint64 attempt, bool started) {
    if (startingAttempt_ == attempt) startingAttempt_.reset();
    if (attempt != attempt_) {
        // Stopped while the core started: what it started goes again.
        if (started) steps_->stopThen([] {});
        return;
    }
    if (!started) return end(Outcome::notStarted);
    if (MenuController* menu = MenuController::shared()) menu->v2rayCodeRunning = true;
    end(Outcome::connected);
}
