// The connection profiles made from the backend's connect reply.

#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/builder/V2rayConfig.h"
#include "Quorrin/profiles/ServerPortCheck.h"
#include "Quorrin/profiles/V2rayServer.h"

#include <optional>

namespace {

// The server the user selected, or none when the index names no entry.
std::optional<serverItem> selectedServer() {
    const qint64 index = UserInfo::shared().selectindex;
    const std::vector<serverItem>& items = ServerInfo::shared().items;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return std::nullopt;
    return items[static_cast<std::size_t>(index)];
}

void setVmessServer(V2rayConfig& config, const QString& ip, qint64 port, const serverItem& server) {
    config.serverVmess.address = ip.toStdString();
    config.serverVmess.port = port;
    if (config.serverVmess.users.empty()) config.serverVmess.users.emplace_back();
    V2rayOutboundVMessUser& user = config.serverVmess.users.front();
    user.id = UserInfo::shared().uuid.toStdString();
    user.alterId = server.alterid;
    user.level = 0;
    user.security = "auto";
}

// Validates, and only then replaces the previous connect's profile: neither a failed connect
// nor a successful one may cost the user the profiles they had.
bool install(V2rayConfig& config, const serverItem& server) {
    // The service's servers are addressed by IP, so their certificates cannot be checked
    // against a name.
    config.streamTlsAllowInsecure = true;
    if (!validateServerFieldsAndPort(config)) return false;
    const QString text = config.makeConfigText();
    V2rayServer::installServiceProfile(server.name, text);
    return true;
}

bool installVmess(const QString& ip, qint64 port, const QString& security, const QString& network) {
    const std::optional<serverItem> server = selectedServer();
    if (!server) return false;
    V2rayConfig config;
    setVmessServer(config, ip, port, *server);
    config.streamNetwork = network;
    if (network == QLatin1String("ws")) {
        // Joined as QString: gcc 12 at -O3 warns wrongly (-Wrestrict) about "/" + std::string.
        config.streamWs.path = (u'/' + UserInfo::shared().uuid).toStdString();
        config.streamWs.headers.host = std::string();
    }
    config.streamTlsSecurity = security;
    return install(config, *server);
}

}  // namespace

bool V2rayServer::installBackendVmessWs(const QString& ip, qint64 port, const QString& security) {
    return installVmess(ip, port, security, QStringLiteral("ws"));
}

bool V2rayServer::installBackendVmessTcp(const QString& ip, qint64 port, const QString& security) {
    return installVmess(ip, port, security, QStringLiteral("tcp"));
}

bool V2rayServer::installBackendShadowsocks(const QString& ip, qint64 port, const QString& security,
                                            const QString& passwd) {
    const std::optional<serverItem> server = selectedServer();
    if (!server) return false;
    V2rayConfig config;
    config.serverProtocol = QStringLiteral("shadowsocks");
    V2rayOutboundShadowsockServer& ss = config.serverShadowsocks;
    ss.email = UserInfo::shared().phone.toStdString();
    ss.address = ip.toStdString();
    ss.port = port;
    ss.method = security.toStdString();
    ss.password = passwd.toStdString();
    ss.ota = false;
    ss.level = 0;
    return install(config, *server);
}
