// Gandry in a Plasma session: every mode lands in kioslaverc (in the test's own
// XDG_CONFIG_HOME) beside GSettings (the keyfile backend), the user's own Plasma settings
// come back byte for byte, a kill in the middle of a switch loses nothing, and running
// programs are told to reload through the session bus when there is one.
#include "support/CoreAgentSupport.h"
#include "support/GandryProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include <signal.h>
#include <sys/stat.h>

using testsupport::IsolatedTest;
using testsupport::ProgramRun;
using namespace std::chrono_literals;

namespace {

using testsupport::gandryArguments;
using testsupport::kGandryPacUrl;

QStringList backup() { return gandryArguments(QStringLiteral("backup")); }
QStringList restore() { return gandryArguments(QStringLiteral("restore")); }
QStringList global() {
    return gandryArguments(QStringLiteral("global"), QStringLiteral("10807"), QStringLiteral("10809"));
}
QStringList pac() { return gandryArguments(QStringLiteral("pac")); }

// The user's own settings, as Plasma's settings module and the user leave them: other
// groups, an entry without a group, and entries of the proxy group that are not ours.
struct UserSettings {
    const char* name;
    QByteArray file;
    // NoProxyFor in global mode: loopback, then the user's own exceptions.
    const char* globalNoProxyFor;
};

const UserSettings kUserSettings[] = {
    {"a PAC URL",
     "[$Version]\n"
     "update_info=kioslave.upd:kde4.2-proxy-settings\n"
     "\n"
     "[Cache Settings]\n"
     "MaxCacheSize=5120\n"
     "\n"
     "[Proxy Settings]\n"
     "NoProxyFor=\n"
     "Proxy Config Script=http://wpad.corp.example/wpad.dat\n"
     "ProxyType=2\n"
     "ReversedException=false\n"
     "ftpProxy=ftp://ftp.corp.example 21\n"
     "httpProxy=\n"
     "httpsProxy=\n"
     "socksProxy=\n",
     "localhost,127.0.0.1,::1"},
    {"a manual proxy with a no-proxy list",
     "ProxyUrlDisplayFlags=15\n"
     "\n"
     "[Proxy Settings]\n"
     "AuthMode=0\n"
     "NoProxyFor=localhost,.corp.example, 10.0.0.0/8\n"
     "ProxyType=1\n"
     "httpProxy=http://proxy.corp.example:3128\n"
     "httpsProxy=http://proxy.corp.example 3129\n"
     "\n"
     "[Browser Settings]\n"
     "UserAgentKeys=o\n",
     "localhost,127.0.0.1,::1,.corp.example,10.0.0.0/8"},
    {"the environment-variable form",
     "[Proxy Settings]\n"
     "NoProxyFor=NO_PROXY,no_proxy\n"
     "ProxyType=4\n"
     "httpProxy=HTTP_PROXY,http_proxy\n"
     "httpsProxy=HTTPS_PROXY,https_proxy\n"
     "socksProxy=SOCKS_PROXY\n",
     "localhost,127.0.0.1,::1"},
    {"no proxy settings yet",
     "[Cache Settings]\n"
     "MaxCacheSize=5120\n",
     "localhost,127.0.0.1,::1"},
};

// Starts a session bus of the test's own on `socket`; its address, or empty when it did not
// start. The bus starts no service by itself (Plasma's kded is installed beside the tests and
// would be started by a call to it), so only what a test starts answers there.
QString startPrivateBus(QProcess& daemon, const QString& socket) {
    const QString config = socket + QStringLiteral(".conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(socket)
                   .toUtf8());
    file.close();
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(30000)) return {};
    return QString::fromUtf8(daemon.readLine()).trimmed();
}

// Ends the programs a test started beside the tool, the stubborn ones by force.
void endProcesses(std::initializer_list<QProcess*> processes) {
    for (QProcess* p : processes) {
        p->terminate();
        if (!p->waitForFinished(10000)) {
            p->kill();
            p->waitForFinished(10000);
        }
    }
}

class GandryPlasmaAcceptanceTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // No session bus: the environment has none and the runtime folder holds no socket.
        env_ = testsupport::isolatedProgramEnvironment();
        env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    }

    QString kioslaverc() const { return home().configHome() + QStringLiteral("/kioslaverc"); }
    QByteArray readKioslaverc() const {
        QFile f(kioslaverc());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeKioslaverc(const QByteArray& bytes) {
        QFile f(kioslaverc());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    int gandry(const QStringList& arguments, const QProcessEnvironment& env) {
        const ProgramRun r = testsupport::runGandry(arguments, env);
        EXPECT_TRUE(r.finished) << r.err.toStdString();
        return r.exitStatus;
    }
    int gandry(const QStringList& arguments) { return gandry(arguments, env_); }

    QString gsettings(const QStringList& arguments) {
        const ProgramRun r = testsupport::runProgram(QStringLiteral("/usr/bin/gsettings"), arguments, env_);
        EXPECT_TRUE(r.finished && r.exitStatus == 0) << r.err.toStdString();
        return r.out.trimmed();
    }
    QString gnomeMode() {
        return gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")});
    }

    QProcessEnvironment env_;
};

TEST_F(GandryPlasmaAcceptanceTest, EveryModeLandsInKioslavercAndRestoreGivesTheUsersOwnBack) {
    for (const UserSettings& user : kUserSettings) {
        SCOPED_TRACE(user.name);
        writeKioslaverc(user.file);
        ASSERT_EQ(gandry(backup()), 0);
        EXPECT_EQ(readKioslaverc(), user.file);

        ASSERT_EQ(gandry(global()), 0);
        std::map<QString, QString> group = testsupport::kioslavercProxyGroup(readKioslaverc());
        EXPECT_EQ(group[QStringLiteral("ProxyType")], QStringLiteral("1"));
        EXPECT_EQ(group[QStringLiteral("httpProxy")], QStringLiteral("http://127.0.0.1 10807"));
        EXPECT_EQ(group[QStringLiteral("httpsProxy")], QStringLiteral("http://127.0.0.1 10807"));
        EXPECT_EQ(group[QStringLiteral("socksProxy")], QStringLiteral("socks://127.0.0.1 10809"));
        EXPECT_EQ(group[QStringLiteral("Proxy Config Script")], QString());
        EXPECT_EQ(group[QStringLiteral("NoProxyFor")], QString::fromLatin1(user.globalNoProxyFor));
        // GNOME's settings are switched in the same run.
        EXPECT_EQ(gnomeMode(), QStringLiteral("'manual'"));

        ASSERT_EQ(gandry(pac()), 0);
        group = testsupport::kioslavercProxyGroup(readKioslaverc());
        EXPECT_EQ(group[QStringLiteral("ProxyType")], QStringLiteral("2"));
        EXPECT_EQ(group[QStringLiteral("Proxy Config Script")], kGandryPacUrl);
        EXPECT_EQ(group[QStringLiteral("httpProxy")], QString());
        EXPECT_EQ(gnomeMode(), QStringLiteral("'auto'"));

        // A backup while our proxies are set keeps the user's; the restore gives them back.
        ASSERT_EQ(gandry(backup()), 0);
        ASSERT_EQ(gandry(restore()), 0);
        EXPECT_EQ(readKioslaverc(), user.file);
        EXPECT_EQ(gnomeMode(), QStringLiteral("'none'"));
    }
}

// A kioslaverc written with CR LF line ends (copied from another system, or by an editor
// set up so): every switch and the restore after it give the user's file back byte for
// byte, CRs and all.
TEST_F(GandryPlasmaAcceptanceTest, AFileWithCrLfLineEndsComesBackByteForByte) {
    std::vector<std::pair<const char*, QByteArray>> files;
    for (const UserSettings& user : kUserSettings) files.emplace_back(user.name, user.file);
    files.emplace_back("a manual proxy with one exception",
                       "[Proxy Settings]\n"
                       "NoProxyFor=direct.example\n"
                       "ProxyType=1\n"
                       "httpProxy=http://10.0.0.1 3128\n");
    for (const auto& [name, lfFile] : files) {
        QByteArray user = lfFile;
        user.replace("\n", "\r\n");
        for (const QStringList& connect : {global(), pac()}) {
            SCOPED_TRACE(std::string(name) + ", " + connect.at(1).toStdString());
            QDir(home().configHome() + QStringLiteral("/glib-2.0")).removeRecursively();
            QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
            writeKioslaverc(user);
            ASSERT_EQ(gandry(backup()), 0);
            ASSERT_EQ(gandry(connect), 0);
            ASSERT_EQ(gandry(restore()), 0);
            EXPECT_EQ(readKioslaverc().toStdString(), user.toStdString());
        }
    }
}

// The user's own proxies in every entry of the group.
const QByteArray kEveryEntrySet =
    "[Proxy Settings]\n"
    "AuthMode=0\n"
    "NoProxyFor=localhost,corp.example\n"
    "Proxy Config Script=http://wpad.example/wpad.dat\n"
    "ProxyType=1\n"
    "ReversedException=false\n"
    "ftpProxy=ftp://10.0.0.1 2121\n"
    "httpProxy=http://10.0.0.1 3128\n"
    "httpsProxy=http://10.0.0.1 3129\n"
    "socksProxy=socks://10.0.0.1 1080\n"
    "\n"
    "[Cache Settings]\n"
    "MaxCacheSize=5120\n";

// `file` with the entry `key` of the proxy group set to `value`, where it stands.
QByteArray withEntry(const QByteArray& file, const QByteArray& key, const QByteArray& value) {
    QList<QByteArray> lines = file.split('\n');
    bool inGroup = false;
    for (QByteArray& line : lines) {
        if (line.startsWith('[')) inGroup = line == "[Proxy Settings]";
        if (inGroup && line.startsWith(key + '=')) line = key + '=' + value;
    }
    return lines.join('\n');
}

// Each entry changed by hand while connected in one mode, then a restore.
class GandryPlasmaEditAcceptanceTest : public GandryPlasmaAcceptanceTest,
                                       public ::testing::WithParamInterface<const char*> {};

TEST_P(GandryPlasmaEditAcceptanceTest, AnEntryChangedWhileConnectedStaysAndNothingOfOursDoes) {
    const QStringList connect = QLatin1String(GetParam()) == QLatin1String("global") ? global() : pac();
    const std::vector<std::pair<QByteArray, QByteArray>> edits = {
        {"ProxyType", "0"},
        {"httpProxy", "http://10.0.0.9 8080"},
        {"httpsProxy", "http://10.0.0.9 8443"},
        {"socksProxy", "socks://10.0.0.9 1081"},
        {"ftpProxy", "ftp://10.0.0.9 2021"},
        {"Proxy Config Script", "http://wpad.other.example/proxy.pac"},
        {"NoProxyFor", "localhost,corp.example,intranet.example"},
        {"ReversedException", "true"},
        {"AuthMode", "1"},
    };
    {
        for (const auto& [key, value] : edits) {
            SCOPED_TRACE(connect.at(1).toStdString() + ", then " + key.toStdString() + "=" + value.toStdString());
            QDir(home().configHome() + QStringLiteral("/glib-2.0")).removeRecursively();
            QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
            writeKioslaverc(kEveryEntrySet);
            ASSERT_EQ(gandry(backup()), 0);
            ASSERT_EQ(gandry(connect), 0);
            // As kwriteconfig5 changes one entry.
            writeKioslaverc(withEntry(readKioslaverc(), key, value));
            ASSERT_EQ(gandry(restore()), 0);
            const QByteArray after = readKioslaverc();
            EXPECT_EQ(after, withEntry(kEveryEntrySet, key, value));
            for (const char* ours : {"127.0.0.1", "10807", "10809", "10805"})
                EXPECT_FALSE(after.contains(ours)) << ours;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GandryPlasmaEditAcceptanceTest, ::testing::Values("global", "pac"));

TEST_F(GandryPlasmaAcceptanceTest, WhatIsSavedCanBeReadBack) {
    // 20,000 exceptions, about 440 KB: saved, switched and given back byte for byte.
    QByteArray hosts;
    for (int i = 0; i < 20000; ++i) hosts += (i ? "," : "") + QByteArray::number(i) + ".hosts.example";
    const QByteArray user = withEntry(kEveryEntrySet, "NoProxyFor", hosts);
    writeKioslaverc(user);
    EXPECT_EQ(gandry(pac()), 0);
    EXPECT_EQ(testsupport::kioslavercProxyGroup(readKioslaverc())[QStringLiteral("ProxyType")], QStringLiteral("2"));
    EXPECT_EQ(gandry(gandryArguments(QStringLiteral("off"))), 0);
    EXPECT_EQ(readKioslaverc(), user);
}

// A kioslaverc the tool does not read, in place of the user's.
struct UnreadKioslaverc {
    const char* name;
    std::function<void(const QString& path)> make;
    bool denyOpen;     // opening it fails with EACCES, as for a mode or an owner that forbids it
    const char* said;  // in the tool's last line
};

// What kind of file is at `path` (a link is not followed); 0 when nothing is.
mode_t kindOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The last line a program wrote, without the empty ones after it.
QString lastLine(const QString& text) {
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    return lines.isEmpty() ? QString() : lines.last();
}

// The forms of a kioslaverc that is there but not read: with the user's `user` file out of
// reach, a folder or a FIFO in its place.
std::vector<UnreadKioslaverc> unreadForms(const QByteArray& user) {
    return {
        // Mode 000, or root's at 0600 as a KDE program run through sudo leaves it.
        {"out of reach",
         [user](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ASSERT_EQ(f.write(user), user.size());
         },
         true, "Permission denied"},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside"))); }, false,
         "is a folder"},
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         false, "not a regular file"},
    };
}

// `env` with opening `path` denied, as a mode or an owner that forbids it does.
QProcessEnvironment denyingOpen(QProcessEnvironment env, const QString& path) {
    env.insert(QStringLiteral("LD_PRELOAD"), testsupport::binDir() + QStringLiteral("/deny_open.so"));
    env.insert(QStringLiteral("QUORRIN_TEST_DENY_OPEN"), path);
    // A sanitized program accepts a library loaded before its runtime.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    return env;
}

// Takes away whatever is at `path`, a folder too.
void removeEntry(const QString& path) {
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// A kioslaverc that is there but cannot be read is never taken for a missing one: every
// switch fails at once and says why, and neither Plasma's nor GNOME's settings change, since
// what Plasma's programs follow could not be saved for the way back. With nothing of ours
// ever applied, the restore and the off after them have nothing to give back: they are done.
TEST_F(GandryPlasmaAcceptanceTest, AKioslavercThatIsThereButNotReadLeavesEverySettingAlone) {
    const QByteArray user = kUserSettings[1].file;
    std::vector<UnreadKioslaverc> cases = unreadForms(user);
    // A 100 MB line is not read.
    const QByteArray huge = withEntry(kEveryEntrySet, "NoProxyFor", QByteArray(100 * 1000 * 1000, 'a'));
    cases.push_back({"larger than the bound",
                     [huge](const QString& path) {
                         QFile f(path);
                         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                         ASSERT_EQ(f.write(huge), huge.size());
                     },
                     false, "is larger than"});
    const QString proxySchema = QStringLiteral("org.gnome.system.proxy");
    for (const UnreadKioslaverc& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
        QDir(home().configHome() + QStringLiteral("/glib-2.0")).removeRecursively();
        // The user's own GNOME proxy, which a switch would replace and a restore leave alone.
        gsettings({QStringLiteral("set"), proxySchema + QStringLiteral(".http"), QStringLiteral("host"),
                   QStringLiteral("proxy.corp.example")});
        gsettings({QStringLiteral("set"), proxySchema, QStringLiteral("mode"), QStringLiteral("manual")});
        ASSERT_NO_FATAL_FAILURE(c.make(kioslaverc()));
        // Only a regular file is read here: opening a FIFO would wait for a writer.
        const mode_t kind = kindOf(kioslaverc());
        const QByteArray before = kind == S_IFREG ? readKioslaverc() : QByteArray();
        const QString gnomeBefore = gsettings({QStringLiteral("list-recursively"), proxySchema});
        const QProcessEnvironment env = c.denyOpen ? denyingOpen(env_, kioslaverc()) : env_;
        for (const QStringList& step : {pac(), global(), restore(), gandryArguments(QStringLiteral("off"))}) {
            SCOPED_TRACE(step.at(1).toStdString());
            const ProgramRun r = testsupport::runGandry(step, env);
            EXPECT_TRUE(r.finished);
            if (step == pac() || step == global()) {
                EXPECT_EQ(r.exitStatus, 69) << r.err.toStdString();
                const QString reason = lastLine(r.err);
                EXPECT_TRUE(reason.contains(kioslaverc()) && reason.contains(QLatin1String(c.said)) &&
                            reason.contains(QLatin1String("left as they are")))
                    << r.err.toStdString();
            } else {
                EXPECT_EQ(r.exitStatus, 0) << r.err.toStdString();
            }
            EXPECT_EQ(gsettings({QStringLiteral("list-recursively"), proxySchema}), gnomeBefore);
        }
        EXPECT_EQ(kindOf(kioslaverc()), kind);
        if (kind == S_IFREG) {
            EXPECT_TRUE(readKioslaverc() == before);
        }
        EXPECT_FALSE(
            QFile::exists(home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.system_proxy_backup.plist")));
        removeEntry(kioslaverc());
    }
}

// Connected, then the kioslaverc can no longer be read: the restore or the off gives GNOME
// back all the same, and fails naming the kioslaverc, whose proxies stay on record. Once it
// can be read again, the next run gives the user's own back there too.
TEST_F(GandryPlasmaAcceptanceTest, AKioslavercUnreadAfterASwitchHoldsBackOnlyItself) {
    const QByteArray user = kUserSettings[1].file;
    const QString proxySchema = QStringLiteral("org.gnome.system.proxy");
    for (const UnreadKioslaverc& c : unreadForms(user)) {
        for (const QStringList& giveBack : {restore(), gandryArguments(QStringLiteral("off"))}) {
            SCOPED_TRACE(std::string(c.name) + ", " + giveBack.at(1).toStdString());
            QDir(home().configHome() + QStringLiteral("/quorrin")).removeRecursively();
            QDir(home().configHome() + QStringLiteral("/glib-2.0")).removeRecursively();
            gsettings({QStringLiteral("set"), proxySchema + QStringLiteral(".http"), QStringLiteral("host"),
                       QStringLiteral("proxy.corp.example")});
            gsettings({QStringLiteral("set"), proxySchema, QStringLiteral("mode"), QStringLiteral("manual")});
            const QString gnomeBefore = gsettings({QStringLiteral("list-recursively"), proxySchema});
            writeKioslaverc(user);
            ASSERT_EQ(gandry(global()), 0);
            const QByteArray switched = readKioslaverc();
            ASSERT_NE(switched, user);

            removeEntry(kioslaverc());
            ASSERT_NO_FATAL_FAILURE(c.make(kioslaverc()));
            const ProgramRun r = testsupport::runGandry(giveBack, c.denyOpen ? denyingOpen(env_, kioslaverc()) : env_);
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(r.exitStatus, 69) << r.err.toStdString();
            const QString reason = lastLine(r.err);
            EXPECT_TRUE(reason.contains(kioslaverc()) && reason.contains(QLatin1String(c.said))) << r.err.toStdString();
            EXPECT_EQ(gsettings({QStringLiteral("list-recursively"), proxySchema}), gnomeBefore);

            // Readable again, as the switch left it.
            removeEntry(kioslaverc());
            writeKioslaverc(switched);
            EXPECT_EQ(gandry(giveBack), 0);
            EXPECT_EQ(readKioslaverc(), user);
            EXPECT_EQ(gsettings({QStringLiteral("list-recursively"), proxySchema}), gnomeBefore);
        }
    }
}

// Exception lists of some megabytes, within what is read: the switch goes through and can be
// undone, as the record of the way back holds what the switch changes, not the user's list it
// leaves as it is. Each size and mode is a test of its own: a switch of megabytes runs long
// under the sanitizers.
struct ExceptionListCase {
    const char* name;
    int hosts;
};

void PrintTo(const ExceptionListCase& c, std::ostream* os) { *os << c.name; }

const ExceptionListCase kExceptionListCases[] = {
    {"1.6 MB of exceptions", 80000},
    {"3.9 MB of exceptions", 185000},
};

class GandryPlasmaLargeListAcceptanceTest
    : public GandryPlasmaAcceptanceTest,
      public ::testing::WithParamInterface<std::tuple<ExceptionListCase, const char*>> {};

TEST_P(GandryPlasmaLargeListAcceptanceTest, ASwitchThatGoesThroughCanAlwaysBeUndone) {
    const auto& [c, mode] = GetParam();
    QByteArray hosts;
    for (int i = 0; i < c.hosts; ++i) hosts += (i ? "," : "") + QByteArray::number(i) + ".hosts.example";
    const QByteArray user = withEntry(kEveryEntrySet, "NoProxyFor", hosts);
    ASSERT_LT(user.size(), 4 * 1024 * 1024);
    const QStringList connect = QLatin1String(mode) == QLatin1String("pac") ? pac() : global();
    SCOPED_TRACE(std::string(c.name) + ", " + connect.at(1).toStdString());
    writeKioslaverc(user);
    const QString gnomeBefore =
        gsettings({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});

    const ProgramRun run = testsupport::runGandry(connect, env_);
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exitStatus, 0) << run.err.toStdString();
    std::map<QString, QString> group = testsupport::kioslavercProxyGroup(readKioslaverc());
    if (connect.at(1) == QLatin1String("pac"))
        EXPECT_EQ(group[QStringLiteral("Proxy Config Script")], kGandryPacUrl);
    else
        EXPECT_EQ(group[QStringLiteral("httpProxy")], QStringLiteral("http://127.0.0.1 10807"));
    const ProgramRun undo = testsupport::runGandry(restore(), env_);
    ASSERT_TRUE(undo.finished) << undo.err.toStdString();
    EXPECT_EQ(undo.exitStatus, 0) << undo.err.toStdString();
    EXPECT_TRUE(readKioslaverc() == user);
    EXPECT_EQ(gsettings({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")}), gnomeBefore);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GandryPlasmaLargeListAcceptanceTest,
                         ::testing::Combine(::testing::ValuesIn(kExceptionListCases),
                                            ::testing::Values("pac", "global")),
                         [](const ::testing::TestParamInfo<std::tuple<ExceptionListCase, const char*>>& info) {
                             return std::to_string(std::get<0>(info.param).hosts) + "Hosts_" + std::get<1>(info.param);
                         });

TEST_F(GandryPlasmaAcceptanceTest, WithoutKioslavercOnlyGSettingsIsSwitched) {
    ASSERT_EQ(gandry(global()), 0);
    EXPECT_EQ(gnomeMode(), QStringLiteral("'manual'"));
    EXPECT_FALSE(QFile::exists(kioslaverc()));
    ASSERT_EQ(gandry(restore()), 0);
    EXPECT_FALSE(QFile::exists(kioslaverc()));
}

TEST_F(GandryPlasmaAcceptanceTest, AKillWhileProgramsAreToldLosesNothing) {
    const UserSettings& user = kUserSettings[1];
    writeKioslaverc(user.file);
    const QString gnomeBefore =
        gsettings({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    ASSERT_EQ(gandry(backup()), 0);

    // A session bus that takes the connection and never answers: the switch stops there,
    // after both stores were written and before the run is done, and is killed there.
    QLocalServer bus;
    const QString socket = home().path() + QStringLiteral("/bus");
    ASSERT_TRUE(bus.listen(socket));
    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(testsupport::binDir() + QStringLiteral("/Gandry"), global());
    ASSERT_TRUE(run.waitForStarted(10000));
    ASSERT_TRUE(bus.waitForNewConnection(30000));
    ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
    ASSERT_TRUE(run.waitForFinished(30000));
    ASSERT_EQ(run.exitStatus(), QProcess::CrashExit);
    ASSERT_EQ(testsupport::kioslavercProxyGroup(readKioslaverc())[QStringLiteral("httpProxy")],
              QStringLiteral("http://127.0.0.1 10807"));

    // The application's next connect backs up first (with no ports), then stops.
    ASSERT_EQ(gandry(backup()), 0);
    ASSERT_EQ(gandry(restore()), 0);
    EXPECT_EQ(readKioslaverc(), user.file);
    EXPECT_EQ(gsettings({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")}), gnomeBefore);
}

TEST_F(GandryPlasmaAcceptanceTest, RunningProgramsAreToldToReload) {
    writeKioslaverc(kUserSettings[0].file);
    QProcess daemon;
    const QString address = startPrivateBus(daemon, home().path() + QStringLiteral("/bus"));
    ASSERT_FALSE(address.isEmpty()) << "no session bus of the test's own";

    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), address,
                                                   QStringLiteral("type='signal',interface='org.kde.KIO.Scheduler'")});
    ASSERT_TRUE(monitor.waitForStarted(10000));
    QByteArray seen;
    // It has become a monitor once it lost its own name.
    while (!seen.contains("member=NameLost") && monitor.waitForReadyRead(30000)) seen += monitor.readAll();
    ASSERT_TRUE(seen.contains("member=NameLost")) << seen.toStdString();

    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    ASSERT_EQ(gandry(global(), env), 0);
    const QByteArray signal =
        "path=/KIO/Scheduler; interface=org.kde.KIO.Scheduler; member=reparseSlaveConfiguration\n   string \"\"";
    while (!seen.contains(signal) && monitor.waitForReadyRead(30000)) seen += monitor.readAll();
    EXPECT_TRUE(seen.contains(signal)) << seen.toStdString();

    endProcesses({&monitor, &daemon});
}

// kded's PAC client keeps the script it loaded until it is reset: every switch and every
// restore resets it, on kded5 and on kded6 (a stand-in for both on the test's own bus).
TEST_F(GandryPlasmaAcceptanceTest, PlasmasPacClientIsResetAtEverySwitch) {
    writeKioslaverc(kUserSettings[0].file);
    QProcess daemon;
    const QString address = startPrivateBus(daemon, home().path() + QStringLiteral("/bus"));
    ASSERT_FALSE(address.isEmpty()) << "no session bus of the test's own";
    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    QProcess kded;
    kded.setProcessEnvironment(env);
    kded.start(testsupport::binDir() + QStringLiteral("/fake_kded"),
               {QStringLiteral("org.kde.kded5"), QStringLiteral("org.kde.kded6")});
    ASSERT_TRUE(kded.waitForStarted(10000));
    QByteArray seen;
    auto waitFor = [&](const QByteArray& text) {
        while (!seen.contains(text) && kded.waitForReadyRead(30000)) seen += kded.readAll();
        return seen.contains(text);
    };
    ASSERT_TRUE(waitFor("ready\n")) << seen.toStdString();

    for (const QStringList& step : {pac(), global(), restore()}) {
        SCOPED_TRACE(step.at(1).toStdString());
        seen.clear();
        ASSERT_EQ(gandry(step, env), 0);
        EXPECT_TRUE(waitFor("reset org.kde.kded5\n")) << seen.toStdString();
        EXPECT_TRUE(waitFor("reset org.kde.kded6\n")) << seen.toStdString();
    }
    EXPECT_EQ(readKioslaverc(), kUserSettings[0].file);

    endProcesses({&kded, &daemon});
}

// KIO's own HTTP client as Plasma's programs use it: kioclient5 reads kioslaverc (in the
// test's XDG_CONFIG_HOME) in a session of the test's own, with recording HTTP servers on
// 127.0.0.1 as the origin and as the proxies.
class KioClientAcceptanceTest : public GandryPlasmaAcceptanceTest {
protected:
    void SetUp() override {
        GandryPlasmaAcceptanceTest::SetUp();
        if (!QFile::exists(QStringLiteral("/usr/bin/kioclient5"))) GTEST_SKIP() << "kioclient5 is not installed";
        const QString address = startPrivateBus(bus_, home().path() + QStringLiteral("/bus"));
        ASSERT_FALSE(address.isEmpty()) << "no session bus of the test's own";
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            env_.remove(QString::fromLatin1(name));
    }
    void TearDown() override {
        endProcesses({&kded_, &bus_});
        GandryPlasmaAcceptanceTest::TearDown();
    }

    // What kioclient5 reads at `url`; nothing when the fetch failed.
    std::optional<QString> fetch(const QString& url) {
        const ProgramRun r =
            testsupport::runProgram(QStringLiteral("/usr/bin/kioclient5"), {QStringLiteral("cat"), url}, env_);
        EXPECT_TRUE(r.finished) << url.toStdString();
        if (!r.finished || r.exitStatus != 0) return std::nullopt;
        return r.out;
    }

    // Plasma's kded with its PAC client loaded, as a Plasma session runs it.
    void startKded() {
        kded_.setProcessEnvironment(env_);
        kded_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kded_.setStandardOutputFile(QProcess::nullDevice());
        kded_.start(QStringLiteral("/usr/bin/kded5"), {});
        ASSERT_TRUE(kded_.waitForStarted(10000));
        ProgramRun load;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                load = testsupport::runProgram(
                    QStringLiteral("/usr/bin/gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                     QStringLiteral("org.kde.kded5"), QStringLiteral("--object-path"), QStringLiteral("/kded"),
                     QStringLiteral("--method"), QStringLiteral("org.kde.kded5.loadModule"),
                     QStringLiteral("proxyscout")},
                    env_);
                return load.out.trimmed() == QLatin1String("(true,)");
            },
            60s))
            << load.out.toStdString() << load.err.toStdString();
    }

    QProcess bus_;
    QProcess kded_;
};

TEST_F(KioClientAcceptanceTest, GlobalModeSendsLoopbackDirectAndTheRestThroughTheProxy) {
    testsupport::LocalOrigin origin("origin\n");
    testsupport::LocalOrigin proxy("proxied\n");
    ASSERT_NE(origin.port(), 0);
    ASSERT_NE(proxy.port(), 0);
    // The user's own proxy, with an exception list that names no loopback host.
    const QByteArray user =
        "[Proxy Settings]\n"
        "NoProxyFor=.corp.example\n"
        "ProxyType=1\n"
        "httpProxy=http://proxy.corp.example 3128\n"
        "httpsProxy=http://proxy.corp.example 3128\n";
    writeKioslaverc(user);
    const testsupport::ClosedLoopbackPort socks;
    ASSERT_EQ(
        gandry(gandryArguments(QStringLiteral("global"), QString::number(proxy.port()), QString::number(socks.port()))),
        0);

    // Where each fetch must go: straight to the origin, or to the proxy. Nothing listens on
    // the IPv6 loopback: that fetch fails, and must not reach the proxy either.
    enum class Goes { toOrigin, directAndRefused, toProxy };
    const QString port = QString::number(origin.port());
    const std::pair<QString, Goes> fetches[] = {
        {QStringLiteral("http://127.0.0.1:%1/by-address").arg(port), Goes::toOrigin},
        {QStringLiteral("http://localhost:%1/by-name").arg(port), Goes::toOrigin},
        {QStringLiteral("http://[::1]:%1/by-v6-address").arg(port), Goes::directAndRefused},
        {QStringLiteral("http://www.quorrin-test.invalid/outside"), Goes::toProxy},
    };
    for (const auto& [url, goes] : fetches) {
        SCOPED_TRACE(url.toStdString());
        const qsizetype originSeen = origin.targets().size();
        const qsizetype proxySeen = proxy.targets().size();
        const std::optional<QString> got = fetch(url);
        const QStringList atOrigin = origin.targets().mid(originSeen);
        const QStringList atProxy = proxy.targets().mid(proxySeen);
        switch (goes) {
            case Goes::toOrigin:
                EXPECT_EQ(got, std::optional<QString>(QStringLiteral("origin\n")));
                EXPECT_EQ(atOrigin, QStringList{QUrl(url).path()});
                EXPECT_EQ(atProxy, QStringList()) << atProxy.join(u' ').toStdString();
                break;
            case Goes::directAndRefused:
                EXPECT_EQ(got, std::nullopt);
                EXPECT_EQ(atProxy, QStringList()) << atProxy.join(u' ').toStdString();
                break;
            case Goes::toProxy:
                EXPECT_EQ(got, std::optional<QString>(QStringLiteral("proxied\n")));
                EXPECT_EQ(atOrigin, QStringList());
                EXPECT_EQ(atProxy, QStringList{url});
                break;
        }
    }

    // Given back, the user's file is as it was and nothing goes to our port any more.
    ASSERT_EQ(gandry(restore()), 0);
    EXPECT_EQ(readKioslaverc(), user);
    const int proxyHits = proxy.hits();
    EXPECT_EQ(fetch(QStringLiteral("http://www.quorrin-test.invalid/after")), std::nullopt);
    EXPECT_EQ(proxy.hits(), proxyHits);
}

// The PAC client answers from the script the settings name now: ours after a switch, the
// user's own again after the restore, though it had loaded the user's first.
TEST_F(KioClientAcceptanceTest, PacModeIsFollowedAtOnceAndTheUsersScriptAfterTheRestore) {
    testsupport::LocalOrigin ourProxy("through ours\n");
    testsupport::LocalOrigin usersProxy("through the user's\n");
    const auto script = [](const testsupport::LocalOrigin& proxy) {
        return QStringLiteral(
                   "function FindProxyForURL(url, host) {\n"
                   "  return host == \"www.quorrin-test.invalid\" ? \"PROXY 127.0.0.1:%1\" : \"DIRECT\";\n"
                   "}\n")
            .arg(proxy.port())
            .toStdString();
    };
    testsupport::LocalOrigin ourPac(script(ourProxy));
    testsupport::LocalOrigin usersPac(script(usersProxy));
    const QByteArray user =
        "[Proxy Settings]\n"
        "NoProxyFor=\n"
        "Proxy Config Script=" +
        usersPac.url().toUtf8() +
        "wpad.dat\n"
        "ProxyType=2\n";
    writeKioslaverc(user);
    startKded();
    if (HasFatalFailure()) return;
    const QString listed = QStringLiteral("http://www.quorrin-test.invalid/");

    EXPECT_EQ(fetch(listed + QStringLiteral("before")), std::optional<QString>(QStringLiteral("through the user's\n")));
    ASSERT_EQ(gandry({QStringLiteral("-mode"), QStringLiteral("pac"), QStringLiteral("-pac-url"),
                      ourPac.url() + QStringLiteral("pac/proxy.js"), QStringLiteral("-http-port"), QString(),
                      QStringLiteral("-sock-port"), QString()}),
              0);
    EXPECT_EQ(fetch(listed + QStringLiteral("switched")), std::optional<QString>(QStringLiteral("through ours\n")));
    ASSERT_EQ(gandry(restore()), 0);
    EXPECT_EQ(readKioslaverc(), user);
    EXPECT_EQ(fetch(listed + QStringLiteral("restored")),
              std::optional<QString>(QStringLiteral("through the user's\n")));
    EXPECT_EQ(ourProxy.targets(), QStringList{listed + QStringLiteral("switched")});
    EXPECT_EQ(usersProxy.targets(),
              (QStringList{listed + QStringLiteral("before"), listed + QStringLiteral("restored")}));
}

}  // namespace
