#pragma once

#include "support/CoreAgentSupport.h"
#include "support/PanelBackendFixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class MainViewController;
class RuntimeServices;

namespace testsupport {

// The panel fixture over the real runtime: the build's core, agent and proxy tool, on leased
// loopback ports stored as the local SOCKS, HTTP and PAC ports, with the agent's short
// restart throttle. The panel's message boxes are collected in messages_; the fake backend
// never answers a sign-in. What a test starts of the core is stopped at its end.
class PanelRuntimeFixture : public PanelBackendFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A signed-in user `uuid` with one server of the service, "本机" on 127.0.0.1, selected.
    static void signInWithOneServer(const QString& uuid);
    // The backend sends every connect to the vmess server on `port`, over plain TCP.
    void answerConnect(quint16 port);
    // The panel shown at its main screen; null when it has none.
    MainViewController* showMainScreen();
    // The desktop's settings in a file store in the test's home that Gandry switches, on a
    // GNOME desktop: the user's own HTTP proxy on a Wi-Fi service, its bytes kept in
    // usersSettings_. Undone at the end of the test.
    void useUsersWifiProxyStore();

    QStringList messages_;
    quint16 socks_ = 0, http_ = 0, pac_ = 0;
    QString store_;
    QByteArray usersSettings_;

private:
    std::vector<std::unique_ptr<ScopedEnv>> storeEnv_;
    std::unique_ptr<ScopedEnv> throttle_;
    std::shared_ptr<RuntimeServices> previous_;
};

}  // namespace testsupport
