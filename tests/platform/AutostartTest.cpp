/*
 * Switches autostart on and off in an isolated environment and checks the desktop entry on disk:
 * its path, its main lines, the command a reader gets from it, and its removal. A second test
 * blocks the folder and expects the failure to be reported.
 */
#include "support/DesktopEntryReader.h"
#include "support/TestEnvironment.h"

#include "platform/Autostart.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>

namespace {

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
    // The line feeds on both sides make this match a whole line, so a longer key or value that
    // merely contains the text does not pass.
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Quorrin\n")));
    // The program that runs now, with no arguments.
    EXPECT_EQ(testsupport::launchedCommand(path), QStringList{QCoreApplication::applicationFilePath()});
    EXPECT_TRUE(Autostart::isEnabled());
    ASSERT_TRUE(Autostart::setEnabled(false));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(Autostart::setEnabled(false));  // nothing to remove is no failure
}

TEST_F(AutostartEntry, AFolderThatCannotBeMadeIsAFailure) {
    // A file where the folder should be.
    QFile blocker(Paths::configHome() + QStringLiteral("/autostart"));
    // Opening for writing creates the empty file.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(Autostart::setEnabled(true));
    EXPECT_FALSE(Autostart::isEnabled());
}

}  // namespace
