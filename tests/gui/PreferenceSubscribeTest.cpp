/*
 * Tests the subscription pane: adding and removing rows, and a sync that downloads every list and
 * writes its progress to a log view. The table, the subscription store and the profile store are
 * checked against each other, because a removal has to take the subscription's profiles with it.
 * Subscriptions are added before open(), which fills the table from the store. Sync replies come
 * from a local server that can hold them back, which makes the order of the log lines testable.
 */
#include "gui/PreferencesFixture.h"
#include "support/ShareLinkSupport.h"
#include "support/SubscriptionOrigin.h"

#include "Quorrin/editor/PreferenceSubscribeViewController.h"
#include "Quorrin/profiles/V2raySubSync.h"

#include <QHeaderView>
#include <QTableWidget>

#include <vector>

namespace {

using testsupport::SubscriptionOrigin;

// A share link with method and password in URL-safe base64, then host and port. The fragment is
// percent-encoded, so "Home%20Box" becomes the remark "Home Box" in the log and in the profile
// list.
const QString kSs = QStringLiteral("ss://") + testsupport::b64url(QStringLiteral("aes-256-gcm:secret-1")) +
                    QStringLiteral("@198.51.100.7:8388#Home%20Box");

// Adds readers for the table and the log to the pane fixture. The subscription download timeout is
// not part of the pane, so it is set for each test and put back afterwards.
class SubscribeTest : public guitest::PreferencePaneTest<PreferenceSubscribeViewController> {
protected:
    void SetUp() override {
        PreferencePaneTest::SetUp();
        V2raySubSync::setDownloadTimeout(std::chrono::seconds(10));
    }
    void TearDown() override {
        // The timeout would otherwise stay at ten seconds for tests that run later in the same
        // process.
        V2raySubSync::setDownloadTimeout(HttpClient::kDefaultTimeout);
        PreferencePaneTest::TearDown();
    }

    QTableWidget* table() { return find<QTableWidget>("tableView"); }
    // The cell of `row` in the column with `identifier`.
    QString cell(int row, const QString& identifier) {
        // Columns are found by the identifier kept in the header item's user data, not by position
        // or visible title, so reordering or renaming them does not disturb the tests.
        for (int column = 0; column < table()->columnCount(); ++column) {
            if (table()->horizontalHeaderItem(column)->data(Qt::UserRole).toString() == identifier) {
                const QTableWidgetItem* item = table()->item(row, column);
                // A cell without an item gives "(none)" and an unknown identifier "(no column)",
                // so a failure message tells the two apart.
                return item ? item->text() : QStringLiteral("(none)");
            }
        }
        return QStringLiteral("(no column)");
    }
    QStringList rows() {
        QStringList out;
        for (int row = 0; row < table()->rowCount(); ++row)
            out << cell(row, "remarkCell") + u'|' + cell(row, "urlCell");
        return out;
    }
    int selectedRow() {
        const QModelIndexList selected = table()->selectionModel()->selectedRows();
        // Gives the row when exactly one is selected, otherwise a negative number that shows the
        // count: no selection gives -1, two rows give -3.
        return selected.size() == 1 ? selected.first().row() : -static_cast<int>(selected.size()) - 1;
    }
    // Uses the same "remark|url" form as rows(), so store and table can be compared with one
    // expected text.
    static QStringList storedSubscriptions() {
        QStringList out;
        for (const auto& s : V2raySubscribe::subscriptions()) out << s->remark + u'|' + s->url;
        return out;
    }
    QString logText() { return find<QPlainTextEdit>("logArea")->toPlainText(); }
    // isVisible() is true only if the parents are shown too, so this relies on open() showing the
    // pane. Checking both views makes sure that one replaced the other.
    bool logShown() { return find<QWidget>("logView")->isVisible() && !find<QWidget>("subscribeView")->isVisible(); }
};

TEST_F(SubscribeTest, ShowsTheStoredSubscriptions) {
    V2raySubscribe::addSubscription("Work", "https://sub.example.org/a?token=1");
    V2raySubscribe::addSubscription("Home", "http://198.51.100.1/list");
    open();
    EXPECT_EQ(rows(), (QStringList{"Work|https://sub.example.org/a?token=1", "Home|http://198.51.100.1/list"}));
    EXPECT_FALSE(logShown());
    EXPECT_EQ(pane().preferencePaneTitle(), "Subscribe");
    saveScreenshot(QStringLiteral("preference-subscribe"));
}

TEST_F(SubscribeTest, AddTable) {
    struct Case {
        const char* url;
        const char* remark;
        const char* focus;   // the field that gets the focus; nullptr when stored
        const char* stored;  // "remark|url"
    };
    // The refused addresses are blank, lack a scheme or lack a host. Accepted ones lose outer
    // white space, but a space inside the path stays as typed.
    const std::vector<Case> cases = {
        {"", "Work", "url", nullptr},
        {"   ", "Work", "url", nullptr},
        {"sub.example.org/list", "Work", "url", nullptr},
        {"https://", "Work", "url", nullptr},
        {"mailto:me", "Work", "url", nullptr},
        {"https://sub.example.org/list", "  ", "remark", nullptr},
        {"  https://sub.example.org/list?a=1&b=2#x \n", "\tWork ", nullptr, "Work|https://sub.example.org/list?a=1&b=2#x"},
        {"https://sub.example.org/my list", "Spaced", nullptr, "Spaced|https://sub.example.org/my list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        while (!V2raySubscribe::subscriptions().empty()) V2raySubscribe::removeSubscriptionAt(0);
        open();
        field("url")->setText(QString::fromUtf8(c.url));
        field("remark")->setText(QString::fromUtf8(c.remark));
        click("addBtn");
        if (c.focus) {
            // The pane's own focusWidget() is asked, because it names the field that was given the
            // focus even when the window is not active.
            EXPECT_EQ(pane().focusWidget(), field(c.focus));
            EXPECT_TRUE(storedSubscriptions().isEmpty());
            EXPECT_EQ(field("url")->text(), QString::fromUtf8(c.url));
        } else {
            EXPECT_EQ(storedSubscriptions(), QStringList{QString::fromUtf8(c.stored)});
            EXPECT_EQ(rows(), QStringList{QString::fromUtf8(c.stored)});
            EXPECT_EQ(field("url")->text(), "");
            EXPECT_EQ(field("remark")->text(), "");
            // Loads the list again, so the check does not rest on what was still in memory after
            // the click.
            V2raySubscribe::reloadSubscriptions();
            EXPECT_EQ(storedSubscriptions(), QStringList{QString::fromUtf8(c.stored)});
        }
    }
}

// Which row is selected after a removal, and which subscriptions and profiles remain.
TEST_F(SubscribeTest, RemoveTable) {
    struct Case {
        int count;
        int removed;      // -1: no selection
        QStringList left;
        int selected;     // -1: none
    };
    // The selection stays at the same row number, or moves to the new last row. Removing row 1 of
    // A, B, C selects C, now row 1; removing row 2 selects B, also row 1. Without a selection the
    // button removes nothing.
    const std::vector<Case> cases = {
        {3, 0, {"B", "C"}, 0}, {3, 1, {"A", "C"}, 1}, {3, 2, {"A", "B"}, 1},
        {1, 0, {}, -1},        {2, -1, {"A", "B"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " remove " + std::to_string(c.removed));
        while (!V2raySubscribe::subscriptions().empty()) V2raySubscribe::removeSubscriptionAt(0);
        V2rayServer::removeAllProfiles();
        const QStringList names = {"A", "B", "C"};
        for (int i = 0; i < c.count; ++i) V2raySubscribe::addSubscription(names[i], "https://example.org/" + names[i]);
        for (int i = 0; i < c.count; ++i) {
            // The last argument ties the profile to its subscription by name. The profile "by
            // hand" has none and must survive every removal.
            V2rayServer::addProfile("from " + names[i], "{}", true, QString(), V2raySubscribe::subscriptions()[i]->name);
        }
        V2rayServer::addProfile("by hand", "{}", true, QString(), QString());
        open();
        if (c.removed >= 0) table()->selectRow(c.removed);
        click("removeBtn");
        QStringList left;
        for (const auto& s : V2raySubscribe::subscriptions()) left << s->remark;
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(rows().size(), c.left.size());
        EXPECT_EQ(selectedRow(), c.selected < 0 ? -1 : c.selected);
        QStringList profiles;
        for (const auto& p : V2rayServer::profiles()) profiles << p->remark;
        QStringList expectedProfiles;
        for (const QString& name : c.left) expectedProfiles << "from " + name;
        expectedProfiles << "by hand";
        EXPECT_EQ(profiles, expectedProfiles);
    }
}

TEST_F(SubscribeTest, RemovalPrintsTheNameAndTheHostOnly) {
    V2raySubscribe::addSubscription("Work", "https://sub.example.org/link/SECRET?token=SECRET");
    // The name is read before the click, since the subscription is gone afterwards.
    const QString name = V2raySubscribe::subscriptions().front()->name;
    open();
    table()->selectRow(0);
    click("removeBtn");
    EXPECT_TRUE(log_.printLines().contains("remove sub item " + name + " https://sub.example.org"));
    // Path and query of the address may carry an access token, so neither of the two logs may
    // contain them.
    EXPECT_FALSE((log_.printLines() + log_.nslogLines()).join("\n").contains("SECRET"));
}

// With nothing to sync the log holds one line, once, however often the sync runs.
TEST_F(SubscribeTest, SyncWithoutSubscriptionsLogsOneLine) {
    open();
    // The second run must replace the text, not append to it, and the button has to stay checked
    // both times.
    for (int run = 0; run < 2; ++run) {
        click("upBtn");
        EXPECT_TRUE(find<QPushButton>("upBtn")->isChecked());
        EXPECT_TRUE(logShown());
        EXPECT_EQ(logText(), "fail:  please add Subscription Url\n");
        EXPECT_EQ(pane().tip(), "fail:  please add Subscription Url\n");
    }
    saveScreenshot(QStringLiteral("preference-subscribe-log"));
    click("hideLogs");
    EXPECT_FALSE(logShown());
    EXPECT_TRUE(find<QWidget>("subscribeView")->isVisible());
}

// Both downloads start at once: both "loading from" lines come before any reply; a list
// replaces its subscription's profiles and a not-found page keeps them.
TEST_F(SubscribeTest, SyncOfTwoDelayedRepliesAndANotFoundPage) {
    SubscriptionOrigin origin;
    ASSERT_TRUE(origin.running());
    // The last field holds the reply back until openGate(), so the log can be read while both
    // downloads are pending.
    SubscriptionOrigin::Answer list{200, "text/plain", testsupport::b64(kSs + "\n").toStdString(), true};
    SubscriptionOrigin::Answer missing{404, "text/html", "<html>Not Found</html>", true};
    origin.answer("/good", list);
    origin.answer("/gone", missing);
    V2raySubscribe::addSubscription("good", origin.url("/good"));
    V2raySubscribe::addSubscription("gone", origin.url("/gone?token=t"));
    const QString goneName = V2raySubscribe::subscriptions()[1]->name;
    // This profile belongs to the subscription whose page is missing; the failed download must not
    // remove it.
    V2rayServer::addProfile("kept", "{}", true, "ss://kept", goneName);
    open();
    click("upBtn");
    const QString loading = "loading from : " + origin.url("/good") + "\n\n\n" + "loading from : " +
                            origin.url("/gone?token=t") + "\n\n\n";
    // With the gate still closed, the log can hold nothing but the two opening lines, in the order
    // of the subscriptions.
    EXPECT_EQ(logText(), loading);
    origin.openGate();
    // The replies may arrive in either order, so the wait needs both endings and the checks below
    // look for pieces of the log instead of one full text.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return logText().contains("success: ") && logText().contains("loading fail : ");
    }));
    EXPECT_TRUE(logText().startsWith(loading));
    EXPECT_TRUE(logText().contains("loading fail : " + origin.url("/gone?token=t") + "\n"));
    EXPECT_TRUE(logText().contains("del old from url : " + origin.url("/good") + "\n\n\n"));
    EXPECT_TRUE(logText().contains("success: Home Box\nurl: " + kSs + "\n\n\n"));
    QStringList profiles;
    for (const auto& p : V2rayServer::profiles()) profiles << p->remark;
    EXPECT_EQ(profiles, (QStringList{"kept", "Home Box"}));
    // What the view shows and what the pane keeps as its tip have to be the same text after a real
    // sync too.
    EXPECT_EQ(logText(), pane().tip());
}

}  // namespace
