/*
 * Checks that the subscription list in memory and its stored form stay in step. V2raySubscribe
 * keeps the list; UserDefaults holds an array of names under one key and, under each name, the
 * archive of that subscription. Tests add, remove, damage or hand-write entries through these two
 * and compare names, remarks, archives and log lines. Both are shared static state, so a value
 * needed later, such as the names, is copied before the step that changes it. The last test runs a
 * separate process twice and reads back what it stored.
 */
#include "support/ProfileStoreSupport.h"
#include "support/TestEnvironment.h"

#include "Quorrin/profiles/KeyedArchive.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubscribe.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>

using testsupport::IsolatedTest;
using testsupport::LogCapture;
using testsupport::probeLines;
using testsupport::runProfileStoreProbe;

namespace {

const QString kSubList = QStringLiteral("v2raySubList");

class SubscriptionListTest : public IsolatedTest {
protected:
    LogCapture quiet_;

    static UserDefaults& defaults() { return UserDefaults::standard(); }

    static QStringList names() {
        QStringList out;
        for (const auto& s : V2raySubscribe::subscriptions()) out << s->name;
        return out;
    }
    static QStringList remarks() {
        QStringList out;
        for (const auto& s : V2raySubscribe::subscriptions()) out << s->remark;
        return out;
    }
};

TEST_F(SubscriptionListTest, AddLookUpAndRemoveKeepTheStoredListInStep) {
    // A new name is "subscribe." and an upper-case UUID with groups of 8, 4, 4, 4 and 12 hex
    // digits; lower case does not match.
    static const QRegularExpression fresh(QStringLiteral("^subscribe\\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    V2raySubscribe::addSubscription("one", " https://example.invalid/one ");
    V2raySubscribe::addSubscription("", "not a url");
    V2raySubscribe::addSubscription("three", "https://example.invalid/three");
    ASSERT_EQ(remarks(), (QStringList{"one", "", "three"}));
    EXPECT_EQ(defaults().stringArray(kSubList), names());
    for (const auto& s : V2raySubscribe::subscriptions()) {
        SCOPED_TRACE(s->remark.toStdString());
        EXPECT_TRUE(fresh.match(s->name).hasMatch()) << s->name.toStdString();
        EXPECT_TRUE(s->isValid);
        const std::shared_ptr<V2raySubItem> stored = V2raySubItem::loadByName(s->name);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->encode(), s->encode());
    }
    // Texts are kept as entered.
    EXPECT_EQ(V2raySubscribe::subscriptionAt(0)->url, " https://example.invalid/one ");

    // Removing a subscription leaves the profiles it produced.
    const QString second = V2raySubscribe::subscriptionAt(1)->name;
    V2rayServer::removeAllProfiles();
    V2rayServer::addProfile("from second", "{}", true, "vmess://x", second);
    V2raySubscribe::removeSubscriptionAt(1);
    EXPECT_EQ(remarks(), (QStringList{"one", "three"}));
    EXPECT_EQ(defaults().stringArray(kSubList), names());
    // Removal deletes the archive under the name as well as the entry in the list.
    EXPECT_FALSE(defaults().contains(second));
    ASSERT_EQ(V2rayServer::profiles().size(), 1u);
    EXPECT_EQ(V2rayServer::profileAt(0)->subscribe, second);

    // Out of range: logged, nothing changes.
    LogCapture log;
    // Two entries remain, so 2 is the first index past the end. Each of the four calls logs one
    // line, which gives the four lines expected below.
    EXPECT_EQ(V2raySubscribe::subscriptionAt(2), nullptr);
    EXPECT_EQ(V2raySubscribe::subscriptionAt(-1), nullptr);
    V2raySubscribe::removeSubscriptionAt(2);
    V2raySubscribe::removeSubscriptionAt(-1);
    EXPECT_EQ(log.nslogLines(), QStringList(4, "index out of range"));
    EXPECT_EQ(remarks(), (QStringList{"one", "three"}));
    EXPECT_EQ(defaults().stringArray(kSubList), names());
}

// Of five entries, b loses its archive, c loses the last nine bytes of its own and d gets an
// archive of another class. Only a and e load, in their old order.
TEST_F(SubscriptionListTest, ReloadSkipsSubscriptionsThatDoNotLoadKeepsTheirBytesAndTheOrder) {
    for (const char* remark : {"a", "b", "c", "d", "e"}) V2raySubscribe::addSubscription(remark, "https://x");
    const QStringList stored = names();
    defaults().remove(stored[1]);
    const QByteArray whole = *defaults().data(stored[2]);
    const QByteArray truncated = whole.left(whole.size() - 9);
    defaults().set(stored[2], truncated);
    const QByteArray otherClass = V2rayItem(stored[3], "p", "{}", true, "", "", "-1ms").archivedData();
    defaults().set(stored[3], otherClass);

    LogCapture log;
    V2raySubscribe::reloadSubscriptions();
    EXPECT_EQ(remarks(), (QStringList{"a", "e"}));
    ASSERT_FALSE(log.printLines().isEmpty());
    EXPECT_EQ(log.printLines().first(), "loadConfig [" + stored.join(", ") + "]");
    EXPECT_EQ(log.printLines().filter(QRegularExpression("^load userDefault error: ")).size(), 1);
    EXPECT_FALSE(defaults().contains(stored[1]));
    // Unreadable bytes stay as they are; the reload neither deletes nor rewrites them.
    EXPECT_EQ(defaults().data(stored[2]), truncated);
    EXPECT_EQ(defaults().data(stored[3]), otherClass);
    const QStringList skipped = log.nslogLines().filter(QStringLiteral("cannot be read"));
    // Two lines, for c and d: the entry with no bytes at all is not reported this way.
    ASSERT_EQ(skipped.size(), 2);
    EXPECT_TRUE(skipped[0].contains(stored[2]));
    EXPECT_TRUE(skipped[1].contains(stored[3]));
    // The reload does not write the list.
    EXPECT_EQ(defaults().stringArray(kSubList), stored);
}

TEST_F(SubscriptionListTest, NoStoredListLoadsNothingAndWritesNothing) {
    LogCapture log;
    // Constructing the object is what loads the list, as the two log lines show.
    V2raySubscribe subscribe;
    EXPECT_TRUE(V2raySubscribe::subscriptions().empty());
    EXPECT_EQ(log.printLines(), (QStringList{"V2raySubscribe init", "loadConfig (absent)"}));
    EXPECT_FALSE(defaults().contains(kSubList));
}

TEST_F(SubscriptionListTest, SubscriptionArchivesDecodeTolerantly) {
    struct Case {
        const char* what;
        QVariantMap keys;
        V2raySubItem expected;
    };
    const std::vector<Case> cases = {
        {"every key",
         {{"Name", "subscribe.X"}, {"Remark", "r"}, {"IsValid", true}, {"Url", "https://u"}},
         V2raySubItem("subscribe.X", "r", true, "https://u")},
        {"no IsValid nor Url", {{"Name", "subscribe.X"}, {"Remark", "r"}}, V2raySubItem("subscribe.X", "r", false, "")},
        {"mistyped",
         {{"Name", qint64(1)}, {"Remark", true}, {"IsValid", "YES"}, {"Url", QByteArray("u")}},
         V2raySubItem("", "", false, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same key, so loadByName reads the archive just written. A key
        // that is missing or of the wrong type gives an empty text or false, not a null item:
        // IsValid as the text "YES" counts as false.
        defaults().set("subscribe.X", KeyedArchive::archive(V2raySubItem::kClassName, c.keys));
        const std::shared_ptr<V2raySubItem> item = V2raySubItem::loadByName("subscribe.X");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->encode(), c.expected.encode());
    }
}

TEST_F(SubscriptionListTest, AnotherProcessReadsThemBackAndAFreshAddKeepsThem) {
    const std::optional<QStringList> first = runProfileStoreProbe(
        {"subadd", "one", "https://example.invalid/1", "subadd", "two", "https://example.invalid/2"});
    ASSERT_TRUE(first);
    const std::optional<QStringList> second =
        runProfileStoreProbe({"subadd", "three", "https://example.invalid/3", "sublist"});
    ASSERT_TRUE(second);
    const QStringList lines = probeLines(*second, "subscription");
    ASSERT_EQ(lines.size(), 3);
    QStringList stored;
    const QStringList expected = {"one\t1\thttps://example.invalid/1", "two\t1\thttps://example.invalid/2",
                                  "three\t1\thttps://example.invalid/3"};
    for (int i = 0; i < 3; ++i) {
        // Fields are split by tabs, the name first. Taking the section from 1 drops the name, so
        // the first line leaves "one", "1" and the address.
        EXPECT_EQ(lines[i].section(u'\t', 1), expected[i]);
        stored << lines[i].section(u'\t', 0, 0);
    }
    EXPECT_EQ(probeLines(*second, "substored"), QStringList{stored.join(u',')});
    // This process reads the list after both runs and has to find the same names in the same
    // order.
    EXPECT_EQ(names(), stored);
}

}  // namespace
