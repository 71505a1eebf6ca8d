/*
 * Drives the tray application for tests, either in process through a MenuController, whose work is
 * awaited by running the event loop, or as a separate offscreen program with its own settings
 * store. vmessLink() makes profile links that point at a local port.
 */
#include "support/TrayAppSupport.h"

#include "support/GandryProcess.h"
#include "support/ShareLinkSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/runtime/MenuController.h"

#include <memory>

namespace testsupport {

bool waitUntilSettled(MenuController& menu, std::chrono::milliseconds bound) {
    return waitUntil([&menu] { return !menu.connecting(); }, bound);
}

std::optional<bool> startCoreAndWait(MenuController& menu, std::chrono::milliseconds bound) {
    // Shared with the completion: a start that outlives the bound must not write to a gone frame.
    auto outcome = std::make_shared<std::optional<bool>>();
    menu.startCoreWithCurrentServer([outcome](bool started) { *outcome = started; });
    // None means that the bound passed; a start that ended without success gives false.
    if (!waitUntil([&] { return outcome->has_value() && !menu.connecting(); }, bound)) return std::nullopt;
    return *outcome;
}

QString vmessLink(const QString& remark, quint16 port, const QString& id) {
    // The values go in unescaped, so remark and id must hold no quotes, backslashes or %n markers;
    // port 10805 becomes the string "10805".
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
    // True says that the process was started, not that its tray is ready.
    return app.waitForStarted(10000);
}

}  // namespace testsupport
