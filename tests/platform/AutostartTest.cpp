#include "support/TestEnvironment.h"

#include "platform/Autostart.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>

namespace {

TEST(AutostartExecLine, QuotesEveryArgumentPerTheDesktopEntryRules) {
    struct Case {
        QStringList argv;
        QString exec;
    };
    const Case cases[] = {
        {{QStringLiteral("/usr/bin/quorrin")}, QStringLiteral(R"("/usr/bin/quorrin")")},
        {{QStringLiteral("/opt/My Apps/Quorrin")}, QStringLiteral(R"("/opt/My Apps/Quorrin")")},
        // Inside quotes: " ` $ \ get a backslash; then the string escapes double every
        // backslash, so a literal backslash ends up as four.
        {{QStringLiteral(R"(/a"b)")}, QStringLiteral(R"("/a\\"b")")},
        {{QStringLiteral("/a`b$c")}, QStringLiteral(R"("/a\\`b\\$c")")},
        {{QStringLiteral(R"(/a\b)")}, QStringLiteral(R"("/a\\\\b")")},
        // A field code would be expanded by the launcher.
        {{QStringLiteral("/a%fb")}, QStringLiteral(R"("/a%%fb")")},
        {{QStringLiteral("/bin/q"), QStringLiteral("--x y")}, QStringLiteral(R"("/bin/q" "--x y")")},
    };
    for (const Case& c : cases) EXPECT_EQ(Autostart::execLine(c.argv), c.exec) << c.argv.join(QLatin1Char('|')).toStdString();
}

class AutostartEntry : public testsupport::IsolatedTest {};

TEST_F(AutostartEntry, WrittenInTheAutostartFolderAndRemoved) {
    const QString path = Paths::configHome() + QStringLiteral("/autostart/com.zantor.mac.Launcher.desktop");
    EXPECT_EQ(Autostart::entryPath(), path);
    ASSERT_TRUE(Autostart::setEnabled(true));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() + QStringLiteral("\"\n")));
    EXPECT_TRUE(Autostart::isEnabled());
    ASSERT_TRUE(Autostart::setEnabled(false));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(Autostart::setEnabled(false));  // nothing to remove is no failure
}

TEST_F(AutostartEntry, AFolderThatCannotBeMadeIsAFailure) {
    // A file where the folder should be.
    QFile blocker(Paths::configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(Autostart::setEnabled(true));
    EXPECT_FALSE(Autostart::isEnabled());
}

}  // namespace
