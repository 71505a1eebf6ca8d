#include "Gandry/ProxyCommand.h"

#include "Gandry/ProxySettings.h"
#include "platform/Log.h"

QString proxyBackupPlistPath;

ProxyMode proxyModeNamed(const QString& name) {
    static const QList<QPair<QString, ProxyMode>> kNames = {
        {QStringLiteral("global"), ProxyMode::Global}, {QStringLiteral("manual"), ProxyMode::Manual},
        {QStringLiteral("pac"), ProxyMode::Pac},       {QStringLiteral("off"), ProxyMode::Off},
        {QStringLiteral("backup"), ProxyMode::Backup}, {QStringLiteral("restore"), ProxyMode::Restore},
    };
    for (const auto& [text, mode] : kNames)
        if (text == name) return mode;
    return ProxyMode::Manual;
}

int runProxyCommand(const QStringList& arguments) {
    if (arguments.size() > 8)
        return applyProxySettings(proxyModeNamed(arguments.at(2)), arguments.at(4), arguments.at(6), arguments.at(8));
    print(kUsageLine);
    return kExitUsage;
}
