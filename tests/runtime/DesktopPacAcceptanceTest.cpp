// PAC mode as GNOME applications see it: GIO's own proxy resolver reads the desktop's proxy
// settings (written by Gandry) and asks the session's long-lived PAC runner, which fetches
// our served script and keeps it for as long as it runs. A regenerated script must reach it
// without restarting anything.
#include "support/CoreAgentSupport.h"
#include "support/GandryProcess.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/SystemProxy.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QProcess>

#include <memory>

namespace {

using testsupport::ScopedEnv;

class DesktopPacAcceptanceTest : public testsupport::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // A session bus of the test's own, on which the PAC runner is started on demand.
        bus_.setProcessEnvironment(testsupport::isolatedProgramEnvironment());
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_.waitForStarted(10000));
        ASSERT_TRUE(testsupport::waitUntil([this] { return bus_.canReadLine(); }, std::chrono::seconds(10)));
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());

        // Gandry, run by the application, writes the desktop's settings to the same place the
        // applications read them from.
        settingsEnv_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address));
        settingsEnv_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "keyfile"));
        settingsEnv_.push_back(std::make_unique<ScopedEnv>("QUORRIN_PROXY_STORE", "gsettings"));
        applicationEnv_ = testsupport::isolatedProgramEnvironment();
        applicationEnv_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        applicationEnv_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        applicationEnv_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));

        const QString resources = testsupport::layOutResources();
        ASSERT_TRUE(
            QFile::link(testsupport::binDir() + QStringLiteral("/Gandry"), resources + QStringLiteral("/Gandry")));
        testsupport::writeFile(V2rayLaunch::abpTemplatePath(),
                               testsupport::readFile(testsupport::binDir() + QStringLiteral("/resources/pac/abp.js")));
        set(SettingsKey::localPacPort, QString::number(testsupport::leasedLoopbackPort()));
        set(SettingsKey::gfwPacFileContent, QString::fromLatin1(QByteArray("||listed.example\n").toBase64()));
    }
    void TearDown() override {
        V2rayLaunch::stopPacServer();
        settingsEnv_.clear();
        // The PAC runner leaves with the bus it was started on.
        bus_.terminate();
        if (!bus_.waitForFinished(10000)) {
            bus_.kill();
            bus_.waitForFinished(5000);
        }
        IsolatedTest::TearDown();
    }
    static void set(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

    // The first proxy GIO's resolver gives for `url`, in a new application each time.
    QString lookup(const QString& url) {
        const testsupport::ProgramRun run =
            testsupport::runProgram(testsupport::binDir() + QStringLiteral("/gio_proxy_probe"), {url}, applicationEnv_);
        const QStringList lines = run.out.split(u'\n');
        EXPECT_TRUE(run.finished && lines.size() >= 2) << run.err.toStdString();
        if (lines.size() < 2) return QString();
        EXPECT_EQ(lines.at(0), QStringLiteral("GProxyResolverGnome")) << "not the resolver GNOME applications use";
        return lines.at(1).section(u' ', 0, 0);
    }

    QProcess bus_;
    std::vector<std::unique_ptr<ScopedEnv>> settingsEnv_;
    QProcessEnvironment applicationEnv_;
};

TEST_F(DesktopPacAcceptanceTest, ARegeneratedScriptReachesGnomeApplicationsAtOnce) {
    testsupport::LogCapture quiet;
    set(SettingsKey::localSockPort, QStringLiteral("1080"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    V2rayLaunch::startPacServer();
    V2rayLaunch::setSystemProxy(SystemProxyMode::pac, QString(), QString());
    ASSERT_TRUE(quiet.nslogLines().contains(QStringLiteral("setSystemProxy pac succeeded.")));

    EXPECT_EQ(lookup(QStringLiteral("https://www.listed.example/")), QStringLiteral("socks5://127.0.0.1:1080"));
    EXPECT_EQ(lookup(QStringLiteral("https://unlisted.example/")), QStringLiteral("direct://"));

    // The SOCKS port changed in the preferences, which store it and write the PAC file again.
    set(SettingsKey::localSockPort, QStringLiteral("1081"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    EXPECT_EQ(lookup(QStringLiteral("https://www.listed.example/")), QStringLiteral("socks5://127.0.0.1:1081"));

    // A user rule added in the PAC preferences.
    EXPECT_EQ(lookup(QStringLiteral("http://added.example/")), QStringLiteral("direct://"));
    set(SettingsKey::userRules, QStringLiteral("||added.example\n"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    EXPECT_EQ(lookup(QStringLiteral("http://added.example/")), QStringLiteral("socks5://127.0.0.1:1081"));
    EXPECT_EQ(lookup(QStringLiteral("https://www.listed.example/")), QStringLiteral("socks5://127.0.0.1:1081"));
}

}  // namespace
