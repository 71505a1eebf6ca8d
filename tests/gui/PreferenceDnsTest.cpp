/*
 * Drives the DNS pane through its widgets and reads the outcome in four places: the tips label,
 * the stored setting, the shared form model and the recorded events. The pane loads its text when
 * it is opened, so each case puts the settings in place before open(). A save either changes
 * setting, model and editor together and asks for one regeneration, or changes none of them.
 */
#include "gui/PreferencesFixture.h"

#include "Quorrin/editor/PreferenceDnsViewController.h"

#include <vector>

namespace {

using DnsTest = guitest::PreferencePaneTest<PreferenceDnsViewController>;

TEST_F(DnsTest, WithoutASettingShowsAnEmptyObjectAndStoresItUnchanged) {
    open();
    EXPECT_EQ(find<QPlainTextEdit>("dnsJson")->toPlainText(), "{}");
    EXPECT_TRUE(find<QPushButton>("saveBtn")->isChecked());
    EXPECT_EQ(label("tips"), "");
    EXPECT_EQ(pane().preferencePaneTitle(), "Dns");
    saveScreenshot(QStringLiteral("preference-dns"));
    click("saveBtn");
    EXPECT_EQ(label("tips"), "save success");
    EXPECT_EQ(stored("v2rayDnsJson"), "{}");
    EXPECT_TRUE(find<QPushButton>("saveBtn")->isChecked());
}

// What a save makes of the text: stored, handed to the form model and shown indented, or
// refused with a message and nothing changed.
TEST_F(DnsTest, SaveTable) {
    struct Case {
        QString text;
        QString tip;     // exact, or the prefix for messages of the JavaScript engine
        bool prefixOnly;
        QString stored;  // "" when refused
    };
    // The tag holds non-ASCII letters, a "%20" and a lone "%". They must come back as typed, so a
    // save that percent-decoded the text would fail here.
    const QString objectText = QStringLiteral(R"({"servers":["8.8.8.8",{"address":"223.5.5.5","domains":["geosite:cn"]}],"tag":"dns-中文%20%"})");
    const QString objectIndented = QStringLiteral(
        "{\n  \"servers\": [\n    \"8.8.8.8\",\n    {\n      \"address\": \"223.5.5.5\",\n      \"domains\": [\n"
        "        \"geosite:cn\"\n      ]\n    }\n  ],\n  \"tag\": \"dns-中文%20%\"\n}");
    // The refusals fall into groups: empty text, values that parse to nothing usable (null, 0),
    // valid JSON that is not an object, and text the parser rejects.
    const std::vector<Case> cases = {
        {"", "error: cannot decode uri", false, ""},
        {"null", "error: cannot parse json", false, ""},
        {"0", "error: cannot parse json", false, ""},
        {"[1]", "error: dns must be a JSON object", false, ""},
        {"\"text\"", "error: dns must be a JSON object", false, ""},
        {"{\"servers\": [", "error: ", true, ""},
        {"not json", "error: ", true, ""},
        {objectText, "save success", false, objectIndented},
        {"{\"hosts\":{\"a.example\":\"127.0.0.1\"}}", "save success", false,
         "{\n  \"hosts\": {\n    \"a.example\": \"127.0.0.1\"\n  }\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Setting and model start from the same known value, so a refused save that touched just
        // one of them shows up.
        defaults().setString("v2rayDnsJson", "{\"before\": 1}");
        sharedV2rayConfig().dnsJson = QStringLiteral("{\"before\": 1}");
        // The list is emptied, not replaced: the recorders hold the same shared list and would go
        // on writing to the old one.
        events_->clear();
        open();
        find<QPlainTextEdit>("dnsJson")->setPlainText(c.text);
        click("saveBtn");
        if (c.prefixOnly) {
            EXPECT_TRUE(label("tips").startsWith(c.tip)) << label("tips").toStdString();
            // A longer label proves that the engine's own message follows the "error: " prefix.
            EXPECT_GT(label("tips").size(), c.tip.size());
        } else {
            EXPECT_EQ(label("tips"), c.tip);
        }
        if (c.stored.isEmpty()) {
            EXPECT_EQ(stored("v2rayDnsJson"), "{\"before\": 1}");
            EXPECT_EQ(sharedV2rayConfig().dnsJson, "{\"before\": 1}");
            // Refused text stays in the editor exactly as typed, so the user can correct it.
            EXPECT_EQ(find<QPlainTextEdit>("dnsJson")->toPlainText(), c.text);
            EXPECT_TRUE(events_->isEmpty());
        } else {
            EXPECT_EQ(stored("v2rayDnsJson"), c.stored);
            EXPECT_EQ(sharedV2rayConfig().dnsJson, c.stored);
            EXPECT_EQ(find<QPlainTextEdit>("dnsJson")->toPlainText(), c.stored);
            EXPECT_EQ(*events_, QStringList{"regenerateAllConfig http://127.0.0.1:10805/pac/proxy.js"});
        }
    }
}

TEST_F(DnsTest, ViewConfigOpensTheConfigurationFileAndHelpOpensTheGuide) {
    open();
    click("viewConfigBtn");
    click("helpBtn");
    EXPECT_EQ(*events_, (QStringList{"open " + QUrl::fromLocalFile(Paths::bundleResourcesPath() + "/config.json").toString(),
                                     "open https://www.v2fly.org/config/dns.html"}));
}

}  // namespace
