/*
 * Covers a pane that has no save step: a click on a box takes effect at once. Three boxes carry
 * the name of the setting they store, which lets the tests use one string as widget name and as
 * key. The fourth, "autoLaunch", mirrors a desktop entry in the autostart folder, and the setting
 * is brought into line with that file.
 */
#include "gui/PreferencesFixture.h"
#include "support/DesktopEntryReader.h"

#include "Quorrin/editor/PreferenceGeneralViewController.h"
#include "platform/LoginItem.h"

#include <QCoreApplication>

#include <vector>

namespace {

using GeneralTest = guitest::PreferencePaneTest<PreferenceGeneralViewController>;

// The file name is the identifier given to LoginItem::setEnabled plus ".desktop"; both have to
// change together.
QString entryPath() { return Paths::configHome() + "/autostart/com.zantor.mac.Launcher.desktop"; }

TEST_F(GeneralTest, BoxesShowTheStoredSettings) {
    const char* const keys[] = {"autoCheckVersion", "autoUpdateServers", "autoSelectFastestServer"};
    // One setting is on in each round, so a box wired to a neighbour's key shows the wrong state.
    // The std::string makes the comparison one of text, not of pointers.
    for (const char* on : keys) {
        for (const char* key : keys) defaults().setBool(key, std::string(key) == on);
        open();
        for (const char* key : keys) EXPECT_EQ(find<QCheckBox>(key)->isChecked(), std::string(key) == on) << key;
        EXPECT_FALSE(find<QCheckBox>("autoLaunch")->isChecked());
    }
    EXPECT_EQ(pane().preferencePaneTitle(), "General");
    saveScreenshot(QStringLiteral("preference-general"));
}

// Start-up stores false under "autoLaunch" while an entry written earlier still starts the
// application: the box and the setting follow the entry.
TEST_F(GeneralTest, StartAtLoginFollowsTheAutostartEntry) {
    struct Case {
        bool entry;
        bool setting;
    };
    // All four combinations are tried. With {true, false} the box opens checked and the stored
    // false becomes true; with {false, true} the stored true becomes false.
    for (const Case& c : std::vector<Case>{{true, false}, {false, true}, {true, true}, {false, false}}) {
        QFile::remove(entryPath());
        if (c.entry) {
            ASSERT_TRUE(LoginItem::setEnabled("com.zantor.mac.Launcher", true, "/usr/bin/Quorrin", "Quorrin"));
        }
        defaults().setBool("autoLaunch", c.setting);
        open();
        EXPECT_EQ(find<QCheckBox>("autoLaunch")->isChecked(), c.entry);
        EXPECT_EQ(defaults().boolean("autoLaunch"), c.entry);
    }
}

TEST_F(GeneralTest, TheStartAtLoginBoxWritesAndRemovesTheEntry) {
    open();
    auto* box = find<QCheckBox>("autoLaunch");
    box->click();
    ASSERT_TRUE(QFile::exists(entryPath()));
    // Comparing the stored object needs a value to be present, so a setting that was never written
    // cannot pass for false.
    EXPECT_EQ(defaults().object("autoLaunch"), QVariant(true));
    // An entry that starts the program that runs now.
    EXPECT_EQ(testsupport::launchedCommand(entryPath()), QStringList{QCoreApplication::applicationFilePath()});
    box->click();
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_EQ(defaults().object("autoLaunch"), QVariant(false));
    EXPECT_FALSE(box->isChecked());
}

TEST_F(GeneralTest, AnEntryThatCannotBeWrittenLeavesTheBoxAndTheSettingOff) {
    // A plain file now occupies the path of the autostart folder, so no entry can be created below
    // it.
    QFile blocker(Paths::configHome() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    find<QCheckBox>("autoLaunch")->click();
    EXPECT_FALSE(find<QCheckBox>("autoLaunch")->isChecked());
    EXPECT_EQ(defaults().object("autoLaunch"), QVariant(false));
}

TEST_F(GeneralTest, EachBoxStoresItsSettingAtOnce) {
    open();
    for (const char* key : {"autoCheckVersion", "autoUpdateServers", "autoSelectFastestServer"}) {
        find<QCheckBox>(key)->click();
        EXPECT_EQ(defaults().object(key), QVariant(true)) << key;
        find<QCheckBox>(key)->click();
        EXPECT_EQ(defaults().object(key), QVariant(false)) << key;
    }
    EXPECT_TRUE(events_->isEmpty());
}

TEST_F(GeneralTest, CheckForUpdatesAsksTheUpdaterAndFeedbackOpensNothingWithoutALink) {
    open();
    click("checkVersionBtn");
    EXPECT_FALSE(find<QPushButton>("feedbackBtn")->isEnabled());
    // The slot is called directly because a disabled button ignores clicks; the event list must
    // then hold the update check alone.
    pane().goFeedback();
    EXPECT_EQ(*events_, QStringList{"checkForUpdates"});
}

}  // namespace
