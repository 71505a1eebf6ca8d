/*
 * Drives the advanced settings pane through its controls: what it shows when opened, what it
 * accepts on save, what it stores and which effects follow. A test puts values into defaults()
 * before open(), types into the fields, clicks the save button and then reads the result line, the
 * stored settings, the shared form model or the recorded events. A save whose ports are refused
 * changes none of these but the result line. The current PAC port is held outside the pane, so a
 * test that needs the start-up address again has to have it forgotten first.
 */
#include "gui/PreferencesFixture.h"

#include "Quorrin/editor/EditorRuntime.h"
#include "Quorrin/editor/PreferenceAdvanceViewController.h"
#include "Quorrin/runtime/PacFile.h"

#include <QElapsedTimer>
#include <QFile>

#include <vector>

namespace {

using AdvanceTest = guitest::PreferencePaneTest<PreferenceAdvanceViewController>;

TEST_F(AdvanceTest, ShowsTheDefaultsWithoutStoredSettings) {
    open();
    EXPECT_EQ(field("sockPort")->text(), "10809");
    EXPECT_EQ(field("sockHost")->text(), "127.0.0.1");
    EXPECT_EQ(field("httpPort")->text(), "10807");
    EXPECT_EQ(field("httpHost")->text(), "127.0.0.1");
    EXPECT_EQ(field("pacPort")->text(), "10805");
    EXPECT_EQ(field("muxConcurrent")->text(), "8");
    EXPECT_EQ(find<QComboBox>("logLevel")->currentText(), "info");
    EXPECT_FALSE(find<QCheckBox>("enableUdp")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("enableMux")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("enableSniffing")->isChecked());
    EXPECT_EQ(label("tips"), "");
    EXPECT_EQ(pane().preferencePaneIdentifier(), "advanceTab");
    EXPECT_EQ(pane().preferencePaneTitle(), "Advance");
    saveScreenshot(QStringLiteral("preference-advance"));
}

TEST_F(AdvanceTest, ShowsStoredSettingsAndAConcurrencyThatIsNo32BitIntegerAsEight) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // "abc" is no number and "4294967296" is 2^32, too large for a 32-bit integer, so both are
    // shown as 8. "-3" fits the type and is shown unchanged: opening the pane applies no lower
    // limit.
    for (const Case& c : std::vector<Case>{{"16", "16"}, {"abc", "8"}, {"4294967296", "8"}, {"-3", "-3"}}) {
        defaults().setString("muxConcurrent", QString::fromLatin1(c.stored));
        defaults().setString("localSockHost", "0.0.0.0");
        defaults().setString("v2rayLogLevel", "warning");
        defaults().setBool("enableMux", true);
        open();
        EXPECT_EQ(field("muxConcurrent")->text(), QString::fromLatin1(c.shown)) << c.stored;
        EXPECT_EQ(field("sockHost")->text(), "0.0.0.0");
        EXPECT_EQ(find<QComboBox>("logLevel")->currentText(), "warning");
        EXPECT_TRUE(find<QCheckBox>("enableMux")->isChecked());
    }
}

// The three port fields as typed, and what a save makes of them.
TEST_F(AdvanceTest, PortTable) {
    const QString same = QStringLiteral("the ports(http,https,socks) cannot be the same");
    const QString range = QStringLiteral("the ports must be between 1 and 65535");
    struct Case {
        const char* http;
        const char* sock;
        const char* pac;
        QString tip;           // the message; "修改成功" when saved
        const char* savedHttp;  // what "localHttpPort" holds afterwards, when saved
    };
    // A port is read from the leading number of its text: "12ab" gives 12, " 8080" gives 8080 and
    // "abc" gives 0. Equality is checked before the range, so "abc" with "xyz" is 0 twice and
    // reported as the same port, while "abc" with 1080 is reported as out of range. 1 and 65535
    // are the accepted ends.
    const std::vector<Case> cases = {
        {"12ab", "1080", "1081", "修改成功", "12"},
        {" 8080", "1080", "1081", "修改成功", "8080"},
        {"65535", "1", "2", "修改成功", "65535"},
        {"abc", "xyz", "1081", same, nullptr},  // both read 0
        {"abc", "1080", "1081", range, nullptr},
        {"0", "1080", "1081", range, nullptr},
        {"70000", "1080", "1081", range, nullptr},
        {"1080", "1081", "-5", range, nullptr},
        {"1080", "1080", "1081", same, nullptr},
        {"1081", "1080", "1081", same, nullptr},
        {"1080", "1081", "1081", same, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.http) + " / " + c.sock + " / " + c.pac);
        // Without this a value saved by an earlier case would still be there, and a refused case
        // could not show that nothing was stored.
        defaults().remove("localHttpPort");
        events_->clear();
        open();
        field("httpPort")->setText(QString::fromUtf8(c.http));
        field("sockPort")->setText(QString::fromUtf8(c.sock));
        field("pacPort")->setText(QString::fromUtf8(c.pac));
        click("saveBtn");
        EXPECT_EQ(label("tips"), c.tip);
        if (c.savedHttp) {
            EXPECT_EQ(stored("localHttpPort"), QString::fromLatin1(c.savedHttp));
            // The PAC file and the rebuild, with no core running.
            EXPECT_EQ(events_->size(), 2);
        } else {
            EXPECT_FALSE(stored("localHttpPort").has_value());
            EXPECT_TRUE(events_->isEmpty()) << events_->join(" | ").toStdString();
        }
    }
}

TEST_F(AdvanceTest, ARefusedSaveStoresAndChangesNothing) {
    defaults().setString("localSockPort", "2000");
    open();
    const QVariantMap before = defaults().snapshot();
    const QString formPort = sharedV2rayConfig().socksPort;
    // Only the HTTP and PAC ports clash, both 4000. The SOCKS port 3000 and the UDP switch are
    // acceptable by themselves, so a save that stored fields before checking them all would show
    // up in the snapshot.
    field("sockPort")->setText("3000");
    field("httpPort")->setText("4000");
    field("pacPort")->setText("4000");
    find<QCheckBox>("enableUdp")->setChecked(true);
    click("saveBtn");
    EXPECT_EQ(defaults().snapshot(), before);
    EXPECT_EQ(sharedV2rayConfig().socksPort, formPort);
    EXPECT_FALSE(QFile::exists(V2rayLaunch::PACFilePath()));
    // The PAC port in use stays at the default 10805; the refused 4000 must not reach it.
    EXPECT_EQ(V2rayLaunch::currentPacPort(), "10805");
}

// Every field of the pane lands in its setting, exactly, and in the shared form model.
TEST_F(AdvanceTest, SaveStoresTheTenSettingsAndUpdatesTheSharedForm) {
    open();
    field("sockPort")->setText("11080");
    // The spaces here and the tab in the HTTP host must be trimmed on save, while "16x" below is
    // cut to its leading number 16.
    field("sockHost")->setText("  0.0.0.0 ");
    field("httpPort")->setText("11081");
    field("httpHost")->setText("\t127.0.0.2");
    field("pacPort")->setText("11082");
    find<QCheckBox>("enableUdp")->setChecked(true);
    find<QCheckBox>("enableMux")->setChecked(true);
    find<QCheckBox>("enableSniffing")->setChecked(true);
    field("muxConcurrent")->setText("16x");
    find<QComboBox>("logLevel")->setCurrentIndex(find<QComboBox>("logLevel")->findText("debug"));
    click("saveBtn");

    EXPECT_EQ(label("tips"), "修改成功");
    EXPECT_EQ(stored("localSockPort"), "11080");
    EXPECT_EQ(stored("localSockHost"), "0.0.0.0");
    EXPECT_EQ(stored("localHttpPort"), "11081");
    EXPECT_EQ(stored("localHttpHost"), "127.0.0.2");
    EXPECT_EQ(stored("localPacPort"), "11082");
    // The switches are stored as booleans, unlike the ports and the concurrency, which are stored
    // as text.
    EXPECT_EQ(defaults().object("enableUdp"), QVariant(true));
    EXPECT_EQ(defaults().object("enableMux"), QVariant(true));
    EXPECT_EQ(defaults().object("enableSniffing"), QVariant(true));
    EXPECT_EQ(stored("muxConcurrent"), "16");
    EXPECT_EQ(stored("v2rayLogLevel"), "debug");

    // The form model takes the same trimmed and parsed values, but holds the concurrency as the
    // number 16 where the setting holds text.
    const V2rayConfig& form = sharedV2rayConfig();
    EXPECT_EQ(form.socksPort, "11080");
    EXPECT_EQ(form.socksHost, "0.0.0.0");
    EXPECT_EQ(form.httpPort, "11081");
    EXPECT_EQ(form.httpHost, "127.0.0.2");
    EXPECT_TRUE(form.enableUdp);
    EXPECT_TRUE(form.enableMux);
    EXPECT_TRUE(form.enableSniffing);
    EXPECT_EQ(form.mux, 16);
    EXPECT_EQ(form.logLevel, "debug");
}

// The desktop is pointed at the PAC address when the regeneration applies the run mode, so
// the address is new before it runs. Without a running core the PAC file is written at once;
// with one, the file and the server move with the restart that follows the rebuild, after its
// port check: the save itself touches neither.
TEST_F(AdvanceTest, EffectsRunInOrderWithTheNewPacAddress) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "core running" : "core stopped");
        EditorRuntime runtime = editorRuntime();
        // The flag is captured by value because the hook stays in the runtime after this pass of
        // the loop has ended.
        runtime.isCoreRunning = [running] { return running; };
        setEditorRuntime(runtime);
        // The port is remembered once read or saved. Without this the second pass would still have
        // 12346 from the first, and the check of the start-up address below would fail.
        V2rayLaunch::forgetCurrentPacPortForTesting();
        // The pass with the core stopped writes this file; left in place, it would make the pass
        // with a running core look as if it had written one too.
        QFile::remove(V2rayLaunch::PACFilePath());
        events_->clear();
        open();
        // The address as the application read it at start-up.
        ASSERT_EQ(V2rayLaunch::PACUrl(), "http://127.0.0.1:10805/pac/proxy.js");
        field("sockPort")->setText("12345");
        field("pacPort")->setText("12346");
        click("saveBtn");
        // The event carries the PAC address as it was when the rebuild ran. Port 12346 here proves
        // that the address changed before the call; a later change would have recorded 10805.
        const QStringList saved = {"regenerateAllConfig http://127.0.0.1:12346/pac/proxy.js"};
        EXPECT_EQ(*events_, running ? saved : QStringList{"generatePacFile"} + saved);
        EXPECT_EQ(V2rayLaunch::currentPacPort(), "12346");
        EXPECT_EQ(V2rayLaunch::PACUrl(), "http://127.0.0.1:12346/pac/proxy.js");
        // The PAC file names the SOCKS port, so finding 12345 in it means that this save wrote it,
        // which must happen only with the core stopped.
        EXPECT_EQ(testsupport::readFile(V2rayLaunch::PACFilePath()).contains("12345"), !running);
        // The next case reads the address from the settings of start-up again.
        defaults().remove("localPacPort");
        defaults().remove("localSockPort");
    }
}

TEST_F(AdvanceTest, WithNoLevelSelectedTheStoredLevelStaysAndTheFormTakesInfo) {
    defaults().setString("v2rayLogLevel", "error");
    open();
    // The form starts from a level that is neither the stored "error" nor the expected "info", so
    // the result can only come from the save. Index -1 leaves the combo box with nothing selected.
    sharedV2rayConfig().logLevel = QStringLiteral("warning");
    find<QComboBox>("logLevel")->setCurrentIndex(-1);
    click("saveBtn");
    EXPECT_EQ(label("tips"), "修改成功");
    EXPECT_EQ(stored("v2rayLogLevel"), "error");
    EXPECT_EQ(sharedV2rayConfig().logLevel, "info");
}

TEST_F(AdvanceTest, TheResultLineEmptiesAfterTwoSeconds) {
    open();
    QElapsedTimer sinceSave;
    // The clock starts before the click, so the measured time covers the whole life of the message
    // and cannot come out too short.
    sinceSave.start();
    click("saveBtn");
    EXPECT_EQ(label("tips"), "修改成功");
    QStringList shown;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Each change of the text is noted once while polling, so the list at the end shows
            // that the message went straight to empty with no other text seen between.
            if (shown.isEmpty() || shown.last() != label("tips")) shown << label("tips");
            return label("tips").isEmpty();
        },
        std::chrono::seconds(10)));
    // A timer of two seconds may fire up to 5% early (a coarse timer), never earlier; a busy
    // machine only makes it later.
    EXPECT_GE(sinceSave.elapsed(), 1900);
    EXPECT_EQ(shown, (QStringList{"修改成功", ""}));
}

}  // namespace
