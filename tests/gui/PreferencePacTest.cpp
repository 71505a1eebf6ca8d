/*
 * Tests the PAC pane: which rules text it shows on opening, and an update that runs in two stages.
 * The click first stores the user rules and rebuilds the PAC file, then a download of the block
 * list follows, and a usable list is stored and the file rebuilt once more. The tips label names
 * the stage reached, so the tests follow it to know when to look at files and settings. Downloads
 * are answered by a local server whose paths must be registered before the click.
 */
#include "gui/PreferencesFixture.h"
#include "support/SubscriptionOrigin.h"

#include "Quorrin/editor/PreferencePacViewController.h"

#include <vector>

namespace {

using testsupport::SubscriptionOrigin;

class PacTest : public guitest::PreferencePaneTest<PreferencePacViewController> {
protected:
    QString tips() { return label("tips"); }
    static QByteArray file(const QString& path) { return testsupport::readFile(path); }
};

TEST_F(PacTest, LoadingChoosesTheRulesText) {
    const QString fallback = QStringLiteral("! Put user rules line by line in this file.\n"
                                            "! See https://adblockplus.org/en/filter-cheatsheet\n");
    struct Case {
        const char* what;
        // An absent setting and an empty one are different cases. Only the absent one lets the
        // rules file decide; a stored empty text leads to the fallback even though the file has
        // rules.
        std::optional<QString> setting;
        std::optional<QByteArray> file;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"stored rules", "||mine.example\n", QByteArray("||file.example\n"), "||mine.example\n"},
        {"stored but empty", "", QByteArray("||file.example\n"), fallback},
        {"absent: the shipped file", std::nullopt, QByteArray("||file.example\n"), "||file.example\n"},
        {"absent and an empty file", std::nullopt, QByteArray(), fallback},
        {"absent and no file", std::nullopt, std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        // Setting and file outlive a case, so both are put into the wanted state, or removed,
        // before the pane is opened.
        if (c.setting) defaults().setString("userRules", *c.setting);
        else defaults().remove("userRules");
        QFile::remove(V2rayLaunch::userRulesTextPath());
        if (c.file) testsupport::writeFile(V2rayLaunch::userRulesTextPath(), *c.file);
        open();
        EXPECT_EQ(find<QPlainTextEdit>("userRulesView")->toPlainText(), c.shown) << c.what;
        EXPECT_EQ(field("gfwPacListUrl")->text(),
                  "https://raw.githubusercontent.com/gfwlist/gfwlist/master/gfwlist.txt");
        EXPECT_EQ(tips(), "");
    }
    EXPECT_EQ(pane().preferencePaneTitle(), "Pac");
    saveScreenshot(QStringLiteral("preference-pac"));
}

// Each kind of answer from the list's address, and what it leaves behind.
TEST_F(PacTest, DownloadOutcomeTable) {
    SubscriptionOrigin origin;
    ASSERT_TRUE(origin.running());
    const QByteArray list = "[AutoProxy 0.2.9]\n! a comment\n||listed.example\n";
    QByteArray wrapped;
    const QByteArray encoded = list.toBase64();
    // Breaks the encoded list into short lines, as the decoder has to cope with line breaks. The
    // 47 bytes of the list become 64 characters, so four lines of 16, and 68 bytes with the
    // newlines.
    for (qsizetype i = 0; i < encoded.size(); i += 16) wrapped += encoded.mid(i, 16) + '\n';
    origin.answer("/list.txt", {200, "text/plain", wrapped.toStdString()});
    origin.answer("/missing.txt", {404, "text/html", "<html><body>Not Found</body></html>"});
    origin.answer("/broken.txt", {200, "text/plain", "this is no base64 list"});
    // A lenient decoder that skips characters outside the alphabet would still get bytes out of
    // this page, so decoding alone cannot be the test for a list.
    origin.answer("/html.txt", {200, "text/html", "<html>abcd</html>"});
    const testsupport::ClosedLoopbackPort closed;
    const QString refused = QStringLiteral("http://127.0.0.1:%1/list.txt").arg(closed.port());

    const QString notDownloaded = QStringLiteral("Failed to download latest GFW List.");
    struct Case {
        const char* what;
        QString url;
        bool stored;
        QString failure;          // the status line when nothing is stored
        bool unwritable = false;  // "pac/gfwlist.txt" cannot be replaced
    };
    const std::vector<Case> cases = {
        {"a list", origin.url("/list.txt"), true, {}},
        {"a not-found page", origin.url("/missing.txt"), false, notDownloaded},
        {"a body that is no base64", origin.url("/broken.txt"), false, notDownloaded},
        {"a page whose letters decode", origin.url("/html.txt"), false, notDownloaded},
        {"a refused connection", refused, false, notDownloaded},
        {"no web address", QStringLiteral("file:///etc/passwd"), false, notDownloaded},
        // A folder in the file's place: no rename replaces it, whoever runs the test.
        {"a list that cannot be written", origin.url("/list.txt"), false,
         QStringLiteral("Failed to Write latest GFW List."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        defaults().remove("gfwPacListUrl");
        // An older list is in place before the click. After a failed download it must still be
        // there and still feed the PAC file.
        defaults().setString("gfwPacFileContent", QString::fromLatin1(QByteArray("||old.example\n").toBase64()));
        // The path may hold a file or, in the unwritable case, a folder. QFile::remove handles the
        // first and removeRecursively the second, so each case starts with nothing there.
        QFile::remove(V2rayLaunch::gfwListTextPath());
        QDir(V2rayLaunch::gfwListTextPath()).removeRecursively();
        if (c.unwritable)
            ASSERT_TRUE(QDir().mkpath(V2rayLaunch::gfwListTextPath()));
        else
            testsupport::writeFile(V2rayLaunch::gfwListTextPath(), "OLD");
        events_->clear();
        open();
        // The fields are filled after open(), since loading sets their text.
        field("gfwPacListUrl")->setText(c.url);
        find<QPlainTextEdit>("userRulesView")->setPlainText("! mine\n||mine.example\n");
        click("updatePacBtn");
        // The first stage is finished when the click returns, so its message, setting and file are
        // checked before waitUntil lets the download report.
        EXPECT_EQ(tips(), "PAC has been updated by User Rules.");
        EXPECT_EQ(stored("userRules"), "! mine\n||mine.example\n");
        EXPECT_TRUE(file(V2rayLaunch::PACFilePath()).contains("||mine.example"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return tips() != "PAC has been updated by User Rules."; },
                                           std::chrono::seconds(2)));
        if (c.stored) {
            EXPECT_EQ(tips(), "PAC has been updated by latest GFW List.");
            // The file and the setting keep the body as received, line breaks included; decoding
            // is left to the building of the PAC file.
            EXPECT_EQ(file(V2rayLaunch::gfwListTextPath()), wrapped);
            EXPECT_EQ(stored("gfwPacListUrl"), c.url);
            EXPECT_EQ(stored("gfwPacFileContent"), QString::fromLatin1(wrapped));
            EXPECT_TRUE(file(V2rayLaunch::PACFilePath()).contains("||listed.example"));
            // Comment lines of the list must not end up among the rules of the PAC file.
            EXPECT_FALSE(file(V2rayLaunch::PACFilePath()).contains("a comment"));
            // One rebuild for the user rules and a second for the new list; a failed download
            // leaves it at one.
            EXPECT_EQ(*events_, (QStringList{"generatePacFile", "generatePacFile"}));
        } else {
            EXPECT_EQ(tips(), c.failure);
            // In the unwritable case the path is a folder, so there is no old text to compare.
            if (!c.unwritable) {
                EXPECT_EQ(file(V2rayLaunch::gfwListTextPath()), "OLD");
            }
            // The typed address is kept only along with a list that was stored, so a mistyped one
            // does not survive.
            EXPECT_FALSE(stored("gfwPacListUrl").has_value());
            EXPECT_EQ(stored("gfwPacFileContent"), QString::fromLatin1(QByteArray("||old.example\n").toBase64()));
            EXPECT_TRUE(file(V2rayLaunch::PACFilePath()).contains("||old.example"));
            EXPECT_EQ(*events_, QStringList{"generatePacFile"});
        }
    }
    // Proves that the not-found case really reached the server and did not fail earlier.
    EXPECT_TRUE(origin.requests().contains("/missing.txt"));
}

TEST_F(PacTest, AFailedRebuildSaysSoAndTheLineEmptiesAfterTwoSeconds) {
    // Without the template the generator cannot build the file. The failure is shown, yet the
    // download stage still runs and reports its own result.
    QFile::remove(V2rayLaunch::abpTemplatePath());
    open();
    field("gfwPacListUrl")->setText("not a url");
    click("updatePacBtn");
    EXPECT_EQ(tips(), "It's failed to update PAC by User Rules.");
    EXPECT_TRUE(testsupport::waitUntil([&] { return tips() == "Failed to download latest GFW List."; },
                                       std::chrono::seconds(1)));
    // The limit of three seconds leaves some room above the two seconds after which the line
    // empties.
    EXPECT_TRUE(testsupport::waitUntil([&] { return tips().isEmpty(); }, std::chrono::seconds(3)));
}

TEST_F(PacTest, ViewPacFileOpensTheServedAddress) {
    // The port is stored as text before the pane opens and has to appear in the opened address and
    // in the printed line alike.
    defaults().setString("localPacPort", "12001");
    open();
    click("viewPacFileBtn");
    EXPECT_EQ(*events_, QStringList{"open http://127.0.0.1:12001/pac/proxy.js"});
    EXPECT_TRUE(log_.printLines().contains("viewPacFile PACUrl http://127.0.0.1:12001/pac/proxy.js"));
}

}  // namespace
