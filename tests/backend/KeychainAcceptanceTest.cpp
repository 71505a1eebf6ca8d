// The account password in a real Secret Service: gnome-keyring on a private D-Bus session
// bus, started for the test and gone with it. Each step runs in a process of its own
// (tests/tools/keychain_probe), so what comes back can only have come from the keyring.

#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/backend/UserInfo.h"

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QProcess>
#include <QStandardPaths>

#include <signal.h>
#include <unistd.h>

namespace {

class KeychainAcceptanceTest : public testsupport::IsolatedTest {
protected:
    struct Session {
        QString out;
        QString err;
        int exitCode = -1;
    };
    // Runs keychain_probe `step` `password` in a private session bus with gnome-keyring and
    // no keyring yet, so storing first asks to create one: without a display the prompt
    // cannot be shown; on Xvfb it stays open (nobody answers it).
    static Session runWithoutKeyring(const QString& step, const QString& password, bool display) {
        const QString steps = QStringLiteral(R"(gnome-keyring-daemon --start --components=secrets >/dev/null
"$0" "$1" "$2")");
        return runSession(steps, {step, password}, display);
    }
    // Runs bash `steps` in a private session bus ("$0" is keychain_probe, then `arguments`),
    // on Xvfb when `display`.
    static Session runSession(const QString& steps, const QStringList& extra, bool display) {
        const QString probe = testsupport::binDir() + QStringLiteral("/keychain_probe");
        QProcess session;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (!display) env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QUORRIN_PROXY_STORE"));
        env.remove(QStringLiteral("GSETTINGS_BACKEND"));
        session.setProcessEnvironment(env);
        QStringList arguments = QStringList{QStringLiteral("dbus-run-session"),
                                            QStringLiteral("--"),
                                            QStringLiteral("bash"),
                                            QStringLiteral("-c"),
                                            steps,
                                            probe} +
                                extra;
        if (display) arguments = QStringList{QStringLiteral("xvfb-run"), QStringLiteral("-a")} + arguments;
        // A group of its own, so a session that hangs goes with all it started.
        session.setChildProcessModifier([] { ::setpgid(0, 0); });
        session.start(arguments.takeFirst(), arguments);
        if (!session.waitForFinished(60'000)) {
            ::kill(-static_cast<pid_t>(session.processId()), SIGKILL);
            session.waitForFinished(5000);
        }
        return {QString::fromUtf8(session.readAllStandardOutput()), QString::fromUtf8(session.readAllStandardError()),
                session.exitStatus() == QProcess::NormalExit ? session.exitCode() : -1};
    }
};

// A store the Secret Service cannot answer (its prompt cannot be shown) is not tried again
// in the same run: the second one asks nothing and the password stays in memory.
TEST_F(KeychainAcceptanceTest, AStoreThatCannotBeAnsweredIsNotTriedAgain) {
    const Session run = runWithoutKeyring(QStringLiteral("declined"), QStringLiteral("pass-1"), false);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("kept in memory after a declined store: yes")))
        << run.out.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("Activating service name='org.gnome.keyring.SystemPrompter'")), 1)
        << run.err.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("the account password is kept in memory only")), 1) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("pass-1")));
}

// While the keyring's prompt is open the store waits in the background; the main thread goes
// on.
TEST_F(KeychainAcceptanceTest, AnOpenPromptHoldsNothingUp) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty());
    const Session run = runWithoutKeyring(QStringLiteral("pending"), QStringLiteral("pass-1"), true);
    EXPECT_TRUE(run.out.contains(QStringLiteral("main thread free while the prompt is open: yes")))
        << run.out.toStdString() << run.err.toStdString();
}

TEST_F(KeychainAcceptanceTest, ThePasswordLivesInTheKeyringAndNeverInTheStoredText) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty());
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty());
    const QString probe = testsupport::binDir() + QStringLiteral("/keychain_probe");
    const QString password = QStringLiteral("kéy ring+pass&word=1#");
    const QString clearText = QStringLiteral("an older clear-text one");

    // A record from before the keychain: its clear-text password moves at the first load.
    UserDefaults::standard().setString(
        QStringLiteral("userInfo"),
        QStringLiteral(R"({"islogin":true,"logintype":1,"vip_expire":"","class_expire":"","expire":false,"userclass":0,)"
                       R"("uuid":"U","path":"","port":0,"phone":"reader@example.com","passwd":"%1","invite_code":"",)"
                       R"("invite_day":0,"invited":0,"awardcount":0,"deviceid":"","selectindex":0,"selectarea":[],)"
                       R"("smartproxy":true,"ip":"","connector":1,"connectport":0,"ref":"","online":0,"cash":"0","money":"0"})")
            .arg(clearText));
    ASSERT_TRUE(UserDefaults::standard().synchronize());

    const QString steps = QStringLiteral(
        R"(set -e
printf %s keyring-unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$0" load "$2"
"$0" plaintext
"$0" item "$2"
"$0" save "$1"
"$0" plaintext
"$0" load "$1"
"$0" item "$1"
"$0" reset
"$0" noitem
"$0" plaintext
)");
    QProcess session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    session.setProcessEnvironment(env);
    session.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"), steps, probe, password, clearText});
    ASSERT_TRUE(session.waitForFinished(120'000));
    const QString out = QString::fromUtf8(session.readAllStandardOutput());
    EXPECT_EQ(session.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.exitCode(), 0) << out.toStdString() << session.readAllStandardError().toStdString();
    EXPECT_EQ(out.count(QStringLiteral(": yes")), 10) << out.toStdString();
    EXPECT_FALSE(out.contains(password));
    EXPECT_FALSE(out.contains(clearText));

    // Nothing of either password reached the user-defaults file.
    QFile file(UserDefaults::standard().path());
    UserDefaults::resetStandardForTesting();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(password.toUtf8()));
    EXPECT_FALSE(bytes.contains(clearText.toUtf8()));
    EXPECT_FALSE(bytes.contains("kéy"));
}

// A locked keyring that holds the password: while its unlock prompt is open the application
// is up (its panel shown) and a SIGTERM quits it.
TEST_F(KeychainAcceptanceTest, ALockedKeyringsPromptHoldsUpNeitherStartNorQuit) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty());
    const QString steps = QStringLiteral(R"(set -e
printf %s keyring-unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$0" save "$2" >/dev/null
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
prompter() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.gnome.keyring.SystemPrompter | grep -q "boolean true"
}
"$1" >"$3" 2>&1 &
app=$!
for i in $(seq 600); do grep -q "show account panel" "$3" && prompter && break; sleep 0.1; done
grep -q "show account panel" "$3" && echo "panel shown: yes"
prompter && echo "prompt open: yes"
kill -TERM $app
for i in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
if kill -0 $app 2>/dev/null; then echo "still running"; kill -KILL $app; fi
set +e
wait $app
echo "quit: $?"
)");
    const QString log = home().path() + QStringLiteral("/app.log");
    const Session run =
        runSession(steps, {testsupport::binDir() + QStringLiteral("/Quorrin"), QStringLiteral("pass-1"), log}, true);
    const std::string said = run.out.toStdString() + run.err.toStdString() + testsupport::readFile(log).toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("panel shown: yes"))) << said;
    EXPECT_TRUE(run.out.contains(QStringLiteral("prompt open: yes"))) << said;
    EXPECT_TRUE(run.out.contains(QStringLiteral("quit: 0"))) << said;
    EXPECT_FALSE(run.out.contains(QStringLiteral("still running"))) << said;
}

}  // namespace
