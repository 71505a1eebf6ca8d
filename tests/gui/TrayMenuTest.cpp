#include "gui/OutsideRemarks.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/shell/TrayShell.h"
#include "platform/UserDefaults.h"

#include <QDir>

namespace {

using namespace std::chrono_literals;

QAction* item(QMenu* menu, const char* name) { return menu->findChild<QAction*>(QString::fromLatin1(name)); }

class TrayMenuTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        testsupport::layOutResources();
        services_ = std::make_shared<testsupport::RecordingServices>();
        previous_ = RuntimeServices::install(services_);
        SharedWindows::resetForTesting();
    }
    void TearDown() override {
        RuntimeServices::install(previous_);
        IsolatedTest::TearDown();
    }
    std::shared_ptr<testsupport::RecordingServices> services_;
    std::shared_ptr<RuntimeServices> previous_;
};

// Remarks from links are shown tamed in the Servers submenu and kept as they came.
TEST_F(TrayMenuTest, ServerTitlesShowRemarksTamed) {
    MenuController controller;
    TrayShell shell(controller);
    V2rayServer::removeAllProfiles();
    const std::vector<guitest::OutsideRemark> remarks = guitest::outsideRemarks();
    for (const auto& r : remarks) V2rayServer::addProfile(r.stored, QStringLiteral("{}"), true, QString(), QString());
    controller.rebuildServerMenu();
    const QList<QAction*> servers = shell.serverMenu()->actions();
    ASSERT_EQ(servers.size(), static_cast<qsizetype>(remarks.size()));
    for (std::size_t i = 0; i < remarks.size(); ++i) {
        SCOPED_TRACE(remarks[i].what);
        const QAction* action = servers[static_cast<qsizetype>(i)];
        EXPECT_EQ(action->text(), MenuController::serverTitle(QString(), remarks[i].shown));
        EXPECT_EQ(V2rayServer::profiles()[i]->remark, remarks[i].stored);
    }
}

TEST_F(TrayMenuTest, TheMenuMirrorsTheControllerAndHandsClicksToIt) {
    MenuController controller;
    TrayShell shell(controller);
    QMenu* menu = shell.menu();
    V2rayServer::removeAllProfiles();
    controller.rebuildServerMenu();
    ASSERT_EQ(shell.serverMenu()->actions().size(), 1);
    EXPECT_EQ(shell.serverMenu()->actions()[0]->text(), QStringLiteral("no available servers."));
    EXPECT_FALSE(shell.serverMenu()->actions()[0]->isEnabled());

    controller.importShareLinks(testsupport::vmessLink(QStringLiteral("东京"), 10001) + QStringLiteral("\r\n") +
                                testsupport::vmessLink(QStringLiteral("大阪"), 10002));
    const QList<QAction*> servers = shell.serverMenu()->actions();
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[1]->text(), QStringLiteral("-1ms         ") + QChar(0x3000) + QStringLiteral("大阪"));
    EXPECT_EQ(servers[1]->data().toString(), V2rayServer::profiles()[1]->name);
    EXPECT_FALSE(servers[0]->isChecked());

    // Choosing a server goes to the controller with the profile's name, and the tick moves.
    UserDefaults::standard().setString(keyText(SettingsKey::runMode), QStringLiteral("pac"));
    servers[1]->trigger();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return services_->calls.contains(QStringLiteral("proxy pac [] []")); }, 5s));
    ASSERT_EQ(shell.serverMenu()->actions().size(), 2);
    EXPECT_TRUE(shell.serverMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(shell.serverMenu()->actions()[0]->isChecked());

    // The mode items are ticked by the controller's decision.
    item(menu, "globalMode")->trigger();
    EXPECT_TRUE(item(menu, "globalMode")->isChecked());
    EXPECT_FALSE(item(menu, "pacMode")->isChecked());
    EXPECT_FALSE(item(menu, "manualMode")->isChecked());
    EXPECT_EQ(services_->calls.last(), QStringLiteral("proxy global [10807] [10809]"));
    EXPECT_EQ(item(menu, "pingAction")->data().toInt(), 1);

    // Actions whose window is not there yet only say so.
    testsupport::LogCapture log;
    item(menu, "openConfigAction")->trigger();
    item(menu, "openPreferenceGeneralAction")->trigger();
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("the configuration window is not there yet")));
    EXPECT_TRUE(log.nslogLines().contains(QStringLiteral("the preferences window is not there yet")));
    QString pane;
    SharedWindows::setPreferencesWindow({[&](const QString& id, const QString& title) { pane = id + u' ' + title; }});
    item(menu, "openPreferenceGeneralAction")->trigger();
    EXPECT_EQ(pane, QStringLiteral("advanceTab 高级设置"));

    const QString dir = testsupport::binDir() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(testsupport::waitUntil([&] { return menu->isVisible(); }, 2s));
    menu->grab().save(dir + QStringLiteral("/tray-menu.png"));
    menu->hide();
    shell.serverMenu()->popup(QPoint(20, 20));
    ASSERT_TRUE(testsupport::waitUntil([&] { return shell.serverMenu()->isVisible(); }, 2s));
    shell.serverMenu()->grab().save(dir + QStringLiteral("/tray-servers.png"));
    shell.serverMenu()->hide();
}

}  // namespace
