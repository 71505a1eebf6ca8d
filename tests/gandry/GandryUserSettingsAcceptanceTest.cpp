// The user's own proxy settings (a PAC URL, a corporate proxy) survive whatever the
// application and bad luck do to Gandry: backups and restores with no ports (as the
// application runs them), settings the user changes between runs, a backup racing a
// connect, an unreadable backup or record, and kills at any moment of a switch or of a
// backup. Run on the file store and on GSettings with the keyfile backend.
#include "platform/PropertyList.h"
#include "support/CraftedPlists.h"
#include "support/GandryProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <functional>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include <signal.h>

using testsupport::IsolatedTest;
using testsupport::readPlistFile;
using testsupport::writePlistFile;

namespace {

const QString kPacUrl = QStringLiteral("http://127.0.0.1:10805/pac/proxy.js");

QStringList args(const QString& mode, const QString& http = QString(), const QString& socks = QString()) {
    return {QStringLiteral("-mode"),      mode, QStringLiteral("-pac-url"),   kPacUrl,
            QStringLiteral("-http-port"), http, QStringLiteral("-sock-port"), socks};
}
// As the application runs them: a connect passes its ports, backup and restore pass none.
QStringList backup() { return args(QStringLiteral("backup")); }
QStringList restore() { return args(QStringLiteral("restore")); }
QStringList global() { return args(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809")); }
QStringList pac() { return args(QStringLiteral("pac")); }
QStringList off() { return args(QStringLiteral("off")); }
QStringList manual() { return args(QStringLiteral("manual")); }

QVariantMap service(const QString& hardware, const QVariantMap& proxies) {
    return {{QStringLiteral("Interface"), QVariantMap{{QStringLiteral("Hardware"), hardware}}},
            {QStringLiteral("UserDefinedName"), hardware},
            {QStringLiteral("Proxies"), proxies}};
}

// A corporate proxy with exceptions on Wi-Fi, a PAC file on the LAN on Ethernet, and a
// Bluetooth service that is never touched.
QVariantMap fileUserServices() {
    return {
        {QStringLiteral("wifi"),
         service(QStringLiteral("Wi-Fi"),
                 {{QStringLiteral("HTTPEnable"), qint64(1)},
                  {QStringLiteral("HTTPProxy"), QStringLiteral("proxy.corp")},
                  {QStringLiteral("HTTPPort"), qint64(3128)},
                  {QStringLiteral("ExceptionsList"), QVariantList{QStringLiteral("*.local")}}})},
        {QStringLiteral("ethernet"),
         service(QStringLiteral("Ethernet"),
                 {{QStringLiteral("ProxyAutoConfigEnable"), qint64(1)},
                  {QStringLiteral("ProxyAutoConfigURLString"), QStringLiteral("http://wpad.corp/wpad.dat")}})},
        {QStringLiteral("bluetooth"),
         service(QStringLiteral("Bluetooth"), {{QStringLiteral("SOCKSEnable"), qint64(1)},
                                               {QStringLiteral("SOCKSProxy"), QStringLiteral("127.0.0.1")},
                                               {QStringLiteral("SOCKSPort"), qint64(10809)}})},
    };
}

const QString kRoot = QStringLiteral("org.gnome.system.proxy");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");

struct Setting {
    QString schema, key, value;  // value in GVariant text form
};

const std::vector<Setting> kCorporateProxy = {
    {kRoot, "mode", "'manual'"},
    {kRoot, "ignore-hosts", "['localhost', '*.corp']"},
    {kHttp, "host", "'proxy.example.org'"},
    {kHttp, "port", "3128"},
    {kHttp, "use-authentication", "true"},
    {kHttp, "authentication-user", "'alice'"},
    {kHttps, "host", "'secure.example.org'"},
    {kHttps, "port", "3129"},
};
const std::vector<Setting> kPacFile = {
    {kRoot, "mode", "'auto'"},
    {kRoot, "autoconfig-url", "'http://wpad.example.org/wpad.dat'"},
};

// One desktop with the user's own settings on it.
struct Desktop {
    std::string name;
    QProcessEnvironment env;
    std::function<void()> seed;         // puts the user's own settings in place
    std::function<QString()> snapshot;  // everything the tool could have changed
    std::function<bool()> noProxy;      // no proxy of any kind on the services the tool takes
    // The user changes some of their settings by hand, connected or not; given the snapshot
    // of the user's own settings before, returns the one that a restore should give back
    // from then on: what was changed as the user left it, the rest as it was.
    std::function<QString(const QString& users)> changeByHand;
};

class GandryUserSettingsAcceptanceTest : public IsolatedTest {
protected:
    QString backupPath() const {
        return home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.system_proxy_backup.plist");
    }
    QString recordPath() const {
        return home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.system_proxy_applied.plist");
    }
    QString storePath() const { return home().path() + QStringLiteral("/services.plist"); }

    QString gsettings(const QProcessEnvironment& env, const QStringList& arguments) {
        const testsupport::ProgramRun r = testsupport::runProgram(QStringLiteral("/usr/bin/gsettings"), arguments, env);
        EXPECT_TRUE(r.finished && r.exitStatus == 0)
            << arguments.join(u' ').toStdString() << ": " << r.err.toStdString();
        return r.out.trimmed();
    }

    Desktop fileDesktop() {
        QProcessEnvironment env = testsupport::isolatedProgramEnvironment();
        env.insert(QStringLiteral("QUORRIN_PROXY_STORE"), QStringLiteral("file:") + storePath());
        const QString store = storePath();
        return {
            "file store", env, [store] { ASSERT_TRUE(writePlistFile(store, fileUserServices())); },
            [store] { return QString::fromUtf8(PropertyList::toXml(readPlistFile(store).value_or(QVariantMap()))); },
            [store] {
                const QVariantMap now = readPlistFile(store).value_or(QVariantMap());
                for (const char* id : {"wifi", "ethernet"})
                    if (!now.value(id).toMap().value(QStringLiteral("Proxies")).toMap().isEmpty()) return false;
                return true;
            },
            // Only the SOCKS proxy of the Wi-Fi service: Ethernet keeps what it had, the user's
            // or the tool's, and gets the user's own back.
            [store](const QString&) {
                const QVariantMap socks = {{QStringLiteral("SOCKSEnable"), qint64(1)},
                                           {QStringLiteral("SOCKSProxy"), QStringLiteral("socks.home")},
                                           {QStringLiteral("SOCKSPort"), qint64(1080)}};
                auto withSocks = [&](QVariantMap services) {
                    QVariantMap wifi = services.value(QStringLiteral("wifi")).toMap();
                    QVariantMap proxies = wifi.value(QStringLiteral("Proxies")).toMap();
                    proxies.insert(socks);
                    wifi.insert(QStringLiteral("Proxies"), proxies);
                    services.insert(QStringLiteral("wifi"), wifi);
                    return services;
                };
                EXPECT_TRUE(writePlistFile(store, withSocks(readPlistFile(store).value_or(QVariantMap()))));
                return QString::fromUtf8(PropertyList::toXml(withSocks(fileUserServices())));
            }};
    }

    Desktop gsettingsDesktop(const std::string& name, const std::vector<Setting>& settings) {
        QProcessEnvironment env = testsupport::isolatedProgramEnvironment();
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        const QString glib = home().configHome() + QStringLiteral("/glib-2.0");
        return {"GSettings, " + name,
                env,
                [this, env, glib, settings] {
                    QDir(glib).removeRecursively();
                    for (const Setting& s : settings) gsettings(env, {QStringLiteral("set"), s.schema, s.key, s.value});
                },
                [this, env] {
                    return gsettings(env, {QStringLiteral("list-recursively"), kRoot});
                },
                [this, env] {
                    return gsettings(env, {QStringLiteral("get"), kRoot, QStringLiteral("mode")}) ==
                           QLatin1String("'none'");
                },
                [this, env](const QString& users) {
                    const std::vector<Setting> changed = {
                        {kRoot, "mode", "'none'"},
                        {kRoot, "autoconfig-url", "'http://wpad.home.example/wpad.dat'"},
                    };
                    QStringList expected = users.split(u'\n');
                    for (const Setting& c : changed) {
                        gsettings(env, {QStringLiteral("set"), c.schema, c.key, c.value});
                        const QString prefix = c.schema + u' ' + c.key + u' ';
                        for (QString& line : expected)
                            if (line.startsWith(prefix)) line = prefix + c.value;
                    }
                    return expected.join(u'\n');
                }};
    }

    std::vector<Desktop> desktops() {
        return {fileDesktop(), gsettingsDesktop("PAC URL", kPacFile),
                gsettingsDesktop("corporate proxy", kCorporateProxy)};
    }

    // The user's settings in place, and nothing of the tool's own.
    void freshDesktop(const Desktop& d) {
        QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
        d.seed();
    }

    int gandry(const Desktop& d, const QStringList& arguments) {
        const testsupport::ProgramRun r = testsupport::runGandry(arguments, d.env);
        EXPECT_TRUE(r.finished) << arguments.join(u' ').toStdString();
        return r.exitStatus;
    }

    // Every file a switch replaces: the record, the file store and the GSettings keyfile.
    QStringList replacedFiles() const {
        return {recordPath(), storePath(), home().configHome() + QStringLiteral("/glib-2.0/settings/keyfile")};
    }

    // The tool's environment with a library preloaded that logs its renames onto the files
    // above to `renameLog` and, with killAt > 0, kills it as it starts the killAt-th of them.
    QProcessEnvironment killingAtRename(QProcessEnvironment env, int killAt, const QString& renameLog) const {
        env.insert(QStringLiteral("LD_PRELOAD"), testsupport::binDir() + QStringLiteral("/kill_at_rename.so"));
        env.insert(QStringLiteral("QUORRIN_TEST_RENAME_TARGETS"), replacedFiles().join(u':'));
        env.insert(QStringLiteral("QUORRIN_TEST_RENAME_LOG"), renameLog);
        env.insert(QStringLiteral("QUORRIN_TEST_KILL_AT_RENAME"), QString::number(killAt));
        // A sanitized tool accepts a library loaded before its runtime.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
        return env;
    }

    static int linesIn(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : -1;
    }

    bool switchOnRecord() const {
        return readPlistFile(recordPath()).value_or(QVariantMap()).contains(QStringLiteral("Switch"));
    }

    // Runs Gandry under strace, which kills it with SIGKILL on entering the `when`-th call of
    // `syscall` (counted per thread); the call itself does not run. True when the kill came.
    bool runKilledAt(const Desktop& d, const QStringList& arguments, const QString& syscall, int when) {
        QProcessEnvironment env = d.env;
        // LeakSanitizer cannot stop a traced process; a killed run has nothing to report anyway.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(kStrace, QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                                       QStringLiteral("/dev/null"), QStringLiteral("-e"),
                                       QStringLiteral("trace=") + syscall, QStringLiteral("-e"),
                                       QStringLiteral("inject=%1:signal=KILL:when=%2").arg(syscall).arg(when),
                                       testsupport::binDir() + QStringLiteral("/Gandry")} +
                               arguments);
        EXPECT_TRUE(run.waitForFinished(30000)) << syscall.toStdString() << " " << when;
        // strace ends itself with the signal that ended the program.
        return run.exitStatus() == QProcess::CrashExit;
    }

    // The files of the tool's folder whose names begin with a dot: temporary files.
    QStringList temporaries() const {
        return QDir(QFileInfo(backupPath()).absolutePath())
            .entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    static inline const QString kStrace = QStringLiteral("/usr/bin/strace");
};

constexpr int kDesktopCount = 3;  // desktops(): the file store and two GSettings users

// As the application runs them, backups and restores pass no ports.
struct WithoutPortsFlow {
    const char* name;
    std::vector<QStringList> steps;
};

std::vector<WithoutPortsFlow> withoutPortsFlows() {
    return {
        {"backup, global, backup, global, restore", {backup(), global(), backup(), global(), restore()}},
        {"backup, pac, backup, pac, restore", {backup(), pac(), backup(), pac(), restore()}},
        {"pac, then global without a stop", {backup(), pac(), backup(), global(), backup(), restore()}},
        {"off at the next start-up", {backup(), global(), backup(), off()}},
    };
}

// One desktop and one flow a test: run as one, the table took most of a test's time limit on
// two busy cores.
class WithoutPortsTest : public GandryUserSettingsAcceptanceTest,
                         public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(WithoutPortsTest, BackupsAndRestoresWithoutPortsGiveTheUsersSettingsBack) {
    const std::vector<Desktop> all = desktops();
    ASSERT_EQ(static_cast<int>(all.size()), kDesktopCount);
    const Desktop& d = all.at(static_cast<std::size_t>(std::get<0>(GetParam())));
    const WithoutPortsFlow flow = withoutPortsFlows().at(static_cast<std::size_t>(std::get<1>(GetParam())));
    SCOPED_TRACE(d.name);
    SCOPED_TRACE(flow.name);
    freshDesktop(d);
    const QString before = d.snapshot();
    for (const QStringList& step : flow.steps) EXPECT_EQ(gandry(d, step), 0) << step.at(1).toStdString();
    EXPECT_EQ(d.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(GandryUserSettingsAcceptanceTest, WithoutPortsTest,
                         testing::Combine(testing::Range(0, kDesktopCount),
                                          testing::Range(0, static_cast<int>(withoutPortsFlows().size()))));

// The application backs up only in some of its run modes; a connect over the user's own
// settings saves them by itself, and a connect over our own leaves the saved ones alone.
// Settings the user makes by hand (after a restore, or while connected) are theirs: the
// off of the next start-up, a restore at quit and manual leave them as they are.
struct LatestSettingsFlow {
    const char* name;
    std::vector<QStringList> steps;  // an empty step: the user changes their settings by hand
};

std::vector<LatestSettingsFlow> latestSettingsFlows() {
    const QStringList byHand;
    return {
        {"global, restore", {global(), restore()}},
        {"pac, restore", {pac(), restore()}},
        {"global twice, restore", {global(), global(), restore()}},
        {"pac, global, off", {pac(), global(), off()}},
        {"global, restore, pac, restore", {global(), restore(), pac(), restore()}},
        {"global, changed by hand, global, restore", {global(), byHand, global(), restore()}},
        {"backup, changed by hand, pac, global, restore", {backup(), byHand, pac(), global(), restore()}},
        // The next start-up after the user changed their settings.
        {"backup, global, restore, changed by hand, off", {backup(), global(), restore(), byHand, off()}},
        {"backup, pac, restore, changed by hand, off, off", {backup(), pac(), restore(), byHand, off(), off()}},
        // Changed while connected.
        {"backup, global, changed by hand, restore", {backup(), global(), byHand, restore()}},
        {"backup, pac, changed by hand, manual", {backup(), pac(), byHand, manual()}},
        {"backup, global, changed by hand, off", {backup(), global(), byHand, off()}},
    };
}

// One desktop and one flow a test: the whole table runs the proxy tool some 120 times and
// gsettings some 190 times, too many for one test's time limit on a small, busy machine.
class LatestSettingsTest : public GandryUserSettingsAcceptanceTest,
                           public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(LatestSettingsTest, ConnectsRestoresAndStartUpsLeaveTheUsersLatestSettings) {
    const std::vector<Desktop> all = desktops();
    ASSERT_EQ(static_cast<int>(all.size()), kDesktopCount);
    const Desktop& d = all.at(static_cast<std::size_t>(std::get<0>(GetParam())));
    const LatestSettingsFlow flow = latestSettingsFlows().at(static_cast<std::size_t>(std::get<1>(GetParam())));
    SCOPED_TRACE(d.name);
    SCOPED_TRACE(flow.name);
    freshDesktop(d);
    // What the user has: at first what was seeded.
    QString expected = d.snapshot();
    for (const QStringList& step : flow.steps) {
        if (step.isEmpty()) {
            expected = d.changeByHand(expected);
            continue;
        }
        EXPECT_EQ(gandry(d, step), 0) << step.at(1).toStdString();
    }
    EXPECT_EQ(d.snapshot(), expected);
    EXPECT_FALSE(switchOnRecord());
}

INSTANTIATE_TEST_SUITE_P(GandryUserSettingsAcceptanceTest, LatestSettingsTest,
                         testing::Combine(testing::Range(0, kDesktopCount),
                                          testing::Range(0, static_cast<int>(latestSettingsFlows().size()))));

TEST_F(GandryUserSettingsAcceptanceTest, ARestoreWithoutAUsableBackupLeavesNoDeadProxyBehind) {
    struct Case {
        const char* name;
        QByteArray backupBytes;  // empty: no backup file
        int status;
    };
    const std::vector<Case> cases = {
        {"no backup", QByteArray(), 0},
        {"not a property list", QByteArrayLiteral("HTTPEnable=1\n"), 66},
        // Parsing this one overflowed the tool's stack.
        {"700 KB of nested arrays", testsupport::nestedArraysPlist(100000), 66},
    };
    for (const Desktop& d : desktops()) {
        SCOPED_TRACE(d.name);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            freshDesktop(d);
            for (const QStringList& connect : {global(), pac()}) {
                SCOPED_TRACE(connect.at(1).toStdString());
                ASSERT_EQ(gandry(d, connect), 0);
                QFile::remove(backupPath());
                if (!c.backupBytes.isEmpty()) {
                    QFile f(backupPath());
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write(c.backupBytes);
                }
                EXPECT_EQ(gandry(d, restore()), c.status);
                EXPECT_TRUE(d.noProxy());
            }
        }
    }
}

TEST_F(GandryUserSettingsAcceptanceTest, ABackupRacingAConnectKeepsTheUsersSettings) {
    for (const Desktop& d : desktops()) {
        SCOPED_TRACE(d.name);
        freshDesktop(d);
        const QString before = d.snapshot();
        ASSERT_EQ(gandry(d, backup()), 0);
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            QProcess connect, save;
            for (QProcess* p : {&connect, &save}) p->setProcessEnvironment(d.env);
            connect.start(testsupport::binDir() + QStringLiteral("/Gandry"), global());
            save.start(testsupport::binDir() + QStringLiteral("/Gandry"), backup());
            for (QProcess* p : {&connect, &save}) {
                ASSERT_TRUE(p->waitForFinished(30000));
                EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
            }
            ASSERT_EQ(gandry(d, restore()), 0);
            EXPECT_EQ(d.snapshot(), before);
        }
    }
}

TEST_F(GandryUserSettingsAcceptanceTest, ABackupDuringAnInterruptedSwitchKeepsTheSavedSettings) {
    // A switch to global killed after two of the four schemas were written: the HTTP and
    // HTTPS proxies are ours, the mode and the rest are still the user's.
    const Desktop d = gsettingsDesktop("corporate proxy", kCorporateProxy);
    freshDesktop(d);
    const QString before = d.snapshot();
    ASSERT_EQ(gandry(d, backup()), 0);
    QFile saved(backupPath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray savedBytes = saved.readAll();
    saved.close();

    const QVariantMap ours = {
        {QStringLiteral("HTTPEnable"), qint64(1)},
        {QStringLiteral("HTTPProxy"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("HTTPPort"), qint64(10807)},
        {QStringLiteral("HTTPSEnable"), qint64(1)},
        {QStringLiteral("HTTPSProxy"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("HTTPSPort"), qint64(10807)},
    };
    ASSERT_TRUE(writePlistFile(
        recordPath(),
        {{QStringLiteral("Applied"), QVariantMap()},
         {QStringLiteral("Switch"),
          QVariantMap{{QStringLiteral("Mode"), QStringLiteral("global")},
                      {QStringLiteral("Proxies"), QVariantMap{{QStringLiteral("org.gnome.system.proxy"), ours}}}}}}));
    for (const Setting& s : std::vector<Setting>{{kHttp, "host", "'127.0.0.1'"},
                                                 {kHttp, "port", "10807"},
                                                 {kHttps, "host", "'127.0.0.1'"},
                                                 {kHttps, "port", "10807"}})
        gsettings(d.env, {QStringLiteral("set"), s.schema, s.key, s.value});
    ASSERT_NE(d.snapshot(), before);

    EXPECT_EQ(gandry(d, backup()), 0);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), savedBytes);
    saved.close();

    EXPECT_EQ(gandry(d, restore()), 0);
    EXPECT_EQ(d.snapshot(), before);
    EXPECT_FALSE(switchOnRecord());
}

// The record of what the tool applied deleted or damaged while our proxies are set: the
// application then backs up and restores with no ports, and our proxies are known by the
// application's own local ports, from its user defaults or their defaults.
namespace {

struct RecordLoss {
    const char* name;
    std::function<void(const QString&)> damage;  // done to the record
    QVariantMap userDefaults;                    // empty: no user defaults file
    QString http, socks;                         // the application's ports
};

std::vector<RecordLoss> recordLosses() {
    auto bytes = [](QByteArray content) {
        return [content](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        };
    };
    const auto missing = [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); };
    const QVariantMap otherPorts = {{QStringLiteral("localHttpPort"), QStringLiteral("20807")},
                                    {QStringLiteral("localSockPort"), QStringLiteral("20809")},
                                    {QStringLiteral("localPacPort"), QStringLiteral("20805")}};
    // A user with many profiles: each is kept in the user defaults too.
    QVariantMap manyProfiles = otherPorts;
    for (int i = 0; i < 500; ++i)
        manyProfiles.insert(QStringLiteral("config.%1").arg(i), QByteArray(4096, static_cast<char>('a' + i % 26)));
    return {
        {"record missing, no user defaults", missing, {}, "10807", "10809"},
        {"record \"junk\", no user defaults", bytes("junk"), {}, "10807", "10809"},
        {"record without Applied, no user defaults",
         [](const QString& path) { ASSERT_TRUE(writePlistFile(path, {})); },
         {},
         "10807",
         "10809"},
        {"record \"junk\", ports of the user defaults", bytes("junk"), otherPorts, "20807", "20809"},
        {"record missing, ports of 3 MB of user defaults", missing, manyProfiles, "20807", "20809"},
        {"record missing, user defaults without the ports",
         missing,
         {{QStringLiteral("runMode"), QStringLiteral("global")}},
         "10807",
         "10809"},
    };
}

}  // namespace

// One desktop and one loss of the record a test: the whole table runs some 180 proxy tool
// runs, too many for one test's time limit on a small, busy machine.
class RecordLossTest : public GandryUserSettingsAcceptanceTest,
                       public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(RecordLossTest, WithoutAUsableRecordOurProxiesAreKnownByTheApplicationsPorts) {
    const std::vector<Desktop> all = desktops();
    ASSERT_EQ(static_cast<int>(all.size()), kDesktopCount);
    const Desktop& d = all.at(static_cast<std::size_t>(std::get<0>(GetParam())));
    const RecordLoss c = recordLosses().at(static_cast<std::size_t>(std::get<1>(GetParam())));
    SCOPED_TRACE(d.name);
    SCOPED_TRACE(c.name);
    const QString userDefaults = home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.Quorrin.plist");
    const QStringList connect = args(QStringLiteral("global"), c.http, c.socks);
    const std::vector<std::pair<const char*, std::vector<QStringList>>> flows = {
        {"backup, global, restore", {backup(), connect, restore()}},
        {"off at the next start-up", {off()}},
        {"backup, pac, restore", {backup(), pac(), restore()}},
    };
    for (const auto& [flowName, steps] : flows) {
        SCOPED_TRACE(flowName);
        freshDesktop(d);
        QDir().mkpath(QFileInfo(userDefaults).absolutePath());
        if (!c.userDefaults.isEmpty()) {
            ASSERT_TRUE(writePlistFile(userDefaults, c.userDefaults));
        }
        const QString before = d.snapshot();
        ASSERT_EQ(gandry(d, backup()), 0);
        ASSERT_EQ(gandry(d, connect), 0);
        ASSERT_NE(d.snapshot(), before);
        c.damage(recordPath());
        for (const QStringList& step : steps) EXPECT_EQ(gandry(d, step), 0) << step.at(1).toStdString();
        EXPECT_EQ(d.snapshot(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(GandryUserSettingsAcceptanceTest, RecordLossTest,
                         testing::Combine(testing::Range(0, kDesktopCount),
                                          testing::Range(0, static_cast<int>(recordLosses().size()))));

// The application killed while connected, or a switch to global killed at any of its
// writes: the off of the next start-up gives the user's settings back.
TEST_F(GandryUserSettingsAcceptanceTest, AGlobalKilledAtAnyWriteThenOffGivesTheUsersSettingsBack) {
    ASSERT_TRUE(QFileInfo(kStrace).isExecutable()) << "strace is needed (scripts/install-deps.sh)";
    for (const Desktop& d : desktops()) {
        SCOPED_TRACE(d.name);
        int killedMidSwitch = 0;
        // Each write of a file (the backup, the record, the store) ends in a rename; 0 is
        // the run let finish, as when the application itself is killed while connected.
        for (int when = 0; when <= 6; ++when) {
            SCOPED_TRACE("killed at rename " + std::to_string(when));
            freshDesktop(d);
            const QString before = d.snapshot();
            ASSERT_EQ(gandry(d, backup()), 0);
            if (when == 0) {
                ASSERT_EQ(gandry(d, global()), 0);
            } else if (runKilledAt(d, global(), QStringLiteral("rename"), when) && switchOnRecord()) {
                ++killedMidSwitch;
            }
            EXPECT_EQ(gandry(d, off()), 0);
            EXPECT_EQ(d.snapshot(), before);
            EXPECT_FALSE(switchOnRecord());
        }
        EXPECT_GT(killedMidSwitch, 0);
    }
}

TEST_F(GandryUserSettingsAcceptanceTest, BackupsKilledAtEachStepOfTheWriteLeaveNoTemporaryFileAfterTheNextRun) {
    ASSERT_TRUE(QFileInfo(kStrace).isExecutable()) << "strace is needed (scripts/install-deps.sh)";
    // The steps of the backup's write, after its temporary file exists: the lock on it
    // (the first flock is the tool's run lock; with a dead writer's file about, the next
    // one takes that file's lock to remove it), its mode, the sync and the rename.
    const std::vector<std::pair<QString, int>> steps = {
        {QStringLiteral("flock"), 2},  {QStringLiteral("fchmod"), 1}, {QStringLiteral("fsync"), 1},
        {QStringLiteral("rename"), 1}, {QStringLiteral("flock"), 3},
    };
    for (const Desktop& d : desktops()) {
        SCOPED_TRACE(d.name);
        freshDesktop(d);
        const QString before = d.snapshot();
        for (int kill = 0; kill < 20; ++kill) {
            const auto& [syscall, when] = steps[static_cast<std::size_t>(kill) % steps.size()];
            SCOPED_TRACE(std::to_string(kill) + ": " + syscall.toStdString() + " " + std::to_string(when));
            EXPECT_TRUE(runKilledAt(d, backup(), syscall, when));
            EXPECT_FALSE(temporaries().isEmpty());
        }
        ASSERT_EQ(gandry(d, backup()), 0);
        EXPECT_EQ(temporaries(), QStringList());
        // The backup is whole: it gives the user's settings back.
        ASSERT_EQ(gandry(d, global()), 0);
        ASSERT_EQ(gandry(d, restore()), 0);
        EXPECT_EQ(d.snapshot(), before);
    }
}

// The seed of the random draws: QUORRIN_TEST_SEED when it is set (to replay a failed run), a
// fresh one otherwise.
unsigned randomSeed() {
    bool set = false;
    const uint given = qEnvironmentVariable("QUORRIN_TEST_SEED").trimmed().toUInt(&set);
    return set ? given : std::random_device{}();
}

TEST_F(GandryUserSettingsAcceptanceTest, KillsAtRandomMomentsNeverLoseTheUsersSettings) {
    const unsigned seed = randomSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QUORRIN_TEST_SEED=" + std::to_string(seed) + " replays it)");
    std::mt19937 random(seed);
    const std::vector<QStringList> steps = {global(), pac(), backup(), restore(), global(), pac()};
    const QStringList backups = backup();
    constexpr int kRounds = 30;
    for (const Desktop& d : desktops()) {
        SCOPED_TRACE(d.name);
        freshDesktop(d);
        const QString before = d.snapshot();
        ASSERT_EQ(gandry(d, backup()), 0);

        // A switch journals itself in the record, replaces the store's files, then clears the
        // journal: every rename after the first one of a switch falls inside it. Counted on one
        // switch here, so that the kills below can land on each of them.
        const QString renameLog = home().path() + QStringLiteral("/renames.log");
        // Renames counted in a switch over the user's settings and in one over our own (which
        // changes fewer of them), and the time the second one takes, so that the kills at any
        // moment fall all over a switch.
        int renamesInASwitch = std::numeric_limits<int>::max();
        int runMs = 50;
        for (const QStringList& counted : {global(), pac()}) {
            QFile::remove(renameLog);
            QElapsedTimer timer;
            timer.start();
            QProcess run;
            run.setProcessEnvironment(killingAtRename(d.env, 0, renameLog));
            run.start(testsupport::binDir() + QStringLiteral("/Gandry"), counted);
            ASSERT_TRUE(run.waitForFinished(30000));
            ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
            runMs = std::max<int>(50, static_cast<int>(timer.elapsed()));
            renamesInASwitch = std::min(renamesInASwitch, linesIn(renameLog));
        }
        // At least the journal, one write of the store and the journal's end.
        ASSERT_GE(renamesInASwitch, 3);

        int killedMidSwitch = 0;
        bool lastKilledMidSwitch = false;
        for (int round = 0; round < kRounds; ++round) {
            // A backup right after a switch was cut short is the case that used to save the
            // mixture it left; it comes up at every other such kill.
            const bool backupNext = lastKilledMidSwitch && random() % 2 == 0;
            // The first round is a switch cut short, whatever the draw.
            const QStringList& step = round == 0 ? global() : backupNext ? backups : steps[random() % steps.size()];
            // A quarter of the runs are let finish, a quarter killed at any moment, and half
            // killed as they replace a file inside their switch (the first round always).
            const unsigned how = round == 0 ? 2 : random() % 4;
            // From the first rename after the journal's to the journal's end: all inside the switch.
            const int killAt = round == 0 ? 2
                               : how >= 2 ? 2 + static_cast<int>(random() % static_cast<unsigned>(renamesInASwitch - 1))
                                          : 0;
            SCOPED_TRACE(std::to_string(round) + ": " + step.at(1).toStdString() + " how " + std::to_string(how) +
                         " kill at rename " + std::to_string(killAt));
            QProcess run;
            run.setProcessEnvironment(killAt > 0 ? killingAtRename(d.env, killAt, renameLog) : d.env);
            run.start(testsupport::binDir() + QStringLiteral("/Gandry"), step);
            ASSERT_TRUE(run.waitForStarted(10000));
            if (how == 1) {
                QThread::msleep(random() % static_cast<unsigned>(runMs + runMs / 4));
                if (run.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
            }
            ASSERT_TRUE(run.state() == QProcess::NotRunning || run.waitForFinished(30000));
            const bool killed = run.exitStatus() == QProcess::CrashExit;
            lastKilledMidSwitch = killed && switchOnRecord();
            if (lastKilledMidSwitch) ++killedMidSwitch;
            if (round == 0) {
                EXPECT_TRUE(lastKilledMidSwitch);
            }
            if (!killed) {
                EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
                if (step.at(1) == QLatin1String("restore")) {
                    EXPECT_EQ(d.snapshot(), before);
                }
            }
        }
        EXPECT_EQ(gandry(d, restore()), 0);
        EXPECT_EQ(d.snapshot(), before);
        EXPECT_FALSE(switchOnRecord());
        // The loop is only worth something when kills did land inside a switch.
        EXPECT_GT(killedMidSwitch, 0);
    }
}

}  // namespace
