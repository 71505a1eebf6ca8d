#include "gui/OutsideRemarks.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/AppDelegate.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "Quorrin/shell/TrayShell.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QSignalSpy>
#include <QTableView>

#include <optional>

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
    // The connect runs its steps off the main thread; it has ended once the menu is built again.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return services_->recorded().contains(QStringLiteral("proxy pac [] []")) && !controller.connecting(); },
        5s));
    ASSERT_EQ(shell.serverMenu()->actions().size(), 2);
    EXPECT_TRUE(shell.serverMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(shell.serverMenu()->actions()[0]->isChecked());

    // The mode items are ticked by the controller's decision.
    item(menu, "globalMode")->trigger();
    EXPECT_TRUE(item(menu, "globalMode")->isChecked());
    EXPECT_FALSE(item(menu, "pacMode")->isChecked());
    EXPECT_FALSE(item(menu, "manualMode")->isChecked());
    ASSERT_TRUE(testsupport::waitUntilSettled(controller));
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

// A profile whose text no longer builds with the present settings drops out of the menu when
// the configuration is regenerated, and the open editor's table is shown again.
TEST_F(TrayMenuTest, RegeneratingRefreshesTheMenuAndTheTableWhenAProfileDropsOut) {
    MenuController controller;
    TrayShell shell(controller);
    V2rayServer::removeAllProfiles();
    controller.importShareLinks(testsupport::vmessLink(QStringLiteral("东京"), 10001) + u'\n' +
                                testsupport::vmessLink(QStringLiteral("大阪"), 10002));
    // Marked valid by an older version; its text holds no outbound.
    V2rayServer::addProfile(QStringLiteral("old"), QStringLiteral("{}"), true, QString(), QString());
    controller.rebuildServerMenu();
    const auto remarks = [&] {
        QStringList out;
        for (const QAction* a : shell.serverMenu()->actions()) out << a->text().section(QChar(0x3000), 1);
        return out;
    };
    ASSERT_EQ(remarks(), (QStringList{"东京", "大阪", "old"}));
    ConfigWindowController window;
    window.show();
    auto* table = window.findChild<QTableView*>(QStringLiteral("serversTableView"));
    ASSERT_NE(table, nullptr);
    QSignalSpy reloads(table->model(), &QAbstractItemModel::modelReset);

    regenerateAllConfig();

    EXPECT_FALSE(V2rayServer::profileAt(2)->isValid);
    EXPECT_EQ(remarks(), (QStringList{"东京", "大阪"}));
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_TRUE(services_->calls.isEmpty());  // nothing ran: no core was started
}

// A paste long enough to be read in slices: the tray lists every listed valid profile in
// order, with the tick where the store puts it, whatever the list held before. With two
// profiles or more listed the menu follows the paste without being built again (at 100,000
// entries that would hold the main thread), unless the list changed behind its back.
TEST_F(TrayMenuTest, AfterALongPasteTheTrayListsEveryProfileInOrderWithTheRightTick) {
    const QString pad = QStringLiteral("-1ms         ") + QChar(0x3000);
    QStringList pasted;
    for (int i = 0; i < 250; ++i)
        pasted << testsupport::vmessLink(QStringLiteral("node %1").arg(i), static_cast<quint16>(20000 + i));
    struct Case {
        const char* name;
        std::vector<bool> before;  // the profiles listed before the paste: valid or not
        int current;               // the index of the stored current name among them, -1 for none
        bool removeDuringPaste;    // the first profile removed while the paste is read
        std::vector<int> ticked;   // the ticked items afterwards
        bool followed;             // no whole rebuild of the entries during and after the paste
    };
    const Case cases[] = {
        {"an empty store", {}, -1, false, {}, false},
        {"one profile, ticked as the only one: the tick goes", {true}, -1, false, {}, false},
        {"only invalid profiles: the placeholder makes way", {false, false}, -1, false, {}, false},
        {"the current one stays ticked, an invalid one is left out", {true, false, true}, 2, false, {1}, true},
        {"a profile removed while the paste is read", {true, true, true}, 2, true, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().remove(keyText(SettingsKey::v2rayCurrentServerName));
        V2rayServer::removeAllProfiles();
        QStringList remarks;
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            const QString remark = QStringLiteral("before %1").arg(i);
            V2rayServer::addProfile(remark, QStringLiteral("{}"), c.before[i], QString(), QString());
            if (c.before[i]) remarks << remark;
        }
        if (c.current >= 0)
            UserDefaults::standard().setString(keyText(SettingsKey::v2rayCurrentServerName),
                                               V2rayServer::profiles()[static_cast<std::size_t>(c.current)]->name);
        MenuController controller;
        TrayShell shell(controller);
        controller.rebuildServerMenu();
        QSignalSpy rebuilds(&controller, &MenuController::serverMenuChanged);

        controller.importShareLinks(pasted.join(QStringLiteral("\r\n")));
        ASSERT_TRUE(controller.importingShareLinks());
        if (c.removeDuringPaste) {
            V2rayServer::removeProfileAt(0);
            remarks.removeFirst();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !controller.importingShareLinks(); }, 2min));

        for (int i = 0; i < pasted.size(); ++i) remarks << QStringLiteral("node %1").arg(i);
        QStringList titles, names, expectedTitles, expectedNames;
        std::vector<int> ticked;
        const QList<QAction*> items = shell.serverMenu()->actions();
        for (qsizetype i = 0; i < items.size(); ++i) {
            titles << items[i]->text();
            names << items[i]->data().toString();
            EXPECT_TRUE(items[i]->isEnabled());
            if (items[i]->isChecked()) ticked.push_back(static_cast<int>(i));
        }
        for (const QString& remark : remarks) expectedTitles << pad + remark;
        for (const auto& profile : V2rayServer::profiles())
            if (profile->isValid) expectedNames << profile->name;
        EXPECT_EQ(titles, expectedTitles);
        EXPECT_EQ(names, expectedNames);
        EXPECT_EQ(ticked, c.ticked);
        if (c.followed) {
            EXPECT_EQ(rebuilds.count(), 0);
        }
    }
}

// A long server list reaches the tray's submenu a part per turn of the event loop, so that
// the program answers meanwhile; opening the menu before the last part shows every server,
// in order, ticked where the store says.
TEST_F(TrayMenuTest, ALongServerListIsWholeOnceTheMenuOpens) {
    V2rayServer::removeAllProfiles();
    constexpr int kProfiles = 1200;
    for (int i = 0; i < kProfiles; ++i)
        V2rayServer::addProfile(QStringLiteral("node %1").arg(i), QStringLiteral("{}"), true, QString(), QString());
    const QString current = V2rayServer::profiles()[700]->name;
    UserDefaults::standard().setString(keyText(SettingsKey::v2rayCurrentServerName), current);
    MenuController controller;
    TrayShell shell(controller);
    QMenu* submenu = nullptr;
    for (QAction* item : shell.menu()->actions())
        if (item->objectName() == QStringLiteral("serverItems")) submenu = item->menu();
    ASSERT_NE(submenu, nullptr);

    controller.rebuildServerMenu();
    // No turn of the loop yet: only the first part is there.
    EXPECT_LT(submenu->actions().size(), kProfiles);
    shell.menu()->popup(QPoint(20, 20));
    ASSERT_TRUE(testsupport::waitUntil([&] { return shell.menu()->isVisible(); }, 2s));
    const QList<QAction*> items = submenu->actions();
    shell.menu()->hide();
    ASSERT_EQ(items.size(), kProfiles);
    for (int i = 0; i < kProfiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(items[i]->text().endsWith(QChar(0x3000) + QStringLiteral("node %1").arg(i)));
        EXPECT_EQ(items[i]->data().toString(), V2rayServer::profiles()[static_cast<std::size_t>(i)]->name);
        EXPECT_EQ(items[i]->isChecked(), items[i]->data().toString() == current);
        if (HasFailure()) break;
    }
}

// The stored mode is ticked as soon as the menu is there, before any connect, and nothing
// runs for it: no core start, no proxy change beyond start-up's own "off".
TEST_F(TrayMenuTest, TheStoredRunModeIsTickedFromStartUp) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        const char* ticked;  // "" for none
    };
    const Case cases[] = {
        {"a first start stores and ticks pac", std::nullopt, "pacMode"},
        {"global", QStringLiteral("global"), "globalMode"},
        {"manual", QStringLiteral("manual"), "manualMode"},
        {"off is no menu mode", QStringLiteral("off"), ""},
        {"a text naming no mode starts as manual", QStringLiteral("fast"), "manualMode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().remove(keyText(SettingsKey::runMode));
        if (c.stored) UserDefaults::standard().setString(keyText(SettingsKey::runMode), *c.stored);
        services_->calls.clear();
        MenuController controller;
        TrayShell shell(controller);
        AppDelegate(controller).applicationDidFinishLaunching();
        for (const char* mode : {"pacMode", "globalMode", "manualMode"}) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(item(shell.menu(), mode)->isChecked(), QLatin1String(mode) == QLatin1String(c.ticked));
        }
        EXPECT_FALSE(services_->calls.contains(QStringLiteral("startCore")));
        EXPECT_EQ(services_->calls.filter(QStringLiteral("proxy ")), QStringList{QStringLiteral("proxy off [] []")});
        if (std::string(c.name) == "a first start stores and ticks pac") {
            shell.menu()->popup(QPoint(20, 20));
            ASSERT_TRUE(testsupport::waitUntil([&] { return shell.menu()->isVisible(); }, 2s));
            const QString dir = testsupport::binDir() + QStringLiteral("/../screenshots");
            QDir().mkpath(dir);
            shell.menu()->grab().save(dir + QStringLiteral("/tray-menu-after-start-up.png"));
            shell.menu()->hide();
        }
    }
}

// Items with nothing to open, or nothing to open it with, say so in a toast.
TEST_F(TrayMenuTest, ItemsThatCannotOpenAnythingSaySo) {
    QStringList toasts;
    const ToastPresenter previousToast =
        setToastPresenter([&](const QString& message, std::optional<double>) { toasts << message; });
    bool openerAnswers = false;
    QList<QUrl> opened;
    const UrlOpener::Opener previousOpener = UrlOpener::setOpenerForTesting([&](const QUrl& url) {
        opened << url;
        return openerAnswers;
    });
    MenuController controller;
    TrayShell shell(controller);
    const auto clicked = [&](const char* name) {
        toasts.clear();
        item(shell.menu(), name)->trigger();
        return toasts;
    };

    // No config.json before a first start: nothing is handed to the desktop.
    EXPECT_EQ(clicked("viewConfigAction"),
              QStringList{QStringLiteral("No config.json yet: it is written when a server is started")});
    EXPECT_TRUE(opened.isEmpty());
    testsupport::writeFile(V2rayLaunch::coreConfigPath(), "{}");
    EXPECT_EQ(clicked("viewConfigAction"),
              QStringList{QStringLiteral("No application here opens config.json: ") + V2rayLaunch::coreConfigPath()});
    EXPECT_EQ(clicked("goHelpAction"),
              QStringList{QStringLiteral("No web browser here opens the help page: ") + MenuController::kHelpPageUrl});
    EXPECT_EQ(clicked("checkForUpdateAction"), QStringList{QStringLiteral("This build does not check for updates")});
    EXPECT_EQ(opened.size(), 2);

    // With a handler, and an update check, nothing is said.
    openerAnswers = true;
    int checks = 0;
    SharedWindows::setUpdateChecker([&] { ++checks; });
    EXPECT_EQ(clicked("viewConfigAction"), QStringList());
    EXPECT_EQ(clicked("goHelpAction"), QStringList());
    EXPECT_EQ(clicked("checkForUpdateAction"), QStringList());
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(opened.size(), 4);

    UrlOpener::setOpenerForTesting(previousOpener);
    setToastPresenter(previousToast);
}

}  // namespace
