#include "support/TrayAppSupport.h"

#include "support/GandryProcess.h"
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

namespace testsupport {

QString vmessLink(const QString& remark, quint16 port, const QString& id) {
    const QString share = QStringLiteral(R"({"v":"2","ps":"%1","add":"127.0.0.1","port":"%2","id":"%3","aid":"0",)"
                                         R"("net":"tcp","type":"none","host":"","path":"","tls":""})")
                              .arg(remark)
                              .arg(port)
                              .arg(id);
    return QStringLiteral("vmess://") + b64(share);
}

bool startQuorrin(QProcess& app, const QString& home, const QString& log) {
    QProcessEnvironment env = isolatedProgramEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORRIN_PROXY_STORE"), QStringLiteral("file:") + home + QStringLiteral("/ns.plist"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setStandardOutputFile(log);
    app.start(binDir() + QStringLiteral("/Quorrin"), {});
    return app.waitForStarted(10000);
}

}  // namespace testsupport
