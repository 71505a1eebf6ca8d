/*
 * Drives the window's import from web addresses, share links and local files, and checks what
 * reaches the editor, the status line and the stored profile. Each test starts with profiles A and
 * B and A selected, since an import belongs to the selected row. Web replies arrive through the
 * event loop, so a test starts the import and then waits for text or a status message; share links
 * are finished within the click. A downloaded or file configuration is shown but not saved, and a
 * failure leaves the editor empty with an error in the status line.
 */
#include "gui/ConfigWindowFixture.h"
#include "support/HostileServer.h"
#include "support/SubscriptionOrigin.h"

#include "Quorrin/profiles/V2raySubSync.h"

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

using guitest::ConfigWindowTest;
using testsupport::HostileServer;
using testsupport::SubscriptionOrigin;

namespace {

// A small core configuration, compact and with its sections out of the core's order.
const char* kServedConfig =
    R"({"outbounds":[{"protocol":"freedom","tag":"direct","settings":{}}],"log":{"loglevel":"warning"}})";

class ConfigWindowImportTest : public ConfigWindowTest {
protected:
    // Both profiles start with no text and no address, so whatever appears later came from the
    // import. B is there as a row to move to.
    void SetUp() override {
        ConfigWindowTest::SetUp();
        V2rayServer::addProfile(QStringLiteral("A"), QString(), false, QString(), QString());
        V2rayServer::addProfile(QStringLiteral("B"), QString(), false, QString(), QString());
        open();
        select(0);
    }
    // The deadline is static and would carry over into later tests, so the default is put back
    // even after a test that failed part-way.
    void TearDown() override {
        V2raySubSync::setDownloadDeadline(V2raySubSync::kDefaultDownloadDeadline);
        ConfigWindowTest::TearDown();
    }

    // For a web address the click merely begins the download; follow it with waitForText() before
    // looking at the result.
    void importAddress(const QString& address) {
        field("jsonUrl")->setText(address);
        find<QPushButton>("importBtn")->click();
    }
    // Success fills the text and failure fills the status line, so either ends the wait. Both must
    // be empty beforehand, or a leftover from the previous import ends it at once.
    bool waitForText(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return testsupport::waitUntil([&] { return !text().isEmpty() || !tip().isEmpty(); }, timeout);
    }
};

TEST_F(ConfigWindowImportTest, AUrlIsTrimmedStoredFetchedAndItsReplyShownFormatted) {
    SubscriptionOrigin origin;
    ASSERT_TRUE(origin.running());
    origin.answer("/config.json", {.status = 200, .contentType = "application/json", .body = kServedConfig});

    // Blanks and tabs on both sides; the stored address below has to come back without them.
    importAddress(QStringLiteral(" \t") + origin.url(QStringLiteral("/config.json")) + QStringLiteral("\t "));
    ASSERT_TRUE(waitForText());
    EXPECT_EQ(origin.requests(), QStringList({"/config.json"}));
    EXPECT_EQ(V2rayServer::profileAt(0)->url, origin.url(QStringLiteral("/config.json")));
    // The reply had outbounds before log; the shown text puts log first, indents by two spaces and
    // adds an empty dns section that the reply did not have.
    EXPECT_EQ(text(), QStringLiteral("{\n"
                                     "  \"log\": {\n"
                                     "    \"loglevel\": \"warning\"\n"
                                     "  },\n"
                                     "  \"outbounds\": [\n"
                                     "    {\n"
                                     "      \"protocol\": \"freedom\",\n"
                                     "      \"tag\": \"direct\",\n"
                                     "      \"settings\": {}\n"
                                     "    }\n"
                                     "  ],\n"
                                     "  \"dns\": {}\n"
                                     "}"));
    EXPECT_EQ(tip(), QString());
    // Only shown: the profile's text changes when the user saves it.
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), QString());
}

// The profile keeps its link, its text and its name whatever an import brings back that is
// no core configuration; the status line says why.
TEST_F(ConfigWindowImportTest, AFailedImportChangesNothingAndSaysWhy) {
    const QString original = QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@203.0.113.5:8388#Original");
    V2rayServer::setUrlAt(0, original);
    // Gives the profile a stored text besides its link, so that a failing import has something to
    // lose.
    V2rayServer::saveProfileAt(0, true, QString::fromLatin1(kServedConfig));
    // What a subscription answers: base64 of share links, one a line.
    const QByteArray subscription = QByteArray(
                                        "ss://YWVzLTI1Ni1nY206cw@198.51.100.1:8388#one\n"
                                        "ss://YWVzLTI1Ni1nY206cw@198.51.100.2:8388#two\n")
                                        .toBase64();
    SubscriptionOrigin origin;
    ASSERT_TRUE(origin.running());
    origin.answer("/sub", {.status = 200, .contentType = "text/plain", .body = subscription.toStdString()});
    origin.answer("/plain", {.status = 200, .contentType = "text/plain", .body = "hello, this is no JSON"});
    origin.answer("/array", {.status = 200, .contentType = "application/json", .body = "[1, 2]"});
    // The body is a good configuration, so the status code alone has to make this import fail.
    origin.answer("/gone", {.status = 404, .contentType = "application/json", .body = kServedConfig});
    const testsupport::ClosedLoopbackPort closed;

    struct Case {
        const char* what;
        QString address;
        const char* says;  // part of the status line
    };
    // The expected words differ by cause: the first three replies arrive but are no configuration,
    // while the others fail on status, connection or link.
    const std::vector<Case> cases = {
        {"a subscription list", origin.url(QStringLiteral("/sub")), "no core configuration"},
        {"plain text", origin.url(QStringLiteral("/plain")), "no core configuration"},
        {"a JSON array", origin.url(QStringLiteral("/array")), "no core configuration"},
        {"an error status", origin.url(QStringLiteral("/gone")), "404"},
        {"no answer", QStringLiteral("http://127.0.0.1:%1/config.json").arg(closed.port()), "refused"},
        {"a link that does not convert", QStringLiteral("ss://!!!not-a-link"), "missing port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's error would satisfy waitForText() immediately and be checked in place of
        // the new one.
        find<QLabel>("errTip")->clear();
        importAddress(c.address);
        ASSERT_TRUE(waitForText());
        // No space or colon is asked for here, because a link that fails to convert reports
        // "error:missing port" while downloads report "error: " with a space.
        EXPECT_TRUE(tip().startsWith(QStringLiteral("error"))) << tip().toStdString();
        EXPECT_TRUE(tip().contains(QLatin1String(c.says), Qt::CaseInsensitive)) << tip().toStdString();
        // The editor is emptied even though the profile still has its stored text, which is
        // checked below.
        EXPECT_EQ(text(), QString());
        EXPECT_EQ(remarks(), QStringList({"A", "B"}));
        // Neither the listed copy nor the stored archive took the address.
        EXPECT_EQ(V2rayServer::profileAt(0)->url, original);
        // Loaded by name from the store, apart from the listed object, so a change that reached
        // one of the two would show.
        const std::shared_ptr<V2rayItem> stored = V2rayItem::loadByName(V2rayServer::profileAt(0)->name);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->url, original);
        EXPECT_EQ(stored->json(), QString::fromLatin1(kServedConfig));
    }
}

TEST_F(ConfigWindowImportTest, AFileIsReadAndAFolderRefused) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("server.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kServedConfig);
    file.close();

    // In file mode the address field becomes read-only and the import button gives way to the file
    // button.
    choose("importSource", QStringLiteral("file"));
    EXPECT_TRUE(find<QPushButton>("importBtn")->isHidden());
    EXPECT_FALSE(find<QPushButton>("selectFileBtn")->isHidden());
    EXPECT_TRUE(field("jsonUrl")->isReadOnly());

    QUrl chosen = QUrl::fromLocalFile(path);
    // The lambda captures chosen by reference, so assigning to chosen later changes what the next
    // click picks.
    window().setFileChooser([&](QWidget*) { return chosen; });
    find<QPushButton>("selectFileBtn")->click();
    EXPECT_EQ(field("jsonUrl")->text(), QStringLiteral("file://") + path);
    ASSERT_TRUE(waitForText());
    EXPECT_TRUE(text().startsWith(QStringLiteral("{\n  \"log\": {\n    \"loglevel\": \"warning\"")))
        << text().toStdString();
    EXPECT_EQ(V2rayServer::profileAt(0)->url, QStringLiteral("file://") + path);

    // The first import's text would otherwise end the next wait before the folder had been tried.
    find<QPlainTextEdit>("configText")->clear();
    chosen = QUrl::fromLocalFile(folder.path());
    find<QPushButton>("selectFileBtn")->click();
    ASSERT_TRUE(waitForText());
    EXPECT_TRUE(tip().startsWith(QStringLiteral("error: "))) << tip().toStdString();
    EXPECT_EQ(text(), QString());

    // Cancelling leaves the address empty and imports nothing.
    chosen = QUrl();
    field("jsonUrl")->setText(QStringLiteral("left over"));
    find<QPushButton>("selectFileBtn")->click();
    EXPECT_EQ(field("jsonUrl")->text(), QString());

    // Back to typed addresses: the field empties and is editable again.
    field("jsonUrl")->setText(QStringLiteral("something"));
    choose("importSource", QStringLiteral("url"));
    EXPECT_EQ(field("jsonUrl")->text(), QString());
    EXPECT_FALSE(field("jsonUrl")->isReadOnly());
    EXPECT_FALSE(find<QPushButton>("importBtn")->isHidden());
    EXPECT_TRUE(find<QPushButton>("selectFileBtn")->isHidden());
}

// Oversized and endless replies fail with a message, as a subscription download would.
TEST_F(ConfigWindowImportTest, OversizedAndEndlessRepliesAreRefused) {
    using namespace std::chrono_literals;
    // Sizes below are multiples of this: 1024 * kMiB is 1 GiB and 100 * kMiB is 104,857,600 bytes.
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // Each case has the deadline of its bound: a long one where only the size bound may end
    // the download, a short one where only the deadline can.
    const struct {
        const char* what;
        HostileServer::Mode mode;
        std::uint64_t size;
        std::chrono::milliseconds deadline;
        const char* message;
        bool streamed;  // a large body streams in until the size bound cuts it
    } cases[] = {
        {"1 GB without a length", HostileServer::Mode::Endless, 1024 * kMiB, 120s, "larger than", true},
        {"100 MB with a length", HostileServer::Mode::Declared, 100 * kMiB, 120s, "larger than", false},
        {"100 MB chunked", HostileServer::Mode::Chunked, 100 * kMiB, 120s, "larger than", true},
        {"a trickle", HostileServer::Mode::Trickle, 200, 2s, "longer than 2000 ms", false},
        {"no answer", HostileServer::Mode::Silent, 0, 2s, "longer than 2000 ms", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the import starts. The messages quote it in milliseconds, so 2s appears as
        // 2000 ms.
        V2raySubSync::setDownloadDeadline(c.deadline);
        HostileServer server(c.mode, c.size);
        ASSERT_TRUE(server.running());
        // The window is not held up by the download: with a large body part-way in, its event
        // loop still turns.
        if (c.streamed) server.holdForMainLoopAt(kMiB);
        find<QLabel>("errTip")->clear();
        importAddress(server.baseUrl() + QStringLiteral("/config.json"));
        // Waits a minute beyond the import's own deadline, 62 s for a 2 s case, so the import
        // gives its own error before this wait runs out.
        EXPECT_TRUE(waitForText(c.deadline + 60s));
        EXPECT_TRUE(tip().startsWith(QStringLiteral("error: "))) << tip().toStdString();
        EXPECT_TRUE(tip().contains(QLatin1String(c.message))) << tip().toStdString();
        EXPECT_EQ(text(), QString());
        if (c.streamed) {
            // A count of one means the server paused part-way in the body and saw the window's
            // event loop run meanwhile.
            EXPECT_EQ(server.heldAndTurned(), 1) << "the window was held up";
        }
    }
}

// Only a regular file of a sensible size is read: a FIFO or a device would hold the window
// or never end.
TEST_F(ConfigWindowImportTest, OnlyRegularFilesWithinTheBoundAreRead) {
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("pipe.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = folder.filePath(QStringLiteral("large.json"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the limit, the smallest size that has to be refused.
        ASSERT_TRUE(file.resize(V2raySubSync::kMaxListBytes + 1));  // sparse: costs no disk
    }
    const struct {
        QString path;
        const char* message;
    } cases[] = {
        {fifo, "is not a regular file"},
        {QStringLiteral("/dev/zero"), "is not a regular file"},
        {large, "is larger than"},
    };
    choose("importSource", QStringLiteral("file"));
    QUrl chosen;
    // One chooser serves all three cases, as it reads chosen when the button is clicked.
    window().setFileChooser([&](QWidget*) { return chosen; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        find<QLabel>("errTip")->clear();
        chosen = QUrl::fromLocalFile(c.path);
        find<QPushButton>("selectFileBtn")->click();
        ASSERT_TRUE(waitForText());
        // Each refused by what it is: a FIFO waited on for a writer, or a device read to its
        // end, would never let the window answer.
        EXPECT_EQ(tip(),
                  QStringLiteral("error: ") + c.path + u' ' + QLatin1String(c.message) +
                      (c.path == large ? QStringLiteral(" %1 bytes").arg(V2raySubSync::kMaxListBytes) : QString()));
        EXPECT_EQ(text(), QString());
    }
}

TEST_F(ConfigWindowImportTest, ALinkWithANameRenamesTheProfileAndABrokenOneShowsWhy) {
    const QByteArray share =
        R"({"v":"2","ps":"Tokyo 1","add":"203.0.113.9","port":"443","id":"5A5C0A2E-2C5B-4E0B-9E4F-7D3E2B1C0A99",)"
        R"("aid":"0","net":"tcp","type":"none","host":"","path":"","tls":""})";
    const QString link = QStringLiteral("vmess://") + QString::fromLatin1(share.toBase64());
    const int rebuilds = calls_->menuRebuilds;
    // No wait follows: the link holds the whole server, so it is converted during the click and
    // the results can be checked directly.
    importAddress(link);
    EXPECT_EQ(tip(), QString());
    EXPECT_EQ(remarks(), QStringList({"Tokyo 1", "B"}));
    EXPECT_EQ(table()->model()->index(0, 0).data().toString(), QStringLiteral("Tokyo 1"));
    EXPECT_EQ(window().selectedRow(), 0);
    EXPECT_EQ(proxyOutbound(text())["settings"]["vnext"][0]["address"], "203.0.113.9");
    // The name in the link became the profile's remark, which the server menu shows, hence at
    // least one rebuild.
    EXPECT_GT(calls_->menuRebuilds, rebuilds);
    EXPECT_EQ(V2rayServer::profileAt(0)->url, link);
    // The link and the remark are stored at once, but the converted configuration is just shown
    // until the user saves.
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), QString());

    importAddress(QStringLiteral("ss://!!!not-a-link"));
    EXPECT_EQ(tip(), QStringLiteral("error:missing port"));
    // The configuration from the first link is cleared from the editor, while the remark it gave
    // stays.
    EXPECT_EQ(text(), QString());
    EXPECT_EQ(remarks(), QStringList({"Tokyo 1", "B"}));
}

TEST_F(ConfigWindowImportTest, AReplyAfterTheSelectionMovedIsDropped) {
    SubscriptionOrigin origin;
    origin.answer("/slow", {.status = 200, .contentType = "application/json", .body = kServedConfig, .gated = true});
    importAddress(origin.url(QStringLiteral("/slow")));
    // The request has reached the server and its reply is held at the gate, so the selection
    // surely moves while the import is under way.
    ASSERT_TRUE(testsupport::waitUntil([&] { return origin.requests().size() == 1; }));
    select(1);
    const QString shownForB = text();
    origin.openGate();
    // A dropped reply changes nothing in the window, so the log line is what tells that it arrived
    // and was handled. Checking earlier would pass without proving anything.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return log_.nslogLines().contains(
            QStringLiteral("import: the selection changed before the reply came; reply dropped"));
    }));
    EXPECT_EQ(text(), shownForB);
    EXPECT_EQ(V2rayServer::profileAt(1)->json(), QString());
    EXPECT_EQ(V2rayServer::profileAt(1)->url, QString());
}

}  // namespace
