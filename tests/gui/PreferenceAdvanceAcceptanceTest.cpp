/*
 * Saves the advanced settings pane with three kinds of profile in store and checks that the
 * profiles rebuilt by that save are ones the real core accepts. The pane's save calls the
 * runtime's regenerateAllConfig hook, which the test replaces with a loop that imports each valid
 * profile into a new form model and stores the text it builds. The hook has to be in place before
 * the first save. Afterwards the list is reloaded, each profile's JSON is given to the core, and
 * its inbound ports are compared with those typed into the pane.
 */
#include "gui/PreferencesFixture.h"
#include "support/CoreCheck.h"

#include "Quorrin/editor/PreferenceAdvanceViewController.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <vector>

namespace {

using AdvanceAcceptanceTest = guitest::PreferencePaneTest<PreferenceAdvanceViewController>;

// The menu's regeneration, as the application runs it after a save: every valid profile
// built again by a fresh form model, which reads the settings just stored.
void regenerateProfiles() {
    // The list is held by value, so saving a profile at its index does not disturb the loop that
    // walks it.
    const V2rayServer::ProfileList profiles = V2rayServer::profiles();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // An invalid profile is passed over and not saved again; its index is still counted, so
        // the later ones are saved in their own places.
        if (!profiles[i]->isValid) continue;
        V2rayConfig config;
        config.importConfigJson(profiles[i]->json());
        V2rayServer::saveProfileAt(static_cast<qsizetype>(i), config.isValid, config.makeConfigText());
    }
}

QString builtProfile(const std::function<void(V2rayConfig&)>& fill) {
    V2rayConfig config;
    // The callback sets only what differs from a new form model. The fields are validated before
    // the text is made, and a failure prints the model's own error.
    fill(config);
    EXPECT_TRUE(config.validateServerFields()) << config.error.toStdString();
    return config.makeConfigText();
}

// Whatever the pane stores, every profile rebuilt from it is one the real core accepts, and
// carries the new local ports.
TEST_F(AdvanceAcceptanceTest, EveryStoredProfilePassesTheCoresTestAfterASave) {
    const QString uuid = QStringLiteral("27848739-7e62-4138-9fd3-98ed2ff0b783");
    V2rayServer::addProfile("vmess tcp", builtProfile([&](V2rayConfig& c) {
                                c.serverVmess.address = "203.0.113.7";
                                c.serverVmess.users.front().id = uuid.toStdString();
                            }),
                            true, QString(), QString());
    V2rayServer::addProfile("vmess ws tls", builtProfile([&](V2rayConfig& c) {
                                c.serverVmess.address = "cdn.example.org";
                                c.serverVmess.users.front().id = uuid.toStdString();
                                c.streamNetwork = QStringLiteral("ws");
                                c.streamWs.path = "/ray";
                                c.streamTlsSecurity = QStringLiteral("tls");
                            }),
                            true, QString(), QString());
    V2rayServer::addProfile("shadowsocks", builtProfile([](V2rayConfig& c) {
                                c.serverProtocol = QStringLiteral("shadowsocks");
                                c.serverShadowsocks.address = "198.51.100.4";
                                c.serverShadowsocks.port = 8388;
                                c.serverShadowsocks.method = "aes-128-gcm";
                                c.serverShadowsocks.password = "pass word";
                            }),
                            true, QString(), QString());
    // The runtime is copied, changed in this one hook and set back, so the fixture's other hooks
    // stay.
    EditorRuntime runtime = editorRuntime();
    runtime.regenerateAllConfig = [] { regenerateProfiles(); };
    setEditorRuntime(runtime);

    struct Case {
        const char* what;
        const char* sockHost;
        const char* httpHost;
        bool flags;
        const char* level;
    };
    const std::vector<Case> cases = {
        {"every switch on, all addresses", " 0.0.0.0 ", "0.0.0.0", true, "debug"},
        {"every switch off, no log", "127.0.0.1", "127.0.0.1", false, "none"},
    };
    QTemporaryDir scratch;
    // Counted up before each use: the first case takes 21001, 21002 and 21003, the second 21004 to
    // 21006. The three ports must differ or the pane refuses the save, and new numbers per case
    // show up a profile left from the case before.
    int port = 21000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        const QString sock = QString::number(++port);
        const QString http = QString::number(++port);
        field("sockPort")->setText(sock);
        field("httpPort")->setText(http);
        field("pacPort")->setText(QString::number(++port));
        field("sockHost")->setText(QString::fromLatin1(c.sockHost));
        field("httpHost")->setText(QString::fromLatin1(c.httpHost));
        find<QCheckBox>("enableUdp")->setChecked(c.flags);
        find<QCheckBox>("enableMux")->setChecked(c.flags);
        find<QCheckBox>("enableSniffing")->setChecked(c.flags);
        field("muxConcurrent")->setText("4");
        auto* level = find<QComboBox>("logLevel");
        level->setCurrentIndex(level->findText(QString::fromLatin1(c.level)));
        click("saveBtn");
        // A refused save would leave the old profiles, and the checks below would then say nothing
        // about this case.
        ASSERT_EQ(label("tips"), "修改成功");

        V2rayServer::reloadProfiles();
        ASSERT_EQ(V2rayServer::profiles().size(), 3u);
        for (const auto& profile : V2rayServer::profiles()) {
            const auto verdict =
                testsupport::checkConfigTextWithCore(profile->json(), scratch.filePath(profile->remark + ".json"));
            EXPECT_TRUE(verdict.accepted) << profile->remark.toStdString() << "\n"
                                          << verdict.output.toStdString() << profile->json().toStdString();
            const nlohmann::json doc = nlohmann::json::parse(profile->json().toStdString(), nullptr, false);
            // The builder writes a port as a number or as its text; the core reads both.
            QStringList ports;
            for (const auto& inbound : doc.value("inbounds", nlohmann::json::array())) {
                const auto& p = inbound["port"];
                ports << (p.is_string() ? QString::fromStdString(p.get<std::string>()) : QString::number(p.get<int>()));
            }
            // The order counts: the SOCKS inbound comes first, then HTTP, so the first case
            // expects 21001 and 21002. The PAC port must not appear among the inbounds.
            EXPECT_EQ(ports, (QStringList{sock, http})) << profile->remark.toStdString();
        }
    }
}

}  // namespace
