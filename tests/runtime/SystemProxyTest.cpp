#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/model/SettingsKey.h"
#include "Quorrin/runtime/PacFile.h"
#include "Quorrin/runtime/PacServer.h"
#include "Quorrin/runtime/ShowToast.h"
#include "Quorrin/runtime/SystemProxy.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

namespace {

using testsupport::ListeningSocket;

// One recorded toast. An empty `seconds` means the caller gave no duration, which is not equal to
// any given number. The defaulted comparison is what lets whole vectors of toasts be compared at
// once.
struct Toast {
    QString message;
    std::optional<double> seconds;
    bool operator==(const Toast&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Toast. A toast of "x" for 2 seconds prints as "x" for 2.000000.
void PrintTo(const Toast& t, std::ostream* os) {
    *os << '"' << t.message.toStdString() << "\" for " << (t.seconds ? std::to_string(*t.seconds) : "default");
}

// A resources folder of our own, with the toasts and the core stop recorded.
class RuntimeTest : public testsupport::IsolatedTest {
protected:
    // Both callbacks capture `this`, so the ones they replace are kept for TearDown to put back.
    void SetUp() override {
        IsolatedTest::SetUp();
        resources_ = testsupport::layOutResources();
        previousPresenter_ = setToastPresenter([this](const QString& m, std::optional<double> s) {
            toasts_.push_back({m, s});
        });
        // The stop is written to the calls file and not to a member, so that it lines up with the
        // runs the port tool records there from its own process.
        previousStopper_ = V2rayLaunch::setCoreStopper([this] { appendCall("stopCore"); });
    }
    // A PAC server left running by a test is stopped first, while the recorders are still in
    // place. The callbacks must be replaced before the fixture goes, as they would otherwise point
    // to a destroyed object.
    void TearDown() override {
        V2rayLaunch::stopPacServer();
        setToastPresenter(std::move(previousPresenter_));
        V2rayLaunch::setCoreStopper(std::move(previousStopper_));
        IsolatedTest::TearDown();
    }

    // Stores the text as it is, with no check, so a test can set a port such as "80 -x" or one
    // with a leading zero.
    void set(SettingsKey key, const QString& value) { UserDefaults::standard().setString(keyText(key), value); }

    QString callsPath() const { return home().path() + QStringLiteral("/calls.txt"); }
    // The file is opened and closed for each line, so the line is written out before a child
    // process appends the next one.
    void appendCall(const QString& line) {
        QFile f(callsPath());
        if (f.open(QIODevice::Append)) f.write(line.toUtf8() + '\n');
    }
    // Splitting at line feeds leaves an empty piece after the last one; removing empty lines drops
    // it, so "stopCore\n" gives one entry and not two.
    QStringList calls() const {
        QStringList lines = QString::fromUtf8(testsupport::readFile(callsPath())).split(u'\n');
        lines.removeAll(QString());
        return lines;
    }

    // Kiltern in the resources folder: a wrapper that records host and port of each run and
    // hands over to the real program, or answers "ok" itself when `alwaysOk`.
    void installKiltern(bool alwaysOk = false) {
        // The tool is run as "-cmd port -h HOST -p PORT", which makes the host the fourth argument
        // and the port the sixth. A change in that order has to be followed here.
        const QString record = QStringLiteral("printf '%s %s\\n' \"$4\" \"$6\" >> '%1'\n").arg(callsPath());
        // With `exec` the real program takes the place of the shell, so its output and exit status
        // reach the caller unchanged, and "$@" keeps each argument whole.
        const QString answer =
            alwaysOk ? QStringLiteral("echo ok") : QStringLiteral("exec '%1/Kiltern' \"$@\"").arg(testsupport::binDir());
        testsupport::writeScript(resources_ + QStringLiteral("/Kiltern"), record + answer);
    }

    QString resources_;
    // In the order shown. Tests that loop over cases clear it themselves before each one.
    std::vector<Toast> toasts_;
    ToastPresenter previousPresenter_;
    std::function<void()> previousStopper_;
};

// ---------------------------------------------------------------------------------------

TEST(SystemProxyModeTest, NamesAreTheTextForm) {
    // Each pair is checked in both directions, so a name that is written but not read back would
    // show up.
    const std::vector<std::pair<SystemProxyMode, QString>> names = {
        {SystemProxyMode::global, QStringLiteral("global")}, {SystemProxyMode::off, QStringLiteral("off")},
        {SystemProxyMode::manual, QStringLiteral("manual")}, {SystemProxyMode::pac, QStringLiteral("pac")},
        {SystemProxyMode::backup, QStringLiteral("backup")}, {SystemProxyMode::restore, QStringLiteral("restore")},
    };
    for (const auto& [mode, name] : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(systemProxyModeName(mode), name);
        EXPECT_EQ(systemProxyModeFromName(name), mode);
    }
    // Names match exactly: a capital letter or a leading blank is enough to miss. Text that is not
    // a name reads as manual, so a caller cannot tell it from a real "manual".
    for (const QString& unknown : {QString(), QStringLiteral("Global"), QStringLiteral("auto"), QStringLiteral(" pac")}) {
        SCOPED_TRACE(unknown.toStdString());
        EXPECT_EQ(systemProxyModeFromName(unknown), SystemProxyMode::manual);
    }
}

// ---------------------------------------------------------------------------------------

class SetSystemProxyTest : public RuntimeTest {
protected:
    QString argvPath() const { return home().path() + QStringLiteral("/gandry-argv"); }
    // Gandry's stand-in: writes its arguments NUL-separated, one run after the other, and
    // exits with `status`.
    void installGandry(int status) {
        // Ending each argument with a NUL keeps empty ones and ones with blanks apart, since a NUL
        // cannot occur inside an argument. The line feed ends the run, so an argument holding a
        // line feed would be read back as two runs.
        testsupport::writeScript(resources_ + QStringLiteral("/Gandry"),
                                 QStringLiteral("for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '%1'\nprintf '\\n' >> '%1'\nexit %2")
                                     .arg(argvPath())
                                     .arg(status));
    }
    // The arguments of each run.
    std::vector<QStringList> runs() const {
        std::vector<QStringList> out;
        for (const QByteArray& run : testsupport::readFile(argvPath()).split('\n')) {
            // The piece after the last line feed is empty and is no run.
            if (run.isEmpty()) continue;
            // A run ending in an empty port is stored as "-sock-port", NUL, NUL. The split gives
            // "-sock-port", "" and "", and dropping the last piece leaves the empty port as an
            // argument of its own.
            QStringList args = QString::fromUtf8(run).split(QChar(u'\0'));
            args.removeLast();  // after the last NUL
            out.push_back(args);
        }
        return out;
    }
};

TEST_F(SetSystemProxyTest, RunsGandryWithExactlyEightArguments) {
    struct Case {
        const char* name;
        SystemProxyMode mode;
        QString httpPort, sockPort;
        std::optional<QString> pacPort;  // the "localPacPort" setting
        int status;                      // what Gandry exits with
        QStringList expectedArgs;
        QString expectedLog;
    };
    const QString pacPath = QStringLiteral("/pac/proxy.js");
    const std::vector<Case> cases = {
        {"restore with empty ports, PAC port absent", SystemProxyMode::restore, "", "", std::nullopt, 0,
         {"-mode", "restore", "-pac-url", "http://127.0.0.1:10805" + pacPath, "-http-port", "", "-sock-port", ""},
         "setSystemProxy restore succeeded."},
        {"global passes both ports", SystemProxyMode::global, "10807", "10809", QStringLiteral("2345"), 0,
         {"-mode", "global", "-pac-url", "http://127.0.0.1:2345" + pacPath, "-http-port", "10807", "-sock-port", "10809"},
         "setSystemProxy global succeeded."},
        {"pac", SystemProxyMode::pac, "", "", QStringLiteral("10805"), 0,
         {"-mode", "pac", "-pac-url", "http://127.0.0.1:10805" + pacPath, "-http-port", "", "-sock-port", ""},
         "setSystemProxy pac succeeded."},
        {"a failing tool is logged as failed", SystemProxyMode::off, "", "", std::nullopt, 1,
         {"-mode", "off", "-pac-url", "http://127.0.0.1:10805" + pacPath, "-http-port", "", "-sock-port", ""},
         "setSystemProxy off failed."},
        {"outside text stays one argument", SystemProxyMode::backup, "1 2", "$(x)", QStringLiteral("80 -x"), 0,
         {"-mode", "backup", "-pac-url", "http://127.0.0.1:80 -x" + pacPath, "-http-port", "1 2", "-sock-port", "$(x)"},
         "setSystemProxy backup succeeded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(argvPath());
        installGandry(c.status);
        // Settings outlast a case. One that wants the default has to remove the port, or it would
        // get the value an earlier case left.
        if (c.pacPort) set(SettingsKey::localPacPort, *c.pacPort);
        else UserDefaults::standard().remove(keyText(SettingsKey::localPacPort));
        // Made anew for each case and before the switch, so it holds just the line of this run.
        testsupport::LogCapture log;
        V2rayLaunch::setSystemProxy(c.mode, c.httpPort, c.sockPort);
        const std::vector<QStringList> seen = runs();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.expectedArgs);
        EXPECT_EQ(log.nslogLines(), QStringList{c.expectedLog});
    }
}

// The port is read at each switch and not kept from the first one.
TEST_F(SetSystemProxyTest, AChangedPacPortAppliesToTheNextSwitch) {
    installGandry(0);
    set(SettingsKey::localPacPort, QStringLiteral("1111"));
    V2rayLaunch::setSystemProxy(SystemProxyMode::pac, "", "");
    set(SettingsKey::localPacPort, QStringLiteral("2222"));
    V2rayLaunch::setSystemProxy(SystemProxyMode::pac, "", "");
    const std::vector<QStringList> seen = runs();
    ASSERT_EQ(seen.size(), 2u);
    // Index 3 is the value after "-mode", the mode and "-pac-url".
    EXPECT_EQ(seen[0].at(3), QStringLiteral("http://127.0.0.1:1111/pac/proxy.js"));
    EXPECT_EQ(seen[1].at(3), QStringLiteral("http://127.0.0.1:2222/pac/proxy.js"));
}

TEST_F(SetSystemProxyTest, ThePacUrlCarriesADigestOfTheScript) {
    installGandry(0);
    set(SettingsKey::localPacPort, QStringLiteral("1111"));
    const QString plain = QStringLiteral("http://127.0.0.1:1111/pac/proxy.js");
    // Without a PAC file the URL is the plain one; with one, the first 12 hex digits of the
    // SHA-256 of its bytes follow ("a" hashes to ca978112ca1bbdca...).
    const std::vector<std::pair<std::optional<QByteArray>, QString>> cases = {
        {std::nullopt, plain},
        {QByteArray("a"), plain + QStringLiteral("?v=ca978112ca1b")},
        {QByteArray(""), plain + QStringLiteral("?v=e3b0c44298fc")},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        // An absent file and an empty one are different cases: the first gives the plain URL, the
        // second the digest of no bytes, e3b0c44298fc. The file therefore has to be gone before a
        // case without content.
        QFile::remove(resources_ + QStringLiteral("/pac/proxy.js"));
        if (content) testsupport::writeFile(resources_ + QStringLiteral("/pac/proxy.js"), *content);
        // The URL that is reported and the one the tool is given have to be the same text, so both
        // are compared with the same expectation.
        EXPECT_EQ(V2rayLaunch::desktopPacUrl(), expected);
        QFile::remove(argvPath());
        V2rayLaunch::setSystemProxy(SystemProxyMode::pac, "", "");
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].at(3), expected);
    }
}

// A regenerated script reaches a desktop in pac mode under its new URL, and only then.
TEST_F(SetSystemProxyTest, ARegeneratedPacFileIsHandedToADesktopInPacMode) {
    installGandry(0);
    // The socks port is put in place of the marker, so each new port changes the bytes of the
    // script, and with them the digest in the URL.
    testsupport::writeFile(V2rayLaunch::abpTemplatePath(), "var port = \"__SOCKS5PORT__\";\n");
    set(SettingsKey::localSockPort, QStringLiteral("1080"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    EXPECT_TRUE(runs().empty()) << "the desktop was never switched to pac";

    V2rayLaunch::setSystemProxy(SystemProxyMode::pac, "", "");
    // Read now, because the URL follows the file on disk and the next generation changes it.
    const QString first = V2rayLaunch::desktopPacUrl();
    set(SettingsKey::localSockPort, QStringLiteral("1081"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    const QString second = V2rayLaunch::desktopPacUrl();
    EXPECT_NE(first, second);
    // The same script again changes nothing; a backup leaves the desktop in pac mode.
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    V2rayLaunch::setSystemProxy(SystemProxyMode::backup, "", "");
    set(SettingsKey::localSockPort, QStringLiteral("1082"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));
    const QString third = V2rayLaunch::desktopPacUrl();
    // Once restored, the desktop is no longer ours to point anywhere.
    V2rayLaunch::setSystemProxy(SystemProxyMode::restore, "", "");
    set(SettingsKey::localSockPort, QStringLiteral("1083"));
    ASSERT_TRUE(V2rayLaunch::GeneratePACFile(true));

    std::vector<QStringList> seen = runs();
    QStringList modesAndUrls;
    for (const QStringList& run : seen) modesAndUrls << run.at(1) + u' ' + run.at(3);
    // Five generations lead to only two extra runs, the ones for ports 1081 and 1082. The first
    // came before any switch to pac, the third wrote the same script, and the last came after the
    // restore. The other three runs are the direct calls for pac, backup and restore.
    EXPECT_EQ(modesAndUrls,
              (QStringList{"pac " + first, "pac " + second, "backup " + second, "pac " + third, "restore " + third}));
}

// A run's result says why it failed, for the user: the tool's own last line on standard
// error, or what went wrong with the run itself; a run that succeeded has nothing to say.
TEST_F(SetSystemProxyTest, AFailedRunAnswersWithTheToolsLastLine) {
    struct Case {
        const char* name;
        std::optional<QString> script;  // none: no tool at all
        bool succeeded;
        QString reason;
    };
    // The reason is the last line on standard error that is not blank: "the reason\n\n  \n" still
    // gives "the reason". Standard output does not count, so a tool that wrote only there is
    // reported by its exit status. A tool ended by a signal is reported as such, even though it
    // had written "half way".
    const std::vector<Case> cases = {
        {"refused after other lines",
         QStringLiteral("echo 'proxy settings skipped: x' >&2\necho 'commitRet' \n"
                        "echo 'cannot write the proxy backup' >&2\nexit 73"),
         false, QStringLiteral("cannot write the proxy backup")},
        {"blank lines after it", QStringLiteral("printf 'the reason\\n\\n  \\n' >&2\nexit 69"), false,
         QStringLiteral("the reason")},
        {"no line feed at the end", QStringLiteral("printf 'first\\nno end' >&2\nexit 74"), false,
         QStringLiteral("no end")},
        {"nothing said", QStringLiteral("echo 'only on standard output'\nexit 3"), false,
         QStringLiteral("Gandry failed with exit status 3")},
        {"killed", QStringLiteral("echo 'half way' >&2\nkill -9 $$"), false, QStringLiteral("Gandry ended abnormally")},
        {"succeeded with a note", QStringLiteral("echo 'a note' >&2\nexit 0"), true, QString()},
        {"no tool", std::nullopt, false, QStringLiteral("Gandry cannot be started")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script of the case before would otherwise still be there for the case without a
        // tool.
        QFile::remove(resources_ + QStringLiteral("/Gandry"));
        if (c.script) testsupport::writeScript(resources_ + QStringLiteral("/Gandry"), *c.script);
        const SystemProxyResult result = V2rayLaunch::setSystemProxy(SystemProxyMode::global, "10807", "10809");
        EXPECT_EQ(result.succeeded, c.succeeded);
        EXPECT_EQ(result.reason, c.reason);
    }

    // A line of any length is cut short and its control characters are written out, so the
    // message box gets one short line.
    testsupport::writeScript(resources_ + QStringLiteral("/Gandry"),
                             QStringLiteral("printf 'start\\001' >&2\nhead -c 10000 /dev/zero | tr '\\0' a >&2\n"
                                            "printf '\\nthe reason\\001' >&2\nexit 73"));
    // The first line is "start", a control character and 10000 times "a"; the reason has to come
    // from the short line after it. That line ends in character 1, which must not appear raw in
    // the result.
    const SystemProxyResult escaped = V2rayLaunch::setSystemProxy(SystemProxyMode::pac, "", "");
    EXPECT_FALSE(escaped.succeeded);
    EXPECT_TRUE(escaped.reason.startsWith(QStringLiteral("the reason"))) << escaped.reason.toStdString();
    EXPECT_FALSE(escaped.reason.contains(QChar(0x01))) << escaped.reason.toStdString();
    testsupport::writeScript(resources_ + QStringLiteral("/Gandry"),
                             QStringLiteral("head -c 10000 /dev/zero | tr '\\0' a >&2\nexit 73"));
    const SystemProxyResult cut = V2rayLaunch::setSystemProxy(SystemProxyMode::pac, "", "");
    EXPECT_FALSE(cut.succeeded);
    EXPECT_TRUE(cut.reason.startsWith(QStringLiteral("aaaa"))) << cut.reason.left(100).toStdString();
    // Here the only line is 10000 characters long and has no line feed. The test asks that it come
    // out below 400 and leaves the exact length open.
    EXPECT_LT(cut.reason.size(), 400);
}

TEST_F(SetSystemProxyTest, AMissingToolIsLoggedAsFailed) {
    testsupport::LogCapture log;
    V2rayLaunch::setSystemProxy(SystemProxyMode::restore, "", "");
    EXPECT_EQ(log.nslogLines(), QStringList{QStringLiteral("setSystemProxy restore failed.")});
}

// ---------------------------------------------------------------------------------------

using EnsureGandryOwnershipTest = RuntimeTest;

// The tool itself is in place, so it is the absent script alone that makes the call return without
// a word in either log.
TEST_F(EnsureGandryOwnershipTest, WithoutTheInstallerScriptNothingHappens) {
    testsupport::writeScript(resources_ + QStringLiteral("/Gandry"), QStringLiteral("exit 0"));
    testsupport::LogCapture log;
    V2rayLaunch::ensureGandryOwnership();
    EXPECT_TRUE(log.nslogLines().isEmpty());
    EXPECT_TRUE(log.printLines().isEmpty());
}

TEST_F(EnsureGandryOwnershipTest, AWrongOwnerCannotBeFixedWithoutAnAdministratorPrompt) {
    testsupport::writeScript(resources_ + QStringLiteral("/Gandry"), QStringLiteral("exit 0"));
    const QString script = V2rayLaunch::cmdScriptPath();
    testsupport::writeFile(script, "echo installed\n");
    // Starts the script at 0600, so that the 0755 expected at the end can only come from the call.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Files the test writes belong to its effective user and group, so this is the "user group"
    // text the call should find on the tool.
    const QString owner = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name) + u' ' +
                          QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
    // With this very owner there would be nothing to put right, and the lines expected below would
    // not come.
    ASSERT_NE(owner, QStringLiteral("root admin"));

    testsupport::LogCapture log;
    V2rayLaunch::ensureGandryOwnership();
    // Nothing follows "res:", although the script would print "installed" if it were run.
    EXPECT_EQ(log.nslogLines(), (QStringList{QStringLiteral("Permission is ") + owner, QStringLiteral("res:")}));
    EXPECT_EQ(log.printLines(), QStringList{QStringLiteral("error scriptObject")});
    EXPECT_EQ(testsupport::fileMode(script), 0755);
}

// ---------------------------------------------------------------------------------------

class VerifyLocalPortsTest : public RuntimeTest {};

// The core is stopped first, then the three ports are compared with each other, and only then is
// each one tried by the tool: socks, http, pac. The expected calls show where it stopped: a clash
// leaves "stopCore" alone, and a held http port leaves two runs of the tool with none for pac.
TEST_F(VerifyLocalPortsTest, ChecksInOrderAndStopsAtTheFirstFailure) {
    // Three ports that are free now; the cases hold some of them with a listener.
    const QString p1 = QString::number(testsupport::leasedLoopbackPort());
    const QString p2 = QString::number(testsupport::leasedLoopbackPort());
    const QString p3 = QString::number(testsupport::leasedLoopbackPort());
    // Two equal ports would turn the cases for free and held ports into clashes.
    ASSERT_TRUE(p1 != p2 && p2 != p3 && p1 != p3);
    // The system's text for EADDRINUSE, which ends the toast for a held port.
    const QString busy = QStringLiteral("Address already in use");

    struct Case {
        const char* name;
        std::map<SettingsKey, QString> settings;
        std::optional<QString> held;  // a port that a listener on 127.0.0.1 holds
        bool expected;
        QStringList expectedCalls;    // core stop and Kiltern runs ("host port"), in order
        // Empty when no toast at all may be shown.
        std::optional<Toast> expectedToast;
    };
    using K = SettingsKey;
    // Ports are compared as text. With p1 as "10809", the http port "010809" is no clash and
    // reaches the tool with its zero; both runs succeed because the tool no longer holds the first
    // port when the second is tried. Toasts are compared exactly, including the blank after the
    // colon that only the (sock,http) text has. A clash is shown for 2 seconds, a port that cannot
    // be used for 5.
    const std::vector<Case> cases = {
        {"socks and http clash", {{K::localSockPort, p1}, {K::localHttpPort, p1}, {K::localPacPort, p3}}, {}, false,
         {"stopCore"}, Toast{"the ports (sock,http) cannot be the same: " + p1, 2}},
        {"http and pac clash", {{K::localSockPort, p1}, {K::localHttpPort, p2}, {K::localPacPort, p2}}, {}, false,
         {"stopCore"}, Toast{"the ports (http,pac) cannot be the same:" + p2, 2}},
        {"socks and pac clash", {{K::localSockPort, p1}, {K::localHttpPort, p2}, {K::localPacPort, p1}}, {}, false,
         {"stopCore"}, Toast{"the ports (sock,pac) cannot be the same:" + p1, 2}},
        {"all free",
         {{K::localSockPort, p1}, {K::localHttpPort, p2}, {K::localPacPort, p3}, {K::localHttpHost, "localhost"}},
         {}, true, {"stopCore", "127.0.0.1 " + p1, "localhost " + p2, "0.0.0.0 " + p3}, {}},
        {"same number, different text (as 10809 and 010809)",
         {{K::localSockPort, p1}, {K::localHttpPort, "0" + p1}, {K::localPacPort, p3}}, {}, true,
         {"stopCore", "127.0.0.1 " + p1, "127.0.0.1 0" + p1, "0.0.0.0 " + p3}, {}},
        {"socks port held", {{K::localSockPort, p1}, {K::localHttpPort, p2}, {K::localPacPort, p3}}, p1, false,
         {"stopCore", "127.0.0.1 " + p1}, Toast{"socks error - cannot listen on 127.0.0.1:" + p1 + ": " + busy, 5}},
        {"http port held", {{K::localSockPort, p1}, {K::localHttpPort, p2}, {K::localPacPort, p3}}, p2, false,
         {"stopCore", "127.0.0.1 " + p1, "127.0.0.1 " + p2},
         Toast{"http error - cannot listen on 127.0.0.1:" + p2 + ": " + busy, 5}},
        {"pac port held on 127.0.0.1 is busy for 0.0.0.0",
         {{K::localSockPort, p1}, {K::localHttpPort, p2}, {K::localPacPort, p3}}, p3, false,
         {"stopCore", "127.0.0.1 " + p1, "127.0.0.1 " + p2, "0.0.0.0 " + p3},
         Toast{"pac error - cannot listen on 0.0.0.0:" + p3 + ": " + busy, 5}},
    };
    // The real program has to run behind the wrapper here, as only a true attempt to listen can
    // find a held port.
    installKiltern();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only one case sets the host. Left in place, "localhost" would show up in the later
        // cases, which expect 127.0.0.1.
        UserDefaults::standard().remove(keyText(K::localHttpHost));
        for (const auto& [key, value] : c.settings) set(key, value);
        QFile::remove(callsPath());
        toasts_.clear();
        // Lives for one pass of the loop, so the port is free again for the next case: the one
        // holding the http port needs the socks port, held just before, to pass.
        std::optional<ListeningSocket> holder;
        if (c.held) {
            holder.emplace("127.0.0.1", static_cast<quint16>(c.held->toUInt()));
            ASSERT_TRUE(holder->ok());
        }
        EXPECT_EQ(V2rayLaunch::verifyLocalPorts(), c.expected);
        EXPECT_EQ(calls(), c.expectedCalls);
        EXPECT_EQ(toasts_, c.expectedToast ? std::vector<Toast>{*c.expectedToast} : std::vector<Toast>{});
    }
}

TEST_F(VerifyLocalPortsTest, ReadsTheDefaultPortsAndHostsWhenAbsent) {
    // The default ports may be in use on the machine running the tests, so the wrapper answers
    // "ok" without trying them.
    installKiltern(/*alwaysOk=*/true);
    EXPECT_TRUE(V2rayLaunch::verifyLocalPorts());
    EXPECT_EQ(calls(), (QStringList{"stopCore", "127.0.0.1 10809", "127.0.0.1 10807", "0.0.0.0 10805"}));
}

TEST_F(VerifyLocalPortsTest, StopsTheRunningPacServerBeforeTestingItsPort) {
    const quint16 pac = testsupport::leasedLoopbackPort();
    set(SettingsKey::localSockPort, QString::number(testsupport::leasedLoopbackPort()));
    set(SettingsKey::localHttpPort, QString::number(testsupport::leasedLoopbackPort()));
    set(SettingsKey::localPacPort, QString::number(pac));
    V2rayLaunch::startPacServer();
    // Shows that the server really was listening; otherwise the last check would pass without any
    // server having been stopped.
    ASSERT_TRUE(testsupport::canConnect("127.0.0.1", pac));
    // With the real tool, a server still holding its port would make the pac check fail, so a true
    // result means it was stopped before that check.
    installKiltern();
    EXPECT_TRUE(V2rayLaunch::verifyLocalPorts());
    // The check does not start the server again; that is left to the caller.
    EXPECT_FALSE(testsupport::canConnect("127.0.0.1", pac));
}

TEST_F(VerifyLocalPortsTest, AMissingOrSilentKilternEndsTheToastAfterTheDash) {
    set(SettingsKey::localSockPort, QString::number(testsupport::leasedLoopbackPort()));
    set(SettingsKey::localHttpPort, QString::number(testsupport::leasedLoopbackPort()));
    set(SettingsKey::localPacPort, QString::number(testsupport::leasedLoopbackPort()));
    // The missing tool has to come first, since the script written for the silent one stays in the
    // folder. Both end at the socks port with the same toast: there is no answer to put after the
    // dash, and an exit status of 0 without an "ok" does not count as success.
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "silent" : "missing");
        if (present) testsupport::writeScript(resources_ + QStringLiteral("/Kiltern"), QStringLiteral("exit 0"));
        toasts_.clear();
        EXPECT_FALSE(V2rayLaunch::verifyLocalPorts());
        EXPECT_EQ(toasts_, (std::vector<Toast>{Toast{QStringLiteral("socks error - "), 5}}));
    }
}

TEST_F(VerifyLocalPortsTest, CheckPortLogsItsRunAndNeverHandsThePortToAShell) {
    installKiltern();
    const QString marker = home().path() + QStringLiteral("/touched");
    // If a shell read this text as a command line, it would end the first command at the semicolon
    // and create the marker file.
    const QString port = QStringLiteral("1; touch ") + marker;
    testsupport::LogCapture log;
    EXPECT_FALSE(V2rayLaunch::checkPort(QStringLiteral("127.0.0.1"), port, QStringLiteral("http")));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(toasts_, (std::vector<Toast>{Toast{QStringLiteral("http error - invalid port: ") + port, 5}}));
    // The logged command is the arguments joined with blanks and without quotes, so the port's own
    // blanks look like separators there. The toast and the log carry the same answer, the toast
    // after "http error - " and the log between the brackets of "res=".
    EXPECT_EQ(log.nslogLines(), QStringList{QStringLiteral("checkPort: res=(invalid port: ") + port +
                                            QStringLiteral(") cmd=(./Kiltern -cmd port -h 127.0.0.1 -p ") + port +
                                            u')'});
}

}  // namespace
