#include "support/DesktopEntryReader.h"
#include "support/TestEnvironment.h"

#include "platform/LoginItem.h"
#include "platform/Paths.h"

#include <QFile>

#include <vector>

namespace {

using LoginItemTest = testsupport::IsolatedTest;

// The Exec value is read as a string value first (backslashes escaped), then split into
// arguments (quoted ones escape " ` $ and \); "%" starts a field code.
TEST(LoginItemExecTest, QuotesAndEscapesPerTheDesktopEntryRules) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/usr/bin/Quorrin", "/usr/bin/Quorrin"},
        {"/opt/my apps/Quorrin", "\"/opt/my apps/Quorrin\""},
        {"/opt/a\"b$c`d\\e", "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},
        {"/opt/100%/Quorrin", "/opt/100%%/Quorrin"},
        {"/opt/x&y/Quorrin", "\"/opt/x&y/Quorrin\""},
    };
    for (const auto& [program, exec] : cases) EXPECT_EQ(LoginItem::execValue(program), exec) << program.toStdString();
}

// The entry is written for programs under any path, and a desktop that reads it back starts
// that very program: the Exec line as written, and the command GLib's reader makes of it.
TEST_F(LoginItemTest, TheWrittenEntryStartsTheProgramAtItsPath) {
    struct Case {
        QString program;
        QString exec;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/quorrin", "/usr/bin/quorrin"},
        {"/opt/My Apps/Quorrin", R"("/opt/My Apps/Quorrin")"},
        // Inside quotes " ` $ \ take a backslash, and the string escapes then double every
        // backslash: a literal backslash is written as four.
        {R"(/a"b)", R"("/a\\"b")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/opt/$HOME/Quorrin", R"("/opt/\\$HOME/Quorrin")"},
        {"/opt/`id`/Quorrin", R"("/opt/\\`id\\`/Quorrin")"},
        {"/a`b$c", R"("/a\\`b\\$c")"},
        // A field code would be replaced by the launcher, quoted or not.
        {"/a%fb", "/a%%fb"},
        {"/opt/100% sure/%u", R"("/opt/100%% sure/%%u")"},
        {"/opt/it's/Quorrin", R"("/opt/it's/Quorrin")"},
        {"/opt/tab\there", R"("/opt/tab\there")"},
    };
    const QString path = LoginItem::entryPath("org.example.Test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        ASSERT_TRUE(LoginItem::setEnabled("org.example.Test", true, c.program, "Quorrin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        EXPECT_TRUE(lines.contains("Exec=" + c.exec)) << lines.join(u'|').toStdString();
        EXPECT_EQ(testsupport::launchedCommand(path), QStringList{c.program});
    }
}

TEST_F(LoginItemTest, AnEntryForNoProgramIsRefused) {
    EXPECT_FALSE(LoginItem::setEnabled("org.example.Test", true, QString(), "Quorrin"));
    EXPECT_FALSE(LoginItem::isEnabled("org.example.Test"));
}

TEST_F(LoginItemTest, WritesAndRemovesTheAutostartEntry) {
    const QString path = home().configHome() + "/autostart/org.example.Test.desktop";
    EXPECT_EQ(LoginItem::entryPath("org.example.Test"), path);
    EXPECT_FALSE(LoginItem::isEnabled("org.example.Test"));
    ASSERT_TRUE(LoginItem::setEnabled("org.example.Test", true, "/opt/my apps/Quorrin", "Quorrin"));
    EXPECT_TRUE(LoginItem::isEnabled("org.example.Test"));
    EXPECT_EQ(testsupport::fileMode(path), 0644);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              "[Desktop Entry]\nType=Application\nName=Quorrin\nExec=\"/opt/my apps/Quorrin\"\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(LoginItem::setEnabled("org.example.Test", false, "/opt/my apps/Quorrin", "Quorrin"));
    EXPECT_FALSE(QFile::exists(path));
    // Removing what is not there is no failure.
    EXPECT_TRUE(LoginItem::setEnabled("org.example.Test", false, QString(), QString()));
}

TEST_F(LoginItemTest, AnEntryThatCannotBeWrittenIsReported) {
    // The autostart folder's place is taken by a file.
    QFile blocker(home().configHome() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(LoginItem::setEnabled("org.example.Test", true, "/usr/bin/Quorrin", "Quorrin"));
    EXPECT_FALSE(LoginItem::isEnabled("org.example.Test"));
}

}  // namespace
