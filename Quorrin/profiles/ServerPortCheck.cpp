/*
 * Runs the configuration's own field check and, once that passes, range-checks the port of the
 * server that its protocol selects.
 */
#include "Quorrin/profiles/ServerPortCheck.h"

#include "Quorrin/builder/V2rayConfig.h"

#include <optional>

bool validateServerFieldsAndPort(V2rayConfig& config) {
    if (!config.validateServerFields()) return false;
    // Stays empty for any other protocol and for socks without servers; the range test is then
    // skipped.
    std::optional<qint64> port;
    if (config.serverProtocol == QLatin1String("vmess"))
        port = config.serverVmess.port;
    else if (config.serverProtocol == QLatin1String("shadowsocks"))
        port = config.serverShadowsocks.port;
    else if (config.serverProtocol == QLatin1String("socks") && !config.serverSocks5.servers.empty())
        port = config.serverSocks5.servers.front().port;
    if (port && (*port < 1 || *port > 65535)) {
        config.error = QStringLiteral("missing ") + config.serverProtocol + QStringLiteral(".port");
        config.isValid = false;
        return false;
    }
    return true;
}
