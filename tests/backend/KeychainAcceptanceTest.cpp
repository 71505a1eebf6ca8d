// The account password in a real Secret Service: gnome-keyring on a private D-Bus session
// bus, started for the test and gone with it. Each step runs in a process of its own
// (tests/tools/keychain_probe), so what comes back can only have come from the keyring.

#include "support/TestEnvironment.h"

#include "Quorrin/backend/UserInfo.h"

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

class KeychainAcceptanceTest : public testsupport::IsolatedTest {};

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

}  // namespace
