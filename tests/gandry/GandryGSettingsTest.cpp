// Gandry on the desktop's GSettings, with GLib's keyfile backend in the test's own
// XDG_CONFIG_HOME; the gsettings command reads and seeds the same settings from outside.
#include "support/GandryProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using testsupport::IsolatedTest;
using testsupport::runGandry;

namespace {

const QString kGSettingsPacUrl = QStringLiteral("http://127.0.0.1:10805/pac/proxy.js");

QStringList gsettingsArgs(const QString& mode, const QString& http = QString(), const QString& socks = QString()) {
    return {QStringLiteral("-mode"),      mode, QStringLiteral("-pac-url"),   kGSettingsPacUrl,
            QStringLiteral("-http-port"), http, QStringLiteral("-sock-port"), socks};
}

struct Setting {
    QString schema, key, value;  // value in GVariant text form, as gsettings prints it
};

class GandryGSettingsTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        env_ = testsupport::isolatedProgramEnvironment();
        env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    }

    QString keyfile() const { return home().configHome() + QStringLiteral("/glib-2.0/settings/keyfile"); }
    QString backupPath() const {
        return home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.system_proxy_backup.plist");
    }

    QString gsettings(const QStringList& arguments) { return testsupport::gsettings(arguments, env_); }
    void set(const std::vector<Setting>& settings) {
        for (const Setting& s : settings) gsettings({QStringLiteral("set"), s.schema, s.key, s.value});
    }
    QString get(const QString& schema, const QString& key) { return gsettings({QStringLiteral("get"), schema, key}); }
    // Every key of the proxy schemas, the authentication and FTP keys included.
    QString snapshot() {
        return gsettings({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    }

    int gandry(const QStringList& arguments) {
        const testsupport::ProgramRun r = runGandry(arguments, env_);
        EXPECT_TRUE(r.finished);
        return r.exitStatus;
    }

    QProcessEnvironment env_;
};

const QString kRoot = QStringLiteral("org.gnome.system.proxy");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");
const QString kFtp = QStringLiteral("org.gnome.system.proxy.ftp");

// A user's own proxy, with credentials that the tool must never touch.
const std::vector<Setting> kUserProxy = {
    {kRoot, "mode", "'manual'"},
    {kRoot, "ignore-hosts", "['localhost', '*.corp']"},
    {kHttp, "host", "'proxy.example.org'"},
    {kHttp, "port", "3128"},
    {kHttp, "use-authentication", "true"},
    {kHttp, "authentication-user", "'alice'"},
    {kHttp, "authentication-password", "'secret'"},
    {kHttps, "host", "'secure.example.org'"},
    {kHttps, "port", "3129"},
};

TEST_F(GandryGSettingsTest, GlobalAndPacSetTheDesktopKeys) {
    struct Case {
        const char* name;
        QStringList arguments;
        std::vector<Setting> expected;
    };
    const std::vector<Case> cases = {
        {"global",
         gsettingsArgs("global", "10807", "10809"),
         {{kRoot, "mode", "'manual'"},
          {kHttp, "host", "'127.0.0.1'"},
          {kHttp, "port", "10807"},
          {kHttps, "host", "'127.0.0.1'"},
          {kHttps, "port", "10807"},
          {kSocks, "host", "'127.0.0.1'"},
          {kSocks, "port", "10809"},
          {kRoot, "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '[::1]']"},
          {kHttp, "authentication-user", "'alice'"},
          {kHttp, "authentication-password", "'secret'"}}},
        {"global, SOCKS only",
         gsettingsArgs("global", "", "1080"),
         {{kRoot, "mode", "'manual'"},
          {kHttp, "host", "''"},
          {kHttps, "host", "''"},
          {kSocks, "host", "'127.0.0.1'"},
          {kSocks, "port", "1080"}}},
        {"global, no usable port",
         gsettingsArgs("global", "1024", "1080x"),
         {{kRoot, "mode", "'none'"}, {kHttp, "host", "''"}, {kSocks, "host", "''"}}},
        {"pac",
         gsettingsArgs("pac"),
         {{kRoot, "mode", "'auto'"},
          {kRoot, "autoconfig-url", "'" + kGSettingsPacUrl + "'"},
          {kHttp, "host", "''"},
          {kHttps, "host", "''"},
          {kHttp, "use-authentication", "true"},
          {kHttp, "authentication-user", "'alice'"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home().configHome() + QStringLiteral("/glib-2.0")).removeRecursively();
        set(kUserProxy);
        EXPECT_EQ(gandry(c.arguments), 0);
        ASSERT_TRUE(QFile::exists(keyfile()));
        for (const Setting& s : c.expected)
            EXPECT_EQ(get(s.schema, s.key), s.value) << s.schema.toStdString() << " " << s.key.toStdString();
    }
}

TEST_F(GandryGSettingsTest, RestoreBringsBackWhatTheUserHadBeforeTheFirstBackup) {
    struct Case {
        const char* name;
        std::vector<Setting> seeded;
        std::vector<QStringList> steps;
    };
    const std::vector<Case> cases = {
        {"manual proxy, connected twice in global",
         kUserProxy,
         {gsettingsArgs("off"), gsettingsArgs("backup"), gsettingsArgs("global", "10807", "10809"),
          gsettingsArgs("backup", "10807", "10809"), gsettingsArgs("global", "10807", "10809"),
          gsettingsArgs("restore")}},
        {"automatic configuration, connected in pac",
         {{kRoot, "mode", "'auto'"}, {kRoot, "autoconfig-url", "'http://wpad.example.org/wpad.dat'"}},
         {gsettingsArgs("off"), gsettingsArgs("backup"), gsettingsArgs("pac"), gsettingsArgs("backup"),
          gsettingsArgs("restore")}},
        {"no proxy at all",
         {},
         {gsettingsArgs("backup"), gsettingsArgs("global", "10807", "10809"), gsettingsArgs("off")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home().configHome() + QStringLiteral("/glib-2.0")).removeRecursively();
        QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
        set(c.seeded);
        const QString before = snapshot();
        for (const QStringList& step : c.steps) {
            SCOPED_TRACE(step.join(u' ').toStdString());
            EXPECT_EQ(gandry(step), 0);
            if (step.at(1) == QLatin1String("off")) {
                EXPECT_EQ(snapshot(), before);
            }
        }
        EXPECT_EQ(snapshot(), before);
    }
}

// The user's own proxy in every key of the schemas: manual proxies, a WPAD URL kept beside
// them, exceptions, an FTP proxy and credentials.
const std::vector<Setting> kEveryKeySet = {
    {kRoot, "mode", "'manual'"},
    {kRoot, "autoconfig-url", "'http://wpad.example/wpad.dat'"},
    {kRoot, "ignore-hosts", "['localhost', 'corp.example']"},
    {kRoot, "use-same-proxy", "false"},
    {kHttp, "host", "'10.0.0.1'"},
    {kHttp, "port", "3128"},
    {kHttp, "use-authentication", "true"},
    {kHttp, "authentication-user", "'alice'"},
    {kHttp, "authentication-password", "'secret'"},
    {kHttps, "host", "'10.0.0.1'"},
    {kHttps, "port", "3129"},
    {kFtp, "host", "'10.0.0.1'"},
    {kFtp, "port", "2121"},
    {kSocks, "host", "'10.0.0.1'"},
    {kSocks, "port", "1080"},
};

// The keys a user may change by hand while connected, each to a value of the user's own.
const std::vector<Setting> kEdits = {
    {kRoot, "mode", "'none'"},
    {kRoot, "autoconfig-url", "'http://wpad.other.example/proxy.pac'"},
    {kRoot, "ignore-hosts", "['localhost', 'corp.example', 'intranet.example']"},
    {kRoot, "use-same-proxy", "true"},
    {kHttp, "host", "'10.0.0.9'"},
    {kHttp, "port", "8080"},
    {kHttp, "authentication-user", "'bob'"},
    {kHttp, "authentication-password", "'other'"},
    {kHttps, "host", "'10.0.0.9'"},
    {kHttps, "port", "8443"},
    {kFtp, "host", "'10.0.0.9'"},
    {kFtp, "port", "2021"},
    {kSocks, "host", "'10.0.0.9'"},
    {kSocks, "port", "1081"},
};

void PrintTo(const Setting& setting, std::ostream* os) {
    *os << setting.schema.toStdString() << " " << setting.key.toStdString() << " " << setting.value.toStdString();
}

// Each key changed by hand while connected in a mode, then a restore: the user's change
// stays, every other key gets the user's own value back, and nothing of ours stays. Each mode
// and key is a test of its own, as each takes four runs of the tool under the sanitizers.
class GandryGSettingsEditTest : public GandryGSettingsTest,
                                public ::testing::WithParamInterface<std::tuple<const char*, Setting>> {};

TEST_P(GandryGSettingsEditTest, AKeyChangedWhileConnectedStaysAndNothingOfOursDoes) {
    const auto& [mode, edit] = GetParam();
    const QStringList connect =
        QLatin1String(mode) == QLatin1String("global")
            ? gsettingsArgs(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809"))
            : gsettingsArgs(QStringLiteral("pac"));
    SCOPED_TRACE(connect.at(1).toStdString() + ", then " + edit.schema.toStdString() + " " + edit.key.toStdString() +
                 " " + edit.value.toStdString());
    set(kEveryKeySet);
    const QString before = snapshot();
    ASSERT_EQ(gandry(gsettingsArgs("backup")), 0);
    ASSERT_EQ(gandry(connect), 0);
    set({edit});
    ASSERT_EQ(gandry(gsettingsArgs("restore")), 0);

    // The user's settings, with the one key as the user left it.
    QStringList expected = before.split(u'\n');
    const QString prefix = edit.schema + u' ' + edit.key + u' ';
    for (QString& line : expected)
        if (line.startsWith(prefix)) line = prefix + edit.value;
    const QString after = snapshot();
    EXPECT_EQ(after, expected.join(u'\n'));
    for (const char* ours : {"127.0.0.1", "10807", "10809", "10805"})
        EXPECT_FALSE(after.contains(QLatin1String(ours))) << ours;
}

// The user's exceptions written straight into the keyfile: a list this long does not fit
// on a command line.
void writeKeyfileWithExceptions(const QString& path, const QList<QByteArray>& hosts) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[system/proxy]\nmode='manual'\nignore-hosts=['" + hosts.join("', '") +
               "']\n\n[system/proxy/http]\nhost='10.0.0.1'\nport=3128\n");
}

TEST_F(GandryGSettingsTest, WhatIsSavedCanBeReadBackAndLargerSettingsAreLeftAlone) {
    // 25,000 exceptions: about 625 KB of settings, saved and given back.
    QList<QByteArray> hosts;
    for (int i = 0; i < 25000; ++i) hosts << QByteArray::number(i) + ".hosts.example.org";
    writeKeyfileWithExceptions(keyfile(), hosts);
    const QString before = snapshot();
    ASSERT_GT(before.size(), 625000);
    EXPECT_EQ(gandry(gsettingsArgs("pac")), 0);
    EXPECT_EQ(get(kRoot, "mode"), QStringLiteral("'auto'"));
    EXPECT_EQ(gandry(gsettingsArgs("off")), 0);
    EXPECT_EQ(snapshot(), before);

    // Too large to be saved: the switch fails and says so, and changes nothing.
    QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
    writeKeyfileWithExceptions(keyfile(), {QByteArray(10 * 1000 * 1000, 'a') + ".example.org"});
    const QString large = snapshot();
    const testsupport::ProgramRun r = runGandry(gsettingsArgs("pac"), env_);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitStatus, 73);
    EXPECT_TRUE(r.err.contains(QLatin1String("too large to be saved"))) << r.err.left(2000).toStdString();
    EXPECT_EQ(snapshot(), large);
    EXPECT_FALSE(QFile::exists(backupPath()));
}

// GIO's resolver, as GNOME's applications ask it, never hands the user's credentials to our
// port, and has them for the user's own proxy again after the restore.
TEST_F(GandryGSettingsTest, TheUsersCredentialsNeverGoToOurPort) {
    set(kEveryKeySet);
    QProcessEnvironment client = env_;
    client.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    auto proxyFor = [&](const QString& url) {
        const testsupport::ProgramRun run =
            testsupport::runProgram(testsupport::binDir() + QStringLiteral("/gio_proxy_probe"), {url}, client);
        const QStringList lines = run.out.split(u'\n');
        EXPECT_TRUE(run.finished && lines.size() >= 2) << run.err.toStdString();
        if (lines.size() < 2) return QString();
        EXPECT_EQ(lines.at(0), QStringLiteral("GProxyResolverGnome"));
        return lines.at(1);
    };
    const QString url = QStringLiteral("http://www.example.org/");
    EXPECT_EQ(proxyFor(url), QStringLiteral("http://alice:secret@10.0.0.1:3128"));
    ASSERT_EQ(gandry(gsettingsArgs("backup")), 0);
    ASSERT_EQ(gandry(gsettingsArgs("global", "10807", "10809")), 0);
    EXPECT_EQ(proxyFor(url), QStringLiteral("http://127.0.0.1:10807"));
    // The credentials themselves stay where the user keeps them.
    EXPECT_EQ(get(kHttp, "authentication-user"), QStringLiteral("'alice'"));
    ASSERT_EQ(gandry(gsettingsArgs("restore")), 0);
    EXPECT_EQ(proxyFor(url), QStringLiteral("http://alice:secret@10.0.0.1:3128"));
    EXPECT_EQ(get(kHttp, "use-authentication"), QStringLiteral("true"));
}

INSTANTIATE_TEST_SUITE_P(Modes, GandryGSettingsEditTest,
                         ::testing::Combine(::testing::Values("global", "pac"), ::testing::ValuesIn(kEdits)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, Setting>>& info) {
                             const Setting& edit = std::get<1>(info.param);
                             const QString group =
                                 edit.schema == kRoot ? QStringLiteral("proxy") : edit.schema.section(u'.', -1);
                             return std::string(std::get<0>(info.param)) + "_" + group.toStdString() + "_" +
                                    QString(edit.key).replace(u'-', u'_').toStdString();
                         });

// The desktop's own clients in global mode: libproxy (as its "proxy" command asks it, the
// way libproxy's programs do) and GIO's resolver send this machine's addresses direct, by
// name and by address in either form, and the rest to our proxy; the restore gives the
// user's own exceptions back exactly.
TEST_F(GandryGSettingsTest, GlobalModeSendsLoopbackDirectForEveryDesktopClient) {
    if (!QFile::exists(QStringLiteral("/usr/bin/proxy"))) GTEST_SKIP() << "libproxy's proxy command is not installed";
    QProcessEnvironment libproxyClient = env_;
    libproxyClient.insert(QStringLiteral("DESKTOP_SESSION"), QStringLiteral("gnome"));
    QProcessEnvironment gioClient = env_;
    gioClient.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    // Each client's first choice per URL, one line each (libproxy lists the SOCKS proxy
    // after the HTTP one).
    auto answers = [](const QString& program, const QStringList& urls, const QProcessEnvironment& env) {
        const testsupport::ProgramRun run = testsupport::runProgram(program, urls, env);
        EXPECT_TRUE(run.finished && run.exitStatus == 0) << program.toStdString() << ": " << run.err.toStdString();
        QStringList first;
        for (const QString& line : run.out.split(u'\n', Qt::SkipEmptyParts)) first << line.section(u' ', 0, 0);
        return first;
    };
    const QStringList urls = {
        QStringLiteral("http://[::1]:8080/"),     QStringLiteral("http://127.0.0.1:8080/"),
        QStringLiteral("http://127.0.0.2:8080/"), QStringLiteral("http://localhost:8080/"),
        QStringLiteral("https://[::1]:8443/"),    QStringLiteral("http://www.example.org/"),
    };
    const QString direct = QStringLiteral("direct://");
    const QString ours = QStringLiteral("http://127.0.0.1:10807");
    const QStringList expected = {direct, direct, direct, direct, direct, ours};

    const std::vector<std::vector<Setting>> users = {
        {},
        {{kRoot, "ignore-hosts", "['localhost', '*.corp']"}},
        {{kRoot, "ignore-hosts", "@as []"}},
    };
    for (const std::vector<Setting>& user : users) {
        SCOPED_TRACE(user.empty() ? std::string("no exceptions of the user's") : user.front().value.toStdString());
        QDir(home().configHome() + QStringLiteral("/glib-2.0")).removeRecursively();
        QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
        set(user);
        const QString before = snapshot();
        ASSERT_EQ(gandry(gsettingsArgs("backup")), 0);
        ASSERT_EQ(gandry(gsettingsArgs("global", "10807", "10809")), 0);

        EXPECT_EQ(answers(QStringLiteral("/usr/bin/proxy"), urls, libproxyClient), expected) << "libproxy";
        QStringList gio = answers(testsupport::binDir() + QStringLiteral("/gio_proxy_probe"), urls, gioClient);
        ASSERT_FALSE(gio.isEmpty());
        EXPECT_EQ(gio.takeFirst(), QStringLiteral("GProxyResolverGnome"));
        EXPECT_EQ(gio, expected) << "GIO";

        ASSERT_EQ(gandry(gsettingsArgs("restore")), 0);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(get(kRoot, QStringLiteral("ignore-hosts")),
                  user.empty() ? QStringLiteral("['localhost', '127.0.0.0/8', '::1']") : user.front().value);
    }
}

TEST_F(GandryGSettingsTest, FailsWithoutChangingAnythingWhenGSettingsCannotKeepTheSettings) {
    const QString noSchemas = home().path() + QStringLiteral("/no-schemas");
    ASSERT_TRUE(QDir().mkpath(noSchemas));
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> env;
    };
    const std::vector<Case> cases = {
        {"memory backend", {{"GSETTINGS_BACKEND", "memory"}}},
        {"schema not installed", {{"XDG_DATA_DIRS", noSchemas}, {"XDG_DATA_HOME", noSchemas}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = env_;
        for (const auto& [name, value] : c.env) env.insert(name, value);
        for (const QStringList& step :
             {gsettingsArgs("backup"), gsettingsArgs("global", "10807", "10809"), gsettingsArgs("restore")}) {
            SCOPED_TRACE(step.at(1).toStdString());
            const testsupport::ProgramRun r = runGandry(step, env);
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(r.exitStatus, 69);
            EXPECT_FALSE(r.out.contains(QLatin1String("commitRet"))) << r.out.toStdString();
        }
        EXPECT_FALSE(QFile::exists(backupPath()));
        EXPECT_FALSE(QFile::exists(keyfile()));
    }
}

}  // namespace
