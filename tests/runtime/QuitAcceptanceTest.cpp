// The built Quorrin on a real X server with a window manager and a tray host, signed in to
// the fake backend, its account panel on screen and the Debian core connected from the
// panel, the desktop's proxy settings in the file store under the real Gandry: every way a
// quit is asked for (a session's SIGTERM, SIGHUP, SIGINT, the tray's Quit, and with the
// Preferences window open too) stops the core and gives the desktop its settings back at
// the first request; so does the X server going away.
#include "support/CoreAgentSupport.h"
#include "support/FakeBackend.h"
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XSession.h"

#include "Quorrin/model/SettingsKey.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <tuple>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using testsupport::FakeBackend;

void store(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

// The user's own settings: a corporate proxy on the Wi-Fi, a PAC file on the wire.
QVariantMap usersSettings() {
    const auto service = [](const QString& name, const QVariantMap& proxies) {
        return QVariantMap{{QStringLiteral("Proxies"), proxies},
                           {QStringLiteral("UserDefinedName"), name},
                           {QStringLiteral("Interface"), QVariantMap{{QStringLiteral("Hardware"), name}}}};
    };
    return {{QStringLiteral("wifi"),
             service(QStringLiteral("Wi-Fi"), {{QStringLiteral("HTTPEnable"), qint64(1)},
                                               {QStringLiteral("HTTPProxy"), QStringLiteral("proxy.corp")},
                                               {QStringLiteral("HTTPPort"), qint64(3128)}})},
            {QStringLiteral("ethernet"),
             service(QStringLiteral("Ethernet"),
                     {{QStringLiteral("ProxyAutoConfigEnable"), qint64(1)},
                      {QStringLiteral("ProxyAutoConfigURLString"), QStringLiteral("http://wpad.corp/wpad.dat")}})}};
}

enum class Way { term, hangUp, interrupt, trayQuit, termWithPreferencesOpen, displayGone };
// When the quit is asked for: once the desktop points at our proxy, once the core takes
// connections (whichever comes later in a connect, the other has happened or is under way).
enum class Moment { proxySwitched, coreAccepting };

const char* wayName(Way way) {
    switch (way) {
        case Way::term:
            return "SIGTERM";
        case Way::hangUp:
            return "SIGHUP";
        case Way::interrupt:
            return "SIGINT";
        case Way::trayQuit:
            return "the tray's Quit";
        case Way::termWithPreferencesOpen:
            return "SIGTERM with the Preferences window open";
        case Way::displayGone:
            return "the X server going away";
    }
    return "";
}

class QuitAcceptanceTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        for (const char* tool : {"/usr/bin/openbox", "/usr/bin/trayer", "/usr/bin/xdotool", "/usr/bin/Xvfb"}) {
            if (!QFile::exists(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " is not installed";
        }
        startX();
    }

    void startX() {
        x_ = std::make_unique<testsupport::XSession>();
        ASSERT_TRUE(x_->start()) << x_->error().toStdString();
    }

    // What every started Quorrin gets: this display, and the agent's short restart throttle.
    // Free loopback ports for the core's SOCKS, HTTP and PAC servers, stored with the run
    // mode where the program reads them.
    std::tuple<quint16, quint16, quint16> storePortsAndMode(const QString& mode) {
        const quint16 socks = testsupport::leasedLoopbackPort();
        const quint16 http = testsupport::leasedLoopbackPort();
        const quint16 pac = testsupport::leasedLoopbackPort();
        store(SettingsKey::localSockPort, QString::number(socks));
        store(SettingsKey::localHttpPort, QString::number(http));
        store(SettingsKey::localPacPort, QString::number(pac));
        store(SettingsKey::runMode, mode);
        UserDefaults::standard().synchronize();
        return {socks, http, pac};
    }

    QProcessEnvironment programEnvironment() const {
        QProcessEnvironment env = x_->environment(testsupport::isolatedProgramEnvironment());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QUORRIN_AGENT_THROTTLE_MS"), QStringLiteral("300"));
        // libxkbcommon-x11 hands strndup atom names without a final NUL; strict string checks
        // of the sanitizer builds take that for an overflow inside the library.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
        return env;
    }

    // Starts `program` with `env`, its output into `logPath`; once it is signed in to
    // `backend` with its panel on screen and says its main screen is in place, clicks connect
    // and waits for the connect request.
    void startAndConnect(QProcess& app, const QString& program, const QProcessEnvironment& env, const QString& logPath,
                         const FakeBackend& backend) {
        const auto said = [&] { return QString::fromUtf8(testsupport::readFile(logPath)); };
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(logPath);
        app.start(program, {});
        ASSERT_TRUE(app.waitForStarted(10000));
        // Signed in (the last reply of the sign-in chain has come), the panel on screen, and
        // the program says its main screen is in place.
        QString panel;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                for (const QString& window : x_->visibleWindows(QStringLiteral("Quorrin"))) {
                    if (x_->geometry(window).size() == QSize(400, 640)) panel = window;
                }
                return !panel.isEmpty() && backend.count("//shoplist_bywin") > 0 &&
                       said().contains(QStringLiteral("show main screen"));
            },
            90s))
            << said().toStdString();
        // Connect: one click on the big round button in the middle of the main screen. A
        // second would land on the button while it turns and cancel the connect.
        ASSERT_TRUE(x_->click(panel, 200, 160));
        ASSERT_TRUE(testsupport::waitUntil([&] { return backend.count("//connect/start_server_bymac") > 0; }, 90s))
            << said().toStdString();
    }

    // Ends a program left running by a failed case, and the core of this home.
    static void stopEverything(QProcess& app) {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        testsupport::runProgram(testsupport::binDir() + QStringLiteral("/quorrin-agent"),
                                {QStringLiteral("remove"), QStringLiteral("com.zantor.mac.v2ray-core")},
                                QProcessEnvironment::systemEnvironment());
    }

    // One start, connect and quit in a home of its own; the failures name the way and the
    // moment.
    void quitOnce(Way way, Moment moment) {
        SCOPED_TRACE(std::string(wayName(way)) +
                     (moment == Moment::proxySwitched ? ", proxy switched" : ", core accepting"));
        testsupport::ScopedHome home;
        const QString storePath = home.path() + QStringLiteral("/services.plist");
        ASSERT_TRUE(testsupport::writePlistFile(storePath, usersSettings()));
        FakeBackend backend;
        ASSERT_TRUE(backend.running());
        backend.useAsBackend();
        quint16 socks = 0, http = 0, pac = 0;
        std::tie(socks, http, pac) = storePortsAndMode(QStringLiteral("global"));

        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("QUORRIN_PROXY_STORE"), QStringLiteral("file:") + storePath);
        const QString logPath = home.path() + QStringLiteral("/quorrin.log");
        QProcess app;
        const auto said = [&] { return QString::fromUtf8(testsupport::readFile(logPath)); };
        // A run that fails half-way leaves nothing running.
        const std::shared_ptr<void> cleanUp(nullptr, [&](void*) { stopEverything(app); });
        startAndConnect(app, testsupport::binDir() + QStringLiteral("/Quorrin"), env, logPath, backend);
        if (HasFatalFailure()) return;

        const auto proxySwitched = [&] {
            const QVariantMap wifi = testsupport::readPlistFile(storePath)
                                         .value_or(QVariantMap())
                                         .value(QStringLiteral("wifi"))
                                         .toMap()
                                         .value(QStringLiteral("Proxies"))
                                         .toMap();
            return wifi.value(QStringLiteral("HTTPProxy")) == QStringLiteral("127.0.0.1") &&
                   wifi.value(QStringLiteral("HTTPPort")).toLongLong() == http;
        };
        const auto coreAccepting = [&] { return testsupport::portAccepts(socks) && testsupport::portAccepts(http); };
        if (moment == Moment::proxySwitched) {
            ASSERT_TRUE(testsupport::waitUntil(proxySwitched, 90s)) << said().toStdString();
        } else {
            // A connect starts the core twice; the ports of the first may still answer.
            ASSERT_TRUE(
                testsupport::waitUntil([&] { return coreAccepting() && !testsupport::coreProcesses().isEmpty(); }, 90s))
                << said().toStdString();
        }

        switch (way) {
            case Way::term:
                ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
                break;
            case Way::hangUp:
                ::kill(static_cast<pid_t>(app.processId()), SIGHUP);
                break;
            case Way::interrupt:
                ::kill(static_cast<pid_t>(app.processId()), SIGINT);
                break;
            case Way::trayQuit:
                ASSERT_TRUE(chooseFromTrayMenu(1)) << said().toStdString();
                break;
            case Way::termWithPreferencesOpen: {
                const qsizetype before = x_->visibleWindows(QStringLiteral("Quorrin")).size();
                // "Preferences..." is the sixth item from the bottom.
                ASSERT_TRUE(chooseFromTrayMenu(6));
                ASSERT_TRUE(testsupport::waitUntil(
                    [&] { return x_->visibleWindows(QStringLiteral("Quorrin")).size() > before; }, 60s))
                    << said().toStdString();
                ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
                break;
            }
            case Way::displayGone:
                x_->killServer();
                break;
        }

        ASSERT_TRUE(app.waitForFinished(60000)) << said().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << said().toStdString();
        // Qt ends the program with status 1 when its display is gone.
        EXPECT_EQ(app.exitCode(), way == Way::displayGone ? 1 : 0) << said().toStdString();
        EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
        EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
        EXPECT_FALSE(coreAccepting());
        EXPECT_EQ(testsupport::readPlistFile(storePath), std::optional<QVariantMap>(usersSettings()));
        const QString text = said();
        const qsizetype stopped = text.lastIndexOf(QStringLiteral("Stop v2ray-core succeeded."));
        EXPECT_GE(stopped, 0) << text.toStdString();
        EXPECT_GT(text.lastIndexOf(QStringLiteral("setSystemProxy restore succeeded.")), stopped) << text.toStdString();
    }

    // Opens the tray icon's menu and chooses the item `fromBottom` places above its end
    // (1: "Quit").
    bool chooseFromTrayMenu(int fromBottom) {
        // The tray host shows the icon once it has embedded it, which on a busy machine may
        // come after a whole connect.
        QString icon;
        testsupport::waitUntil(
            [&] {
                for (const QString& window : x_->visibleWindows(QStringLiteral("Quorrin"))) {
                    const QSize size = x_->geometry(window).size();
                    if (size.width() <= 64 && size.height() <= 64) icon = window;
                }
                return !icon.isEmpty();
            },
            60s);
        const QStringList before = x_->visibleWindows(QStringLiteral("Quorrin"));
        if (icon.isEmpty() || !x_->click(icon, 4, 4, 3)) {
            ADD_FAILURE() << "no tray icon to click: " << before.join(u' ').toStdString();
            return false;
        }
        // The menu is a window of its own once it is up (an ASan program on a busy machine
        // may take many seconds).
        QString menu;
        if (!testsupport::waitUntil(
                [&] {
                    for (const QString& window : x_->visibleWindows(QStringLiteral("Quorrin")))
                        if (!before.contains(window)) menu = window;
                    return !menu.isEmpty();
                },
                60s)) {
            ADD_FAILURE() << "no menu shown after a click on the tray icon";
            return false;
        }
        // The keys go to the menu's window itself: typed, they would reach whatever has the
        // focus until the menu has grabbed the keyboard, a moment after it is mapped. What
        // xdotool says is not heard: after "Quit" the window may be gone before the last key
        // is released. The caller sees what the choice did.
        QStringList keys;
        for (int i = 0; i < fromBottom; ++i) keys << QStringLiteral("Up");
        keys << QStringLiteral("Return");
        x_->keys(keys, menu);
        return true;
    }

    std::unique_ptr<testsupport::XSession> x_;
};

struct QuitCase {
    Way way;
    Moment moment;
    int run;
};

std::string caseName(const testing::TestParamInfo<QuitCase>& info) {
    static const char* const ways[] = {"Term",       "HangUp", "Interrupt", "TrayQuit", "TermWithPreferencesOpen",
                                       "DisplayGone"};
    return std::string(ways[static_cast<int>(info.param.way)]) +
           (info.param.moment == Moment::proxySwitched ? "_ProxySwitched" : "_CoreAccepting") + "_Run" +
           std::to_string(info.param.run);
}

class QuitWay : public QuitAcceptanceTest, public testing::WithParamInterface<QuitCase> {};

// Each way at each moment, in a program and X server of its own.
TEST_P(QuitWay, StopsTheCoreAndGivesTheDesktopItsSettingsBackAtOnce) { quitOnce(GetParam().way, GetParam().moment); }

// Each way at each moment twice: the first quit request used to be lost now and then,
// depending on what the event loop was doing.
std::vector<QuitCase> requestedQuits() {
    std::vector<QuitCase> cases;
    for (int run = 1; run <= 2; ++run) {
        for (const Way way : {Way::term, Way::hangUp, Way::interrupt, Way::trayQuit, Way::termWithPreferencesOpen}) {
            for (const Moment moment : {Moment::proxySwitched, Moment::coreAccepting})
                cases.push_back({way, moment, run});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(EveryQuitRequest, QuitWay, testing::ValuesIn(requestedQuits()), caseName);

// The X server going away runs the quit steps too.
INSTANTIATE_TEST_SUITE_P(TheXServerGoingAway, QuitWay,
                         testing::Values(QuitCase{Way::displayGone, Moment::proxySwitched, 1},
                                         QuitCase{Way::displayGone, Moment::coreAccepting, 1}),
                         caseName);

// The package removed while the program runs: Quorrin installed (cmake --install) into a
// folder of the test's, started from there with the desktop's proxy settings in GSettings
// (GLib's keyfile backend in the test's own folders), connected; then every file the package
// installed is deleted, the running binary too, as a package removal does. A SIGTERM must
// still stop the core and its supervisor and give the user's settings back exactly.
class PackageRemovedWhileRunning : public QuitAcceptanceTest, public testing::WithParamInterface<const char*> {
protected:
    QString gsettings(const QStringList& arguments) {
        const testsupport::ProgramRun r =
            testsupport::runProgram(QStringLiteral("/usr/bin/gsettings"), arguments, gsettingsEnv_);
        EXPECT_TRUE(r.finished && r.exitStatus == 0)
            << arguments.join(u' ').toStdString() << ": " << r.err.toStdString();
        return r.out.trimmed();
    }
    QString get(const QString& schema, const QString& key) { return gsettings({QStringLiteral("get"), schema, key}); }
    // Every key of the proxy schemas.
    QString snapshot() {
        return gsettings({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    }

    QProcessEnvironment gsettingsEnv_;
};

TEST_P(PackageRemovedWhileRunning, TheQuitStillStopsTheCoreAndGivesTheSettingsBack) {
    const QString mode = QString::fromLatin1(GetParam());
    const QString root = QStringLiteral("org.gnome.system.proxy");
    const QString httpSchema = QStringLiteral("org.gnome.system.proxy.http");
    gsettingsEnv_ = testsupport::isolatedProgramEnvironment();
    gsettingsEnv_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));

    // Installed as a packager installs it, into a prefix of the test's own.
    const QString stage = home().path() + QStringLiteral("/stage");
    const QString prefix = stage + QStringLiteral("/usr");
    const testsupport::ProgramRun install =
        testsupport::runProgram(QStringLiteral(QUORRIN_CMAKE_COMMAND),
                                {QStringLiteral("--install"), testsupport::binDir() + QStringLiteral("/.."),
                                 QStringLiteral("--prefix"), prefix},
                                QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(install.finished && install.exitStatus == 0) << install.out.toStdString() << install.err.toStdString();
    for (const char* program : {"/bin/Quorrin", "/libexec/quorrin/Gandry", "/libexec/quorrin/quorrin-agent"})
        ASSERT_TRUE(QFileInfo(prefix + QLatin1String(program)).isExecutable()) << program;

    // The user's own proxy.
    for (const QStringList& setting : QList<QStringList>{
             {root, QStringLiteral("mode"), QStringLiteral("'manual'")},
             {root, QStringLiteral("ignore-hosts"), QStringLiteral("['localhost', 'corp.example']")},
             {root, QStringLiteral("autoconfig-url"), QStringLiteral("'http://wpad.corp.example/wpad.dat'")},
             {httpSchema, QStringLiteral("host"), QStringLiteral("'10.0.0.1'")},
             {httpSchema, QStringLiteral("port"), QStringLiteral("3128")},
             {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host"), QStringLiteral("'10.0.0.1'")},
             {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port"), QStringLiteral("3128")},
             {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host"), QStringLiteral("'10.0.0.1'")},
             {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port"), QStringLiteral("1080")}})
        gsettings(QStringList{QStringLiteral("set")} + setting);
    const QString users = snapshot();
    ASSERT_TRUE(users.contains(QStringLiteral("corp.example"))) << users.toStdString();

    FakeBackend backend;
    ASSERT_TRUE(backend.running());
    backend.useAsBackend();
    quint16 socks = 0, http = 0, pac = 0;
    std::tie(socks, http, pac) = storePortsAndMode(mode);

    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("QUORRIN_PROXY_STORE"), QStringLiteral("gsettings"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    const QString logPath = home().path() + QStringLiteral("/quorrin.log");
    QProcess app;
    const auto said = [&] { return QString::fromUtf8(testsupport::readFile(logPath)); };
    const std::shared_ptr<void> cleanUp(nullptr, [&](void*) { stopEverything(app); });
    startAndConnect(app, prefix + QStringLiteral("/bin/Quorrin"), env, logPath, backend);
    if (HasFatalFailure()) return;

    // Connected: the desktop points at our proxy and the core takes connections.
    const auto applied = [&] {
        if (mode == QLatin1String("pac")) {
            return get(root, QStringLiteral("mode")) == QLatin1String("'auto'") &&
                   get(root, QStringLiteral("autoconfig-url"))
                       .startsWith(QStringLiteral("'http://127.0.0.1:%1/").arg(pac)) &&
                   testsupport::portAccepts(pac);
        }
        return get(root, QStringLiteral("mode")) == QLatin1String("'manual'") &&
               get(httpSchema, QStringLiteral("host")) == QLatin1String("'127.0.0.1'") &&
               get(httpSchema, QStringLiteral("port")) == QString::number(http);
    };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return applied() && testsupport::portAccepts(socks) && testsupport::portAccepts(http) &&
                   !testsupport::coreProcesses().isEmpty();
        },
        90s))
        << said().toStdString() << snapshot().toStdString();
    ASSERT_FALSE(testsupport::supervisorProcesses().isEmpty());

    // The package goes: its programs, resources and the running binary itself. The links of
    // the user's resources folder point at nothing now.
    ASSERT_TRUE(QDir(stage).removeRecursively());
    ASSERT_FALSE(QFileInfo::exists(Paths::bundleResourcesPath() + QStringLiteral("/Gandry")));
    ASSERT_FALSE(QFileInfo::exists(Paths::bundleResourcesPath() + QStringLiteral("/quorrin-agent")));

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000)) << said().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << said().toStdString();
    EXPECT_EQ(app.exitCode(), 0) << said().toStdString();
    EXPECT_TRUE(testsupport::coreProcesses().isEmpty());
    EXPECT_TRUE(testsupport::supervisorProcesses().isEmpty());
    EXPECT_FALSE(testsupport::portAccepts(socks));
    EXPECT_FALSE(testsupport::portAccepts(http));
    EXPECT_EQ(snapshot(), users);
    const QString text = said();
    const qsizetype stopped = text.lastIndexOf(QStringLiteral("Stop v2ray-core succeeded."));
    EXPECT_GE(stopped, 0) << text.toStdString();
    EXPECT_GT(text.lastIndexOf(QStringLiteral("setSystemProxy restore succeeded.")), stopped) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, PackageRemovedWhileRunning, testing::Values("pac", "global"));

}  // namespace
