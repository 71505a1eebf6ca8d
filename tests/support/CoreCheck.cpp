#include "support/CoreCheck.h"

#include "support/CoreAgentSupport.h"

#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

#include <QFile>

namespace testsupport {

using namespace std::chrono_literals;

QString corePath() { return QStringLiteral("/usr/bin/v2ray"); }

CoreVerdict checkConfigFileWithCore(const QString& path) {
    // The routing presets name geoip and geosite entries; the build makes that data beside
    // the installed programs, where the agent points the core at it too.
    const ScopedEnv assets("V2RAY_LOCATION_ASSET",
                           (Paths::installedResourcesPath() + QStringLiteral("/v2ray-core")).toUtf8());
    const ProcessRunner::Result run =
        ProcessRunner::runForOutput(corePath(), {QStringLiteral("-test"), QStringLiteral("-config"), path}, 30s);
    const QString output = QString::fromUtf8(run.output);
    return {run.succeeded() && output.contains(QStringLiteral("Configuration OK.")), output};
}

CoreVerdict checkConfigTextWithCore(const QString& text, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {false, QStringLiteral("cannot write ") + path};
    file.write(text.toUtf8());
    file.close();
    return checkConfigFileWithCore(path);
}

}  // namespace testsupport
