// Gandry: applies one proxy mode to the desktop's proxy settings per run.
#include "Gandry/ProxyCommand.h"
#include "platform/Paths.h"

#include <QStringList>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    proxyBackupPlistPath = Paths::preferencesPath() + QStringLiteral("/com.zantor.mac.system_proxy_backup.plist");
    proxyRecordPlistPath = Paths::preferencesPath() + QStringLiteral("/com.zantor.mac.system_proxy_applied.plist");
    return runProxyCommand(arguments);
}
