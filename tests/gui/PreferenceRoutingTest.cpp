/*
 * Tests how the routing pane turns free text into stored rules and back. A static splitter sorts
 * each line into addresses, domains or nothing, and is tested without a pane. The pane tests then
 * save three text views, each into a domain list and an address list, and open the pane again to
 * see what the stored lists look like as text. Since the two kinds are stored apart, a round trip
 * keeps the order within a kind but not between them.
 */
#include "gui/PreferencesFixture.h"

#include "Quorrin/editor/PreferenceRoutingViewController.h"

#include <vector>

namespace {

using RoutingTest = guitest::PreferencePaneTest<PreferenceRoutingViewController>;

// Where one line of a rule text view goes.
TEST(RoutingSplitTest, SplitTable) {
    enum Where { Ips, Domains, Dropped };
    struct Case {
        QString line;
        Where where;
        QString stored;  // the entry as stored
    };
    const std::vector<Case> cases = {
        {"  8.8.8.8\t ", Ips, "8.8.8.8"},
        {"192.168.0.0/16", Ips, "192.168.0.0/16"},
        {"10.0.0.0/8", Ips, "10.0.0.0/8"},  // any prefix length of an address
        {"0.0.0.0/0", Ips, "0.0.0.0/0"},
        {"1.2.3.4/32", Ips, "1.2.3.4/32"},
        {"1.2.3.4/33", Domains, "1.2.3.4/33"},  // no prefix of an address: the domain test finds a match
        {"256.1.1.1", Domains, "256.1.1.1"},
        {"01.2.3.4", Domains, "01.2.3.4"},
        {"2001:db8::1", Ips, "2001:db8::1"},
        {"2001:db8::/32", Ips, "2001:db8::/32"},
        {"::1", Ips, "::1"},
        {"::ffff:192.0.2.1/128", Ips, "::ffff:192.0.2.1/128"},
        {"geoip:cn", Ips, "geoip:cn"},
        {"geoip:private", Ips, "geoip:private"},
        {"ext:my.dat:geoip:x", Ips, "ext:my.dat:geoip:x"},  // the marker anywhere in the line
        {"geosite:cn", Domains, "geosite:cn"},
        {"domain:example.com", Domains, "domain:example.com"},
        {"localhost", Domains, "localhost"},
        {"example.com", Domains, "example.com"},
        {"abc", Domains, "abc"},
        {"ab", Dropped, ""},
        {"::", Ips, "::"},
        {"   ", Dropped, ""},
        {"!!", Dropped, ""},
    };
    for (const Case& c : cases) {
        const auto entries = PreferenceRoutingViewController::splitRoutingEntries(c.line);
        const QStringList expected{c.stored};
        // Both lists are compared for every line, so an entry put into the wrong list, or into
        // both, fails.
        EXPECT_EQ(entries.ips, c.where == Ips ? expected : QStringList()) << c.line.toStdString();
        EXPECT_EQ(entries.domains, c.where == Domains ? expected : QStringList()) << c.line.toStdString();
    }
}

TEST(RoutingSplitTest, KeepsLineOrderWithinEachListAndSkipsEmptyLines) {
    const auto entries = PreferenceRoutingViewController::splitRoutingEntries(
        "b.example\n\n\n10.0.0.1\r\n  a.example \ngeoip:cn\n\n");
    EXPECT_EQ(entries.domains, (QStringList{"b.example", "a.example"}));
    EXPECT_EQ(entries.ips, (QStringList{"10.0.0.1", "geoip:cn"}));
}

TEST_F(RoutingTest, WithoutSettingsShowsAsIsAndGlobalAndEmptyRules) {
    open();
    EXPECT_EQ(find<QComboBox>("domainStrategy")->currentText(), "AsIs");
    EXPECT_EQ(find<QComboBox>("routingRule")->currentData(), QVariant(0));
    EXPECT_EQ(find<QPlainTextEdit>("proxyTextView")->toPlainText(), "");
    EXPECT_EQ(pane().preferencePaneIdentifier(), "advanceTab");
    EXPECT_EQ(pane().preferencePaneTitle(), "Routing");
    saveScreenshot(QStringLiteral("preference-routing"));
}

TEST_F(RoutingTest, SelectsTheStoredPresetByTag) {
    struct Case {
        std::optional<QString> stored;
        int index;  // -1: nothing selected
        QVariant tag;
    };
    // "abc" is no number and falls back to preset 0. "7" is a number without a preset, so nothing
    // is selected, and a combo box with index -1 returns an invalid QVariant as its data.
    const std::vector<Case> cases = {
        {std::nullopt, 0, 0}, {"3", 3, 3}, {"2", 2, 2}, {"abc", 0, 0}, {"7", -1, QVariant()},
    };
    for (const Case& c : cases) {
        if (c.stored) defaults().setString("routingRule", *c.stored);
        else defaults().remove("routingRule");
        open();
        EXPECT_EQ(find<QComboBox>("routingRule")->currentIndex(), c.index) << c.stored.value_or("(absent)").toStdString();
        EXPECT_EQ(find<QComboBox>("routingRule")->currentData(), c.tag);
    }
}

TEST_F(RoutingTest, SaveStoresEverythingThenToastsThenRegenerates) {
    // A blocked address is stored beforehand, so the empty block view has something to clear.
    defaults().setStringArray("routingBlockIps", {"203.0.113.9"});
    open();
    auto* strategy = find<QComboBox>("domainStrategy");
    strategy->setCurrentIndex(strategy->findText("IPIfNonMatch"));
    auto* rule = find<QComboBox>("routingRule");
    rule->setCurrentIndex(rule->findData(2));
    find<QPlainTextEdit>("proxyTextView")->setPlainText("example.com\n10.0.0.0/8\ngeosite:google\nx");
    find<QPlainTextEdit>("directTextView")->setPlainText("geoip:cn\n2001:db8::/32\ndomain:lan.example");
    find<QPlainTextEdit>("blockTextView")->setPlainText("");
    click("saveBtn");

    EXPECT_EQ(stored("routingDomainStrategy"), "IPIfNonMatch");
    // The preset's tag is the number 2 in the combo box but is stored as the text "2".
    EXPECT_EQ(stored("routingRule"), "2");
    EXPECT_EQ(storedList("routingProxyDomains"), (QStringList{"example.com", "geosite:google"}));
    EXPECT_EQ(storedList("routingProxyIps"), (QStringList{"10.0.0.0/8"}));
    EXPECT_EQ(storedList("routingDirectDomains"), (QStringList{"domain:lan.example"}));
    EXPECT_EQ(storedList("routingDirectIps"), (QStringList{"geoip:cn", "2001:db8::/32"}));
    EXPECT_EQ(storedList("routingBlockDomains"), QStringList());
    // The list has to exist and be empty: storedList() returns "(absent)" for a missing one, which
    // would not match.
    EXPECT_EQ(storedList("routingBlockIps"), QStringList());
    // The order matters here: the toast comes before the regeneration. The trailing 1 is the
    // toast's duration in seconds, as the fixture records it.
    EXPECT_EQ(*events_, (QStringList{"toast v2ray: routing rule setting success 1",
                                     "regenerateAllConfig http://127.0.0.1:10805/pac/proxy.js"}));

    // Loaded again: domains first, then addresses; dropped lines are gone.
    open();
    // The address was typed on the second line and comes back last, because the view is filled
    // from the domain list first.
    EXPECT_EQ(find<QPlainTextEdit>("proxyTextView")->toPlainText(), "example.com\ngeosite:google\n10.0.0.0/8");
    EXPECT_EQ(find<QPlainTextEdit>("directTextView")->toPlainText(), "domain:lan.example\ngeoip:cn\n2001:db8::/32");
    EXPECT_EQ(find<QComboBox>("domainStrategy")->currentText(), "IPIfNonMatch");
    EXPECT_EQ(find<QComboBox>("routingRule")->currentData(), QVariant(2));
}

TEST_F(RoutingTest, ListsOfAnotherKindReadAsEmpty) {
    // A plain string and a list of numbers stand where lists of strings belong. Each reads as
    // empty and does not keep the valid list beside them from loading.
    defaults().set("routingProxyDomains", QString("example.com"));
    defaults().set("routingProxyIps", QVariantList{1, 2});
    defaults().setStringArray("routingDirectDomains", {"a.example"});
    open();
    EXPECT_EQ(find<QPlainTextEdit>("proxyTextView")->toPlainText(), "");
    EXPECT_EQ(find<QPlainTextEdit>("directTextView")->toPlainText(), "a.example");
}

}  // namespace
