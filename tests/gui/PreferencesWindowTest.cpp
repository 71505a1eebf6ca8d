/*
 * Drives the preference panes through real widgets, first the About pane alone and then whole
 * windows of panes. The About tests open the pane through the shared fixture and read its labels
 * back, with and without a stored core version. The window tests cover both the one window the
 * application shares, reached through preferencePanesWindow(), and a local window built from seven
 * panes. The shared window can outlive a single test, so the fixture drops it in TearDown.
 */
#include "gui/PreferencesFixture.h"

#include "Quorrin/editor/PreferenceAboutViewController.h"
#include "Quorrin/editor/PreferenceAdvanceViewController.h"
#include "Quorrin/editor/PreferenceDnsViewController.h"
#include "Quorrin/editor/PreferenceGeneralViewController.h"
#include "Quorrin/editor/PreferencePacViewController.h"
#include "Quorrin/editor/PreferenceRoutingViewController.h"
#include "Quorrin/editor/PreferenceSubscribeViewController.h"
#include "Quorrin/editor/PreferencesWindow.h"

#include <QStackedWidget>
#include <QToolBar>

namespace {

using AboutTest = guitest::PreferencePaneTest<PreferenceAboutViewController>;

TEST_F(AboutTest, ShowsTheApplicationAndCoreVersions) {
    // The version is stored before the pane opens, and the label puts it after the layout's own
    // text: "v4.32.1" gives "based on v2ray-core v4.32.1".
    defaults().setString("v2rayCoreVersion", "v4.32.1");
    open();
    EXPECT_EQ(label("VersionLabel"), QStringLiteral("Version " QUORRIN_VERSION));
    EXPECT_EQ(label("V2rayCoreVersion"), "based on v2ray-core v4.32.1");
    EXPECT_EQ(appVersionText(), QStringLiteral(QUORRIN_VERSION));
    EXPECT_EQ(pane().preferencePaneIdentifier(), "advanceTab");
    EXPECT_EQ(pane().preferencePaneTitle(), "About");
    saveScreenshot(QStringLiteral("preference-about"));
}

TEST_F(AboutTest, WithoutAStoredCoreVersionTheLayoutsTextStays) {
    open();
    EXPECT_EQ(label("V2rayCoreVersion"), "based on v2ray-core");
}

class PreferencesWindowTest : public testsupport::IsolatedTest {
protected:
    void TearDown() override {
        // preferencePanesWindow() hands out the same window each time, so one left here could
        // carry its title and visibility into a later test.
        forgetPreferencePanesWindowForTesting();
        IsolatedTest::TearDown();
    }
};

// The application's window holds the advanced pane alone, without a tool bar, and shows it
// by its identifier; the caller titles it.
TEST_F(PreferencesWindowTest, TheApplicationsWindowHoldsTheAdvancedPaneOnly) {
    PreferencesWindow& window = preferencePanesWindow();
    EXPECT_EQ(&window, &preferencePanesWindow());
    ASSERT_EQ(window.paneCount(), 1);
    EXPECT_NE(qobject_cast<PreferenceAdvanceViewController*>(window.paneAt(0)), nullptr);
    // An identifier no pane answers to returns false and leaves the window hidden, so it is the
    // next call that shows it.
    EXPECT_FALSE(window.showPane("generalTab"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.showPane("advanceTab"));
    window.setWindowTitle(QStringLiteral("高级设置"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.findChild<QToolBar*>("preferencesToolbar")->isVisible());
    EXPECT_EQ(window.currentPane(), window.paneAt(0));
    EXPECT_EQ(window.windowTitle(), "高级设置");
    // The window takes the layout's size.
    EXPECT_EQ(window.size(), window.paneAt(0)->preferredContentSize());
    const QString folder = testsupport::binDir() + QStringLiteral("/../screenshots");
    // QImage::save() creates no folders, so the target has to exist before the screenshot is
    // written.
    QDir().mkpath(folder);
    EXPECT_TRUE(window.grab().toImage().save(folder + QStringLiteral("/preferences-window.png")));
}

// The configuration window's advanced-settings button reaches this window through the
// runtime's default.
TEST_F(PreferencesWindowTest, TheEditorsDefaultShowsTheAdvancedPane) {
    // An empty runtime sets no handler of its own, so the call below has to fall back on the
    // default.
    setEditorRuntime({});
    editorRuntime().showAdvancedPreferences();
    EXPECT_TRUE(preferencePanesWindow().isVisible());
    EXPECT_EQ(preferencePanesWindow().currentPane(), preferencePanesWindow().paneAt(0));
}

// A window of several panes shows its tool bar, one button per pane, which switch panes.
TEST_F(PreferencesWindowTest, SeveralPanesGetAToolBar) {
    PreferencesWindow window({new PreferenceGeneralViewController, new PreferenceAdvanceViewController,
                              new PreferenceRoutingViewController, new PreferenceDnsViewController,
                              new PreferencePacViewController, new PreferenceSubscribeViewController,
                              new PreferenceAboutViewController});
    // The window has to be shown first, since Qt reports a child of a hidden window as not visible
    // whatever its own state.
    ASSERT_TRUE(window.showPane("advanceTab"));
    auto* toolbar = window.findChild<QToolBar*>("preferencesToolbar");
    ASSERT_TRUE(toolbar->isVisible());
    QStringList titles;
    for (QAction* action : toolbar->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"General", "Advance", "Routing", "Dns", "Pac", "Subscribe", "About"}));
    // Every pane gives the same identifier: the first one answers to it.
    EXPECT_EQ(window.currentPane()->preferencePaneTitle(), "General");
    // Counted from 0, action 3 is Dns, and the stacked widget's index has to follow the button.
    toolbar->actions()[3]->trigger();
    EXPECT_EQ(window.currentPane()->preferencePaneTitle(), "Dns");
    EXPECT_TRUE(toolbar->actions()[3]->isChecked());
    EXPECT_EQ(window.findChild<QStackedWidget*>("preferencesPanes")->currentIndex(), 3);
    const QString folder = testsupport::binDir() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window.grab().toImage().save(folder + QStringLiteral("/preferences-window-several-panes.png")));
}

}  // namespace
