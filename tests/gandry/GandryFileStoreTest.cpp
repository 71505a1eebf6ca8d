// Gandry run as its own process on a file store shaped like the network services.
#include "platform/PropertyList.h"
#include "support/GandryProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <map>

using testsupport::IsolatedTest;
using testsupport::readPlistFile;
using testsupport::runGandry;
using testsupport::writePlistFile;

namespace {

const QString kPacUrl = QStringLiteral("http://127.0.0.1:10805/pac/proxy.js");
const QString kCommitLine = QStringLiteral("after SCPreferencesCommitChanges: commitRet = true, applyRet = true");

QVariantMap service(const QString& hardware, const QVariantMap& proxies) {
    QVariantMap s{{QStringLiteral("Proxies"), proxies}, {QStringLiteral("UserDefinedName"), hardware}};
    if (!hardware.isEmpty()) s.insert(QStringLiteral("Interface"), QVariantMap{{QStringLiteral("Hardware"), hardware}});
    return s;
}

QVariantMap manualProxy(const QString& kind, const QString& host, qint64 port) {
    return {{kind + QStringLiteral("Enable"), qint64(1)},
            {kind + QStringLiteral("Proxy"), host},
            {kind + QStringLiteral("Port"), port}};
}

QVariantMap merged(QVariantMap a, const QVariantMap& b) {
    a.insert(b);
    return a;
}

QVariantMap globalDict(std::optional<qint64> http, std::optional<qint64> socks) {
    QVariantMap d;
    if (socks) d.insert(manualProxy(QStringLiteral("SOCKS"), QStringLiteral("127.0.0.1"), *socks));
    if (http) {
        d.insert(manualProxy(QStringLiteral("HTTP"), QStringLiteral("127.0.0.1"), *http));
        d.insert(manualProxy(QStringLiteral("HTTPS"), QStringLiteral("127.0.0.1"), *http));
    }
    if (http || socks) d.insert(QStringLiteral("ExcludeSimpleHostnames"), qint64(1));
    return d;
}

QVariantMap pacDict(const QString& url) {
    return {{QStringLiteral("ProxyAutoConfigEnable"), qint64(1)}, {QStringLiteral("ProxyAutoConfigURLString"), url}};
}

const QStringList kTaken = {QStringLiteral("wifi"), QStringLiteral("ethernet"), QStringLiteral("airport")};
const QStringList kNeverTaken = {QStringLiteral("bluetooth"), QStringLiteral("bare"), QStringLiteral("lowercase")};

// The user's own settings: a corporate proxy with exceptions, a PAC file on the LAN, a
// local Tor SOCKS proxy (loopback, but not on our ports), and services of other kinds.
QVariantMap userServices() {
    return {
        {QStringLiteral("wifi"),
         service(QStringLiteral("Wi-Fi"),
                 merged(manualProxy(QStringLiteral("HTTP"), QStringLiteral("proxy.corp"), 3128),
                        {{QStringLiteral("ExceptionsList"), QVariantList{QStringLiteral("*.local")}},
                         {QStringLiteral("FTPPassive"), qint64(1)}}))},
        {QStringLiteral("ethernet"),
         service(QStringLiteral("Ethernet"), pacDict(QStringLiteral("http://wpad.corp/wpad.dat")))},
        {QStringLiteral("airport"),
         service(QStringLiteral("AirPort"), manualProxy(QStringLiteral("SOCKS"), QStringLiteral("127.0.0.1"), 9050))},
        {QStringLiteral("bluetooth"),
         service(QStringLiteral("Bluetooth"), manualProxy(QStringLiteral("HTTP"), QStringLiteral("127.0.0.1"), 10807))},
        {QStringLiteral("bare"), service(QString(), globalDict(10807, 10809))},
        {QStringLiteral("lowercase"), service(QStringLiteral("wi-fi"), pacDict(kPacUrl))},
    };
}

QVariantMap proxiesOf(const QVariantMap& services, const QString& id) {
    return services.value(id).toMap().value(QStringLiteral("Proxies")).toMap();
}

QStringList args(const QString& mode, const QString& http = QString(), const QString& socks = QString(),
                 const QString& pac = kPacUrl) {
    return {QStringLiteral("-mode"),      mode, QStringLiteral("-pac-url"),   pac,
            QStringLiteral("-http-port"), http, QStringLiteral("-sock-port"), socks};
}

class GandryFileStoreTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        storePath_ = home().path() + QStringLiteral("/services.plist");
        env_ = testsupport::isolatedProgramEnvironment();
        env_.insert(QStringLiteral("QUORRIN_PROXY_STORE"), QStringLiteral("file:") + storePath_);
    }

    QString backupPath() const {
        return home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.system_proxy_backup.plist");
    }
    QString recordPath() const {
        return home().configHome() + QStringLiteral("/quorrin/com.zantor.mac.system_proxy_applied.plist");
    }
    void seed(const QVariantMap& services) { ASSERT_TRUE(writePlistFile(storePath_, services)); }
    QVariantMap services() const { return readPlistFile(storePath_).value_or(QVariantMap()); }

    // Runs Gandry and expects it to end on its own.
    testsupport::ProgramRun run(const QStringList& arguments) {
        testsupport::ProgramRun r = runGandry(arguments, env_);
        EXPECT_TRUE(r.finished) << r.err.toStdString();
        return r;
    }
    void runOk(const QStringList& arguments) {
        const testsupport::ProgramRun r = run(arguments);
        EXPECT_EQ(r.exitStatus, 0) << arguments.join(u' ').toStdString() << "\n" << r.err.toStdString();
    }

    QString storePath_;
    QProcessEnvironment env_;
};

struct ModeCase {
    const char* name;
    QStringList arguments;
    std::optional<QVariantMap> written;  // none: every service keeps its own
};

TEST_F(GandryFileStoreTest, WritesTheProxiesOfTheModeIntoWifiEthernetAndAirPortOnly) {
    const std::vector<ModeCase> cases = {
        {"global, both ports", args("global", "10807", "10809"), globalDict(10807, 10809)},
        {"global, 1024 is not usable", args("global", "1025", "1024"), globalDict(1025, std::nullopt)},
        {"global, 65536 is not usable", args("global", "65535", "65536"), globalDict(65535, std::nullopt)},
        {"global, SOCKS only", args("global", "", "1025"), globalDict(std::nullopt, 1025)},
        {"global, leading zero is still digits", args("global", "010807", "abc"), globalDict(10807, std::nullopt)},
        {"global, no usable port", args("global", "abc", ""), QVariantMap()},
        {"global, signs and blanks are not digits", args("global", "+2000", " 2000"), QVariantMap()},
        {"global, huge number", args("global", "99999999999999999999", "-1"), QVariantMap()},
        {"pac", args("pac", "10807", "10809"), pacDict(kPacUrl)},
        {"pac, empty URL", args("pac", "", "", ""), pacDict(QString())},
        {"unknown mode is manual", args("bogus", "10807", "10809"), std::nullopt},
        {"mode names are case sensitive", args("Global", "10807", "10809"), std::nullopt},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(backupPath());
        seed(userServices());
        const testsupport::ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.err.toStdString();
        // Manual over the user's own settings has nothing to give back, so nothing to store.
        EXPECT_EQ(r.out.split(u'\n').contains(kCommitLine), c.written.has_value()) << r.out.toStdString();
        const QVariantMap after = services();
        for (const QString& id : kTaken) {
            SCOPED_TRACE(id.toStdString());
            EXPECT_EQ(proxiesOf(after, id), c.written.value_or(proxiesOf(userServices(), id)));
        }
        for (const QString& id : kNeverTaken) EXPECT_EQ(after.value(id), userServices().value(id)) << id.toStdString();
        // Taking over the user's own settings saves them first; putting back saves nothing.
        if (c.written) {
            EXPECT_EQ(readPlistFile(backupPath()), userServices());
        } else {
            EXPECT_FALSE(QFile::exists(backupPath()));
        }
    }
}

TEST_F(GandryFileStoreTest, BackupGlobalRestoreGivesEachServiceItsOwnSettingsBack) {
    seed(userServices());
    const testsupport::ProgramRun backup = run(args("backup", "", "", ""));
    EXPECT_EQ(backup.exitStatus, 0);
    EXPECT_TRUE(backup.out.isEmpty()) << backup.out.toStdString();
    EXPECT_EQ(services(), userServices());
    EXPECT_EQ(testsupport::fileMode(backupPath()), 0600);
    QFile file(backupPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml"));
    EXPECT_EQ(readPlistFile(backupPath()), userServices());

    runOk(args("global", "10807", "10809"));
    EXPECT_EQ(proxiesOf(services(), QStringLiteral("wifi")), globalDict(10807, 10809));

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first restore" : "restore again");
        runOk(args("restore"));
        EXPECT_EQ(services(), userServices());
    }
}

TEST_F(GandryFileStoreTest, ASecondBackupWhileOurProxiesAreSetKeepsTheUsersSettings) {
    struct Flow {
        const char* name;
        std::vector<QStringList> steps;
    };
    const std::vector<Flow> flows = {
        {"global twice",
         {args("backup"), args("global", "10807", "10809"), args("backup", "10807", "10809"), args("restore")}},
        {"pac twice", {args("backup"), args("pac"), args("backup"), args("restore")}},
        {"pac then global",
         {args("backup"), args("pac"), args("backup"), args("global", "10807", "10809"),
          args("backup", "10807", "10809"), args("off")}},
        {"manual puts back too",
         {args("backup"), args("global", "2000", "2001"), args("backup", "2000", "2001"), args("manual")}},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        QFile::remove(backupPath());
        seed(userServices());
        for (const QStringList& step : flow.steps) runOk(step);
        EXPECT_EQ(services(), userServices());
    }
}

TEST_F(GandryFileStoreTest, ADamagedBackupTouchesNothingAndAnUnreadableOneFailsARunThatTookOursOff) {
    // Each damaged backup holds proxies that would be applied if it were read anyway.
    const QVariantMap tempting = {{QStringLiteral("wifi"), service(QStringLiteral("Wi-Fi"), QVariantMap())}};
    QVariantMap textPort = proxiesOf(userServices(), QStringLiteral("wifi"));
    textPort.insert(QStringLiteral("HTTPProxy"), QStringLiteral("elsewhere.example"));
    textPort.insert(QStringLiteral("HTTPPort"), QStringLiteral("3128"));
    QVariantMap oversize = tempting;
    // Past the bound that the tool writes and reads its backup with (16 MiB).
    oversize.insert(QStringLiteral("padding"), QString(17 * 1024 * 1024, u'x'));
    QByteArray withNul = PropertyList::toXml(tempting).replace("\n", "\r\n");
    ASSERT_TRUE(withNul.contains("Wi-Fi"));
    withNul.replace("Wi-Fi", QByteArray("Wi\0Fi", 5));
    struct Damage {
        const char* name;
        std::function<void(const QString&)> make;
        int status;
    };
    auto bytes = [](QByteArray content) {
        return [content](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
    };
    auto plist = [](QVariant root) {
        return [root](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(PropertyList::toXml(root));
        };
    };
    // A file that cannot be read as a backup fails a run that took our proxies off, since
    // the user's own could not be put in their place; an entry that cannot be used is a
    // service with nothing saved. Over the user's own settings there is nothing to give back.
    const std::vector<Damage> cases = {
        {"missing", [](const QString&) {}, 0},
        {"empty file", bytes(""), 66},
        {"not a property list", bytes("HTTPEnable=1\n"), 66},
        {"truncated", bytes(PropertyList::toXml(tempting).left(120)), 66},
        {"an array", plist(QVariantList{tempting}), 66},
        {"entry is text", plist(QVariantMap{{QStringLiteral("wifi"), QStringLiteral("Proxies")}}), 0},
        {"entry without Proxies", plist(QVariantMap{{QStringLiteral("wifi"), QVariantMap{}}}), 0},
        {"Proxies is a list",
         plist(QVariantMap{{QStringLiteral("wifi"), QVariantMap{{QStringLiteral("Proxies"), QVariantList{}}}}}), 0},
        {"port as text", plist(QVariantMap{{QStringLiteral("wifi"), service(QStringLiteral("Wi-Fi"), textPort)}}), 0},
        {"oversize", plist(oversize), 66},
        // Read by the parsing library, which aborts when asked for a text holding a NUL.
        {"CR LF line ends and a text holding a NUL", bytes(withNul), 66},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }, 66},
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, 66},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(backupPath()).removeRecursively();
        QFile::remove(backupPath());
        QDir().mkpath(QFileInfo(backupPath()).absolutePath());
        c.make(backupPath());
        for (const char* mode : {"restore", "off", "manual"}) {
            SCOPED_TRACE(mode);
            seed(userServices());
            EXPECT_EQ(run(args(mode)).exitStatus, 0);
            EXPECT_EQ(services(), userServices());

            // Our proxies on Wi-Fi, on the application's default ports, by which they are known
            // without a record.
            QFile::remove(recordPath());
            QVariantMap connected = userServices();
            connected.insert(QStringLiteral("wifi"), service(QStringLiteral("Wi-Fi"), globalDict(10807, 10809)));
            seed(connected);
            EXPECT_EQ(run(args(mode)).exitStatus, c.status);
            QVariantMap cleared = userServices();
            cleared.insert(QStringLiteral("wifi"), service(QStringLiteral("Wi-Fi"), QVariantMap()));
            EXPECT_EQ(services(), cleared);
        }
    }
}

TEST_F(GandryFileStoreTest, WithNothingSavedOnlyOurOwnProxiesAreCleared) {
    QVariantMap seeded = userServices();
    seeded.insert(QStringLiteral("wifi"), service(QStringLiteral("Wi-Fi"), globalDict(10807, 10809)));
    seeded.insert(QStringLiteral("ethernet"), service(QStringLiteral("Ethernet"), pacDict(kPacUrl)));
    // The application hands over its PAC URL with a version of the script in the query.
    seeded.insert(QStringLiteral("ethernet-versioned"),
                  service(QStringLiteral("Ethernet"), pacDict(kPacUrl + QStringLiteral("?v=0123456789ab"))));
    seeded.insert(
        QStringLiteral("wifi-localhost"),
        service(QStringLiteral("Wi-Fi"), manualProxy(QStringLiteral("HTTP"), QStringLiteral("localhost"), 10807)));
    // A PAC file of ours beside a proxy of the user's: the user's proxy stays, ours goes.
    seeded.insert(
        QStringLiteral("wifi-mixed"),
        service(QStringLiteral("Wi-Fi"),
                merged(pacDict(kPacUrl), manualProxy(QStringLiteral("HTTP"), QStringLiteral("proxy.corp"), 3128))));
    seeded.insert(QStringLiteral("wifi-remote-pac"),
                  service(QStringLiteral("Wi-Fi"), pacDict(QStringLiteral("http://pac.corp/pac/proxy.js"))));
    seeded.insert(QStringLiteral("wifi-other-pac"),
                  service(QStringLiteral("Wi-Fi"), pacDict(QStringLiteral("http://127.0.0.1:10805/proxy.pac"))));
    struct Case {
        const char* name;
        QString http, socks;
        bool record;  // a record of what the tool applied, which holds nothing
        QStringList cleared;
        std::map<QString, QVariantMap> partly;  // what is left where only some proxies are known as ours
    };
    const QVariantMap usersHttp = manualProxy(QStringLiteral("HTTP"), QStringLiteral("proxy.corp"), 3128);
    // Our SOCKS proxy on a port that this run does not know as ours.
    const QVariantMap unknownSocks = globalDict(std::nullopt, 10809);
    const std::vector<Case> cases = {
        {"our ports given",
         "10807",
         "10809",
         true,
         {QStringLiteral("wifi"), QStringLiteral("ethernet"), QStringLiteral("ethernet-versioned"),
          QStringLiteral("wifi-localhost")},
         {{QStringLiteral("wifi-mixed"), usersHttp}}},
        {"only the HTTP port given",
         "10807",
         "",
         true,
         {QStringLiteral("ethernet"), QStringLiteral("ethernet-versioned"), QStringLiteral("wifi-localhost")},
         {{QStringLiteral("wifi-mixed"), usersHttp}, {QStringLiteral("wifi"), unknownSocks}}},
        {"no ports: only the PAC URL tells",
         "",
         "",
         true,
         {QStringLiteral("ethernet"), QStringLiteral("ethernet-versioned")},
         {{QStringLiteral("wifi-mixed"), usersHttp}}},
        {"Tor's port given too",
         "10807",
         "9050",
         true,
         {QStringLiteral("ethernet"), QStringLiteral("ethernet-versioned"), QStringLiteral("wifi-localhost"),
          QStringLiteral("airport")},
         {{QStringLiteral("wifi-mixed"), usersHttp}, {QStringLiteral("wifi"), unknownSocks}}},
        // Without a record the application's own ports tell too (its defaults here).
        {"no record, no ports",
         "",
         "",
         false,
         {QStringLiteral("wifi"), QStringLiteral("ethernet"), QStringLiteral("ethernet-versioned"),
          QStringLiteral("wifi-localhost")},
         {{QStringLiteral("wifi-mixed"), usersHttp}}},
        {"no record, Tor's port given",
         "",
         "9050",
         false,
         {QStringLiteral("wifi"), QStringLiteral("ethernet"), QStringLiteral("ethernet-versioned"),
          QStringLiteral("wifi-localhost"), QStringLiteral("airport")},
         {{QStringLiteral("wifi-mixed"), usersHttp}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(seeded);
        QFile::remove(recordPath());
        QDir().mkpath(QFileInfo(recordPath()).absolutePath());
        if (c.record) {
            ASSERT_TRUE(writePlistFile(recordPath(), {{QStringLiteral("Applied"), QVariantMap()}}));
        }
        runOk(args("off", c.http, c.socks));
        const QVariantMap after = services();
        for (auto it = seeded.cbegin(); it != seeded.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            if (c.cleared.contains(it.key()))
                EXPECT_EQ(proxiesOf(after, it.key()), QVariantMap());
            else if (c.partly.count(it.key()))
                EXPECT_EQ(proxiesOf(after, it.key()), c.partly.at(it.key()));
            else
                EXPECT_EQ(after.value(it.key()), it.value());
        }
    }
}

TEST_F(GandryFileStoreTest, ReadsTheCommandLineByPosition) {
    struct Case {
        const char* name;
        QStringList arguments;
        int status;
        std::optional<QVariantMap> wifi;  // none: unchanged
    };
    QStringList seven = args("global", "10807", "10809");
    seven.removeLast();
    QStringList ten = args("global", "10807", "10809");
    ten << QStringLiteral("2000");
    const std::vector<Case> cases = {
        {"no arguments", {}, 64, std::nullopt},
        {"seven arguments", seven, 64, std::nullopt},
        {"other flag texts",
         {"--whatever", "global", "-pac", kPacUrl, "", "10807", "-socks", "10809"},
         0,
         globalDict(10807, 10809)},
        {"a tenth argument is ignored", ten, 0, globalDict(10807, 10809)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(backupPath());
        seed(userServices());
        const testsupport::ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitStatus, c.status);
        if (c.status == 64) {
            EXPECT_EQ(r.out, QStringLiteral("Usage: Gandry -mode <global|manual|pac|off|restore|backup> -pac <url> "
                                            "-http-port <port> -sock-port <port>\n"));
        }
        EXPECT_EQ(proxiesOf(services(), QStringLiteral("wifi")),
                  c.wifi.value_or(proxiesOf(userServices(), QStringLiteral("wifi"))));
        // A connect saves the user's settings it takes over; a refused command line saves nothing.
        EXPECT_EQ(QFile::exists(backupPath()), c.wifi.has_value());
    }
}

TEST_F(GandryFileStoreTest, EachKindOfFailureHasItsOwnExitStatus) {
    const QString longName = home().path() + u'/' + QString(250, u's');
    QVariantMap bulky = userServices();
    bulky.insert(QStringLiteral("bulky"),
                 service(QStringLiteral("Bluetooth"), {{QStringLiteral("Padding"), QString(17 * 1024 * 1024, u'x')}}));
    struct Case {
        const char* name;
        QString store;  // the QUORRIN_PROXY_STORE value
        std::function<void()> prepare;
        QStringList arguments;
        int status;
        bool userSettingsSaved = false;  // the backup holds them afterwards
    };
    const std::vector<Case> cases = {
        {"store file missing", "file:" + home().path() + "/none.plist", [] {}, args("backup"), 69},
        {"store file not a plist", QString(),
         [&] {
             QFile f(storePath_);
             f.open(QIODevice::WriteOnly);
             f.write("x");
         },
         args("global", "10807", "10809"), 69},
        {"no services", QString(), [&] { seed({}); }, args("global", "10807", "10809"), 69},
        {"unknown store", "registry", [] {}, args("backup"), 69},
        {"relative store path", "file:services.plist", [] {}, args("backup"), 69},
        // Settings larger than a backup may be (16 MiB): a backup that stands in the way,
        // whatever it is, is moved aside instead.
        {"backup cannot be written", QString(), [&] { seed(bulky); }, args("backup"), 73},
        // Nothing is switched while the settings taken over cannot be saved.
        {"connect, backup cannot be written", QString(), [&] { seed(bulky); }, args("global", "10807", "10809"), 73},
        // The temporary file of the atomic write gets a name longer than the system allows.
        {"commit fails", "file:" + longName, [&] { ASSERT_TRUE(writePlistFile(longName, userServices())); },
         args("global", "10807", "10809"), 74, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QFileInfo(backupPath()).absolutePath()).removeRecursively();
        QFile::remove(storePath_);
        QProcessEnvironment env = env_;
        if (!c.store.isNull()) env.insert(QStringLiteral("QUORRIN_PROXY_STORE"), c.store);
        c.prepare();
        const testsupport::ProgramRun r = runGandry(c.arguments, env);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitStatus, c.status) << r.err.toStdString();
        if (c.userSettingsSaved) {
            EXPECT_EQ(readPlistFile(backupPath()), userServices());
        } else if (c.status != 73) {
            EXPECT_FALSE(QFileInfo(backupPath()).isFile());
        }
        if (c.status == 73) {
            EXPECT_EQ(services(), bulky);
        }
    }
    EXPECT_EQ(readPlistFile(longName), userServices());
}

// What /proc shows of process `pid`'s main thread: whether it still runs (neither gone nor
// a zombie), whether it has `path` open, whether it sleeps in a timed sleep at this moment,
// and how often it has gone to sleep of its own accord so far.
struct MainThread {
    bool running = false;
    bool hasOpen = false;
    bool inTimedSleep = false;
    qint64 sleeps = 0;
};

MainThread mainThreadOf(qint64 pid, const QString& path) {
    MainThread seen;
    const QString task = QStringLiteral("/proc/%1/task/%1/").arg(pid);
    QFile status(task + QStringLiteral("status"));
    if (!status.open(QIODevice::ReadOnly)) return seen;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:")) seen.running = !line.contains("Z (zombie)") && !line.contains("X (dead)");
        if (line.startsWith("voluntary_ctxt_switches:")) seen.sleeps = line.mid(24).trimmed().toLongLong();
    }
    // The number of the system call it is blocked in ("running" while it runs).
    QFile syscall(task + QStringLiteral("syscall"));
    if (syscall.open(QIODevice::ReadOnly)) {
        bool number = false;
        const long call = syscall.readAll().split(' ').value(0).trimmed().toLong(&number);
        seen.inTimedSleep = number && (call == SYS_clock_nanosleep
#ifdef SYS_nanosleep
                                       || call == SYS_nanosleep
#endif
                                      );
    }
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds + u'/' + fd) == path) seen.hasOpen = true;
    return seen;
}

TEST_F(GandryFileStoreTest, WaitsForARunThatHoldsTheLock) {
    seed(userServices());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(backupPath()).absolutePath()));
    const QString lockFile = backupPath() + ".lock";
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    QProcess gandry;
    gandry.setProcessEnvironment(env_);
    gandry.start(testsupport::binDir() + "/Gandry", args("global", "10807", "10809"));
    ASSERT_TRUE(gandry.waitForStarted(10000));
    // Gandry reached the lock and waits there: seen in three different timed sleeps with the
    // lock file open (it sleeps nowhere else once that is open), without ending and without
    // touching the store. Seen, not timed: a busy machine only makes it take longer. The
    // bound stays below the ten seconds after which Gandry gives up.
    const qint64 pid = gandry.processId();
    const QString canonicalLock = QFileInfo(lockFile).canonicalFilePath();
    constexpr int kSleepsSeen = 3;
    int sleepsSeen = 0;
    qint64 lastSleep = -1;
    MainThread seen;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            seen = mainThreadOf(pid, canonicalLock);
            if (!seen.running) return true;
            if (seen.hasOpen && seen.inTimedSleep && seen.sleeps != lastSleep) {
                lastSleep = seen.sleeps;
                ++sleepsSeen;
            }
            return sleepsSeen >= kSleepsSeen;
        },
        std::chrono::seconds(8)));
    EXPECT_TRUE(seen.running) << "Gandry ended while another run held the lock";
    EXPECT_EQ(sleepsSeen, kSleepsSeen) << "Gandry was not seen waiting with the lock file open";
    EXPECT_EQ(services(), userServices());

    ::close(fd);
    ASSERT_TRUE(gandry.waitForFinished(30000));
    EXPECT_EQ(gandry.exitCode(), 0);
    EXPECT_EQ(proxiesOf(services(), QStringLiteral("wifi")), globalDict(10807, 10809));
}

}  // namespace
