/*
 * Translates between proxy modes and their names through one table used in both directions, and
 * hands the command line's values by position to applyProxySettings().
 */
#include "Gandry/ProxyCommand.h"

#include "Gandry/ProxySettings.h"
#include "platform/Log.h"

QString proxyBackupPlistPath;
QString proxyRecordPlistPath;

namespace {

const QList<QPair<QString, ProxyMode>>& modeNames() {
    static const QList<QPair<QString, ProxyMode>> kNames = {
        {QStringLiteral("global"), ProxyMode::Global}, {QStringLiteral("manual"), ProxyMode::Manual},
        {QStringLiteral("pac"), ProxyMode::Pac},       {QStringLiteral("off"), ProxyMode::Off},
        {QStringLiteral("backup"), ProxyMode::Backup}, {QStringLiteral("restore"), ProxyMode::Restore},
    };
    return kNames;
}

}  // namespace

ProxyMode proxyModeNamed(const QString& name) {
    for (const auto& [text, mode] : modeNames())
        if (text == name) return mode;
    // An unknown name thus falls to a mode that only gives settings back and never applies our
    // proxies.
    return ProxyMode::Manual;
}

QString proxyModeName(ProxyMode mode) {
    for (const auto& [text, m] : modeNames())
        if (m == mode) return text;
    return QStringLiteral("manual");
}

int runProxyCommand(const QStringList& arguments) {
    // The count includes the program path, so entry 8 exists only from nine entries on.
    if (arguments.size() > 8)
        return applyProxySettings(proxyModeNamed(arguments.at(2)), arguments.at(4), arguments.at(6), arguments.at(8));
    print(kUsageLine);
    return kExitUsage;
}
