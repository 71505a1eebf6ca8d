#pragma once

#include "Quorrin/runtime/RuntimeServices.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// Runtime services that record every call in order instead of touching the machine. The
// port check answers `portsFree`.
class RecordingServices : public RuntimeServices {
public:
    QStringList calls;
    bool portsFree = true;

    void ensureGandryOwnership() override { calls << QStringLiteral("ensureGandryOwnership"); }
    void writeLaunchAgentPlist() override { calls << QStringLiteral("writeLaunchAgentPlist"); }
    bool verifyLocalPorts() override {
        calls << QStringLiteral("verifyLocalPorts");
        return portsFree;
    }
    V2rayLaunch::CoreStartResult startCore() override {
        calls << QStringLiteral("startCore");
        return {};
    }
    void stopCore() override { calls << QStringLiteral("stopCore"); }
    void setSystemProxy(SystemProxyMode mode, const QString& httpPort, const QString& sockPort) override {
        calls << QStringLiteral("proxy %1 [%2] [%3]").arg(systemProxyModeName(mode), httpPort, sockPort);
    }
    bool generatePacFile(bool rewrite) override {
        calls << (rewrite ? QStringLiteral("generatePacFile rewrite") : QStringLiteral("generatePacFile"));
        return true;
    }
    void openCoreLog() override { calls << QStringLiteral("openCoreLog"); }
};

// A vmess share link to 127.0.0.1:`port` with user `id`, shown as `remark`.
QString vmessLink(const QString& remark, quint16 port,
                  const QString& id = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811"));

// Starts the built Quorrin in `app` on the current HOME and XDG folders, offscreen, with the
// desktop's proxy settings in a file store inside `home`, its output into `log`. True once
// the program runs.
bool startQuorrin(QProcess& app, const QString& home, const QString& log);

}  // namespace testsupport
