// The main screen's Connect and Stop on the real runtime: the fake backend names a real
// vmess server on 127.0.0.1, quorrin-agent starts the Debian core, and a recording Gandry
// stands in for the desktop's proxy settings.
#include "support/CoreAgentSupport.h"
#include "support/PanelRuntimeFixture.h"
#include "support/PeerProcess.h"
#include "support/ProfileStoreSupport.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TrayAppSupport.h"

#include "Quorrin/backend/ConInfo.h"
#include "Quorrin/backend/ServerInfo.h"
#include "Quorrin/backend/UserInfo.h"
#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/panel/MainViewController.h"
#include "Quorrin/panel/PannelWindowController.h"
#include "Quorrin/panel/ServerPinger.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/runtime/AppDelegate.h"
#include "Quorrin/runtime/MenuController.h"
#include "Quorrin/runtime/ResourcesFolder.h"
#include "Quorrin/runtime/RuntimeServices.h"
#include "Quorrin/runtime/SharedWindows.h"
#include "Quorrin/runtime/V2rayLaunch.h"
#include "Quorrin/shell/TrayShell.h"
#include "Quorrin/shell/WindowWiring.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

const QString kUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

class MainScreenAcceptanceTest : public testsupport::PanelRuntimeFixture {
protected:
    void SetUp() override {
        PanelRuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        // Gandry replaced by a script that records its mode and ports.
        const QString gandry = Paths::bundleResourcesPath() + QStringLiteral("/Gandry");
        QFile::remove(gandry);
        testsupport::writeScript(gandry, QStringLiteral("echo \"$2 [$6] [$8]\" >> '%1'\n").arg(gandryLog()));
    }
    void TearDown() override {
        PanelRuntimeFixture::TearDown();
        server_.stop();
    }

    QString gandryLog() const { return home().path() + QStringLiteral("/gandry.txt"); }
    QStringList gandryCalls() const {
        QStringList lines = QString::fromUtf8(testsupport::readFile(gandryLog())).split(u'\n');
        lines.removeAll(QString());
        return lines;
    }

    // A vmess server core on 127.0.0.1 for kUserId; its port, or 0.
    quint16 startVmessServer() { return testsupport::startVmessServer(server_, home().path(), kUserId); }

    // A signed-in user with one server of the service, "本机", selected.
    static void signIn() {
        signInWithOneServer(kUserId);
        UserInfo::save();
        ServerInfo::save();
        ConInfo::save();
    }

    testsupport::PeerProcess server_;
};

TEST_F(MainScreenAcceptanceTest, ConnectCarriesTrafficThroughTheNamedServerAndStopClosesThePorts) {
    testsupport::LocalOrigin origin("through the service's server");
    const quint16 serverPort = startVmessServer();
    ASSERT_NE(serverPort, 0) << server_.output().toStdString();
    answerConnect(serverPort);

    signIn();

    MenuController menu;
    PannelWindowController& window = panel();
    window.show();
    window.showMain();
    MainViewController* main = window.mainView();
    ASSERT_NE(main, nullptr);

    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != MainViewController::RunState::connect; }, 90000));
    ASSERT_EQ(main->mState, MainViewController::RunState::connected) << messages_.join(u' ').toStdString();
    EXPECT_TRUE(menu.v2rayCodeRunning);
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);

    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::portAccepts(socks_) && testsupport::portAccepts(http_); }, 90s));
    EXPECT_EQ(testsupport::fetchThroughSocks(socks_, origin.url()), origin.body());
    EXPECT_EQ(origin.hits(), 1);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return server_.output().contains(QStringLiteral("accepted tcp:127.0.0.1:%1").arg(origin.port())); }, 5s))
        << server_.output().toStdString();

    // The desktop's settings were saved before the run mode (manual when none is stored) was
    // applied.
    const QStringList proxyCalls = gandryCalls();
    ASSERT_FALSE(proxyCalls.isEmpty());
    EXPECT_EQ(proxyCalls.first(), QStringLiteral("backup [] []"));
    EXPECT_GT(proxyCalls.lastIndexOf(QStringLiteral("manual [] []")), 0) << proxyCalls.join(u',').toStdString();

    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("stopBtn")), Qt::LeftButton);
    EXPECT_EQ(main->mState, MainViewController::RunState::normal);
    EXPECT_FALSE(menu.v2rayCodeRunning);
    // The stop runs on the runtime's queue.
    ASSERT_TRUE(testsupport::waitUntilSettled(menu));
    EXPECT_EQ(gandryCalls().last(), QStringLiteral("restore [] []"));
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return !testsupport::portAccepts(socks_) && !testsupport::portAccepts(http_); }, 5s));
}

QStringList listedNames() {
    QStringList names;
    for (const auto& p : V2rayServer::profiles()) names << p->name;
    return names;
}

QStringList listedRemarks() {
    QStringList remarks;
    for (const auto& p : V2rayServer::profiles()) remarks << p->remark;
    return remarks;
}

std::optional<QString> currentName() {
    return UserDefaults::standard().string(keyText(SettingsKey::v2rayCurrentServerName));
}

// The tray's server entries as remark and tick ("*" in front of the ticked one).
QStringList serverEntries(TrayShell& shell) {
    QStringList entries;
    for (const QAction* a : shell.serverMenu()->actions())
        entries << (a->isChecked() ? QStringLiteral("*") : QString()) + a->text().section(QChar(0x3000), 1);
    return entries;
}

ConfigWindowController* shownEditor() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* editor = qobject_cast<ConfigWindowController*>(w); editor && editor->isVisible()) return editor;
    return nullptr;
}

// The whole road of a user with servers of their own, on the application's own wiring of the
// tray menu and the windows: two links imported from the clipboard and one server made with
// the editor's form, then Connect, Stop and Connect again on the panel. The three stay listed,
// in their order, in the menu and the editor beside exactly one profile of the service, the
// current one; the application started again on the same folders shows the same.
TEST_F(MainScreenAcceptanceTest, TheUsersOwnServersSurviveConnectStopConnectAndARestart) {
    const quint16 serverPort = startVmessServer();
    ASSERT_NE(serverPort, 0) << server_.output().toStdString();
    answerConnect(serverPort);
    signIn();
    PannelWindowController& window = panel();
    const QStringList withService = {"东京", "大阪", "手工", "本机"};
    const QStringList menuWithService = {"东京", "大阪", "手工", "*本机"};

    QStringList names;
    {
        MenuController menu;
        installApplicationWindows(menu);
        // What the wiring made and installed goes with this block, also when a check fails.
        const auto unwire = qScopeGuard([] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<ConfigWindowController*>(w)) delete w;
            setEditorRuntime({});
            ServerPinger::install(nullptr);
        });
        TrayShell shell(menu);
        const auto trigger = [&](const char* name) {
            QAction* action = shell.menu()->findChild<QAction*>(QString::fromLatin1(name));
            ASSERT_NE(action, nullptr) << name;
            action->trigger();
        };

        QGuiApplication::clipboard()->setText(testsupport::vmessLink(QStringLiteral("东京"), 20001) + u'\n' +
                                              testsupport::vmessLink(QStringLiteral("大阪"), 20002) + u'\n');
        trigger("importFromPasteboardAction");
        ASSERT_EQ(listedRemarks(), (QStringList{"东京", "大阪"}));

        trigger("openConfigAction");
        ConfigWindowController* editor = shownEditor();
        ASSERT_NE(editor, nullptr);
        editor->findChild<QToolButton*>(QStringLiteral("addServerSegment"))->click();
        ASSERT_EQ(editor->selectedRow(), 2);
        editor->findChild<QLineEdit*>(QStringLiteral("vmessAddr"))->setText(QStringLiteral("127.0.0.1"));
        editor->findChild<QLineEdit*>(QStringLiteral("vmessPort"))->setText(QStringLiteral("20003"));
        editor->findChild<QLineEdit*>(QStringLiteral("vmessUserId"))->setText(kUserId);
        editor->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
        QAbstractItemModel* table = editor->findChild<QTableView*>(QStringLiteral("serversTableView"))->model();
        table->setData(table->index(2, 0), QStringLiteral("手工"), Qt::EditRole);
        ASSERT_EQ(listedRemarks(), (QStringList{"东京", "大阪", "手工"}));
        ASSERT_TRUE(V2rayServer::profileAt(2)->isValid);
        const QStringList users = listedNames();
        const auto tableRemarks = [table] {
            QStringList rows;
            for (int row = 0; row < table->rowCount(); ++row) rows << table->index(row, 0).data().toString();
            return rows;
        };

        window.show();
        window.showMain();
        MainViewController* main = window.mainView();
        ASSERT_NE(main, nullptr);
        QString service;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("normalBtn")), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return main->mState != MainViewController::RunState::connect; }, 90000));
            ASSERT_EQ(main->mState, MainViewController::RunState::connected) << messages_.join(u' ').toStdString();
            ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::portAccepts(socks_); }, 90s));

            const QStringList listed = listedNames();
            ASSERT_EQ(listed.size(), 4);
            EXPECT_EQ(listed.mid(0, 3), users);
            // Each connect stores a fresh profile in the place of the previous one.
            EXPECT_NE(listed[3], service);
            if (!service.isEmpty()) {
                EXPECT_FALSE(UserDefaults::standard().contains(service));
            }
            service = listed[3];
            EXPECT_EQ(currentName(), service);
            EXPECT_EQ(listedRemarks(), withService);
            EXPECT_EQ(serverEntries(shell), menuWithService);
            EXPECT_EQ(tableRemarks(), withService);

            QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("stopBtn")), Qt::LeftButton);
            EXPECT_EQ(main->mState, MainViewController::RunState::normal);
            ASSERT_TRUE(testsupport::waitUntilSettled(menu));
            EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        }
        EXPECT_EQ(listedNames().mid(0, 3), users);
        names = listedNames();
        window.hide();
    }

    // Started again: the stored file read afresh, the start-up steps run.
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    UserDefaults::resetStandardForTesting();
    MenuController menu;
    TrayShell shell(menu);
    AppDelegate delegate(menu);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(listedNames(), names);
    EXPECT_EQ(listedRemarks(), withService);
    EXPECT_EQ(currentName(), names.value(3));
    EXPECT_EQ(serverEntries(shell), menuWithService);

    // And the built program, started on the same folders and quit, keeps them as they are.
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    const QString log = home().path() + QStringLiteral("/app.log");
    QProcess app;
    ASSERT_TRUE(testsupport::startQuorrin(app, home().path(), log));
    const auto said = [&] { return QString::fromUtf8(testsupport::readFile(log)); };
    // Its start-up ends by stopping any core.
    ASSERT_TRUE(testsupport::waitUntil([&] { return said().contains(QStringLiteral("Stop v2ray-core")); }, 30s))
        << said().toStdString();
    // Quit; a later signal in case a shown panel took the first one for a close.
    for (int attempt = 0; attempt < 3 && app.state() != QProcess::NotRunning; ++attempt) {
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        app.waitForFinished(10000);
    }
    ASSERT_EQ(app.state(), QProcess::NotRunning) << said().toStdString();
    // Quit whole, with nothing leaked on the way (a leak report fails the exit code).
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << said().toStdString();
    EXPECT_EQ(app.exitCode(), 0) << said().toStdString();
    const std::optional<QStringList> stored = testsupport::runProfileStoreProbe({QStringLiteral("list")});
    ASSERT_TRUE(stored);
    QStringList storedNames;
    for (const QString& line : testsupport::probeLines(*stored, QStringLiteral("profile")))
        storedNames << line.section(u'\t', 0, 0);
    EXPECT_EQ(storedNames, names);
    EXPECT_EQ(testsupport::probeLines(*stored, QStringLiteral("current")), QStringList{names.value(3)});
}

}  // namespace
