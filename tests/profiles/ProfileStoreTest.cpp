/*
 * Drives the process-wide V2rayServer store through adding, saving, moving, removing and
 * reloading, and checks that its parts agree: the list in memory, the stored list of names, one
 * archive per profile under its own name, and the name of the current profile. Because that state
 * outlives a single call, many tests first empty the store or open a fresh home. Restarts are
 * imitated either by resetting the user defaults in this process or by running commands in a
 * separate probe process and reading its tab-separated lines. The later tests damage stored data
 * and check which profiles survive and that the damaged bytes are kept.
 */
#include "support/CraftedPlists.h"
#include "support/ProfileStoreSupport.h"
#include "support/RuntimeFixtures.h"
#include "support/TestEnvironment.h"

#include "Quorrin/profiles/KeyedArchive.h"
#include "Quorrin/profiles/V2rayServer.h"
#include "Quorrin/profiles/V2raySubItem.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

using testsupport::IsolatedTest;
using testsupport::LogCapture;
using testsupport::probeLines;
using testsupport::runProfileStoreProbe;

namespace {

// Keys in the user defaults: the first holds the profile names in list order, the second the name
// of the profile in use. The profiles' archives lie beside them, each under its own name.
const QString kList = QStringLiteral("v2rayServerList");
const QString kCurrent = QStringLiteral("v2rayCurrentServerName");

// The helpers look at the store through V2rayServer::profiles(), which is more than a plain read:
// on first use it seeds the default profile, and it completes a load that was begun in parts.
// Calling memoryNames() or memoryRemarks() can therefore change what is in memory and in storage.
class ProfileStoreTest : public IsolatedTest {
protected:
    // Keeps the store's printed lines out of the test output; steps capture their own.
    LogCapture quiet_;

    void TearDown() override {
        // The hooks set by a test capture its locals by reference. Left in place, they would be
        // called after those locals are gone.
        V2rayServer::setConfigTableReloadHook({});
        V2rayServer::setServerMenuRebuildHook({});
        IsolatedTest::TearDown();
    }

    static UserDefaults& defaults() { return UserDefaults::standard(); }

    static QStringList memoryNames() {
        QStringList names;
        for (const auto& p : V2rayServer::profiles()) names << p->name;
        return names;
    }
    static QStringList memoryRemarks() {
        QStringList remarks;
        for (const auto& p : V2rayServer::profiles()) remarks << p->remark;
        return remarks;
    }
    // The remark of the profile named by the current name; "(stale)" when no listed profile
    // has that name.
    static std::optional<QString> currentRemark() {
        // A missing key and a name that matches no profile give different results. A step that
        // expects no current profile thus fails if the name of a removed profile was left behind.
        const std::optional<QString> current = defaults().string(kCurrent);
        if (!current) return std::nullopt;
        for (const auto& p : V2rayServer::profiles())
            if (p->name == *current) return p->remark;
        return QStringLiteral("(stale)");
    }

    // Every listed profile is stored under its name with the fields it holds in memory.
    static void expectArchivesMatchMemory() {
        // Generated names are "config." followed by an upper-case UUID without braces. The seeded
        // profile has a fixed name and is the one exception accepted below.
        static const QRegularExpression fresh(QStringLiteral("^config\\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
        for (const auto& p : V2rayServer::profiles()) {
            SCOPED_TRACE(p->name.toStdString());
            EXPECT_TRUE(fresh.match(p->name).hasMatch() || p->name == QStringLiteral("config.default"));
            const std::shared_ptr<V2rayItem> stored = V2rayItem::loadByName(p->name);
            // This ASSERT returns from the helper only, so the calling test goes on with its next
            // check.
            ASSERT_TRUE(stored);
            // The loaded profile must be an object of its own. If it were the listed one,
            // comparing the encodings would compare the profile with itself and say nothing about
            // storage.
            EXPECT_NE(stored.get(), p.get());
            EXPECT_EQ(stored->encode(), p->encode());
        }
    }
};

// Runs one long history in which each step starts from the state the step before it left, so a
// step cannot be moved or dropped without changing what the later ones expect. The same checks
// follow each step, covering the result, memory, the stored list, the current name, the log, the
// refresh hooks and the archives.
TEST_F(ProfileStoreTest, OperationSequenceKeepsMemoryStorageAndCurrentNameInStep) {
    QStringList refreshes;
    V2rayServer::setConfigTableReloadHook([&] { refreshes << QStringLiteral("table"); });
    V2rayServer::setServerMenuRebuildHook([&] { refreshes << QStringLiteral("menu"); });
    // Names are generated when a profile is added, so a step has to look its name up while it
    // runs.
    const auto nameAt = [](std::size_t i) { return V2rayServer::profiles().at(i)->name; };

    struct Step {
        const char* what;
        std::function<QString()> run;  // the result text of saveProfileAt, "" otherwise
        QStringList remarks;           // the in-memory list afterwards, by remark
        std::optional<QString> current;
        QString result = QString();
        // saveProfileAt reports a bad index through its result and logs nothing. The other
        // operations that take an index log one line for each bad call, and this is the number of
        // such lines expected.
        int outOfRangeLogs = 0;
        QStringList refreshes = {};
    };
    // removeBySubscription refreshes the table and then the menu, even when no profile matched.
    // The other steps leave `refreshes` empty and so expect neither hook to be called.
    const QStringList bothRefreshes = {QStringLiteral("table"), QStringLiteral("menu")};
    // clang-format off
    const std::vector<Step> steps = {
        {"first use seeds the blank default", [] { V2rayServer::profiles(); return QString(); }, {"default"},
         std::nullopt},
        {"remove all", [] { V2rayServer::removeAllProfiles(); return QString(); }, {}, std::nullopt},
        {"add a valid profile",
         [] { V2rayServer::addProfile("a", R"({"a":1})", true, "vmess://a", ""); return QString(); }, {"a"},
         std::nullopt},
        {"add with an empty remark", [] { V2rayServer::addProfile("", "", false, "", ""); return QString(); },
         {"a", "new server"}, std::nullopt},
        {"add a blank profile", [] { V2rayServer::addBlankProfile(); return QString(); },
         {"a", "new server", "new server"}, std::nullopt},
        {"rename two",
         [] { V2rayServer::setRemarkAt(1, "b"); V2rayServer::setRemarkAt(2, "c"); return QString(); },
         {"a", "b", "c"}, std::nullopt},
        {"save invalid", [] { return V2rayServer::saveProfileAt(1, false, "{}"); }, {"a", "b", "c"}, std::nullopt},
        {"save the only valid profile makes it current", [] { return V2rayServer::saveProfileAt(0, true, R"({"a":2})"); },
         {"a", "b", "c"}, "a"},
        {"save a second valid profile keeps the current one",
         [] { return V2rayServer::saveProfileAt(2, true, R"({"c":1})"); }, {"a", "b", "c"}, "a"},
        {"save the current profile invalid keeps it current",
         [] { return V2rayServer::saveProfileAt(0, false, R"({"a":3})"); }, {"a", "b", "c"}, "a"},
        {"move the first to the last index", [] { V2rayServer::moveProfile(0, 2); return QString(); },
         {"b", "c", "a"}, "a"},
        {"move from the last index to the first", [] { V2rayServer::moveProfile(2, 0); return QString(); },
         {"a", "b", "c"}, "a"},
        {"move to the length", [] { V2rayServer::moveProfile(0, 3); return QString(); }, {"a", "b", "c"}, "a",
         QString(), 1},
        {"move from a negative index", [] { V2rayServer::moveProfile(-1, 0); return QString(); }, {"a", "b", "c"},
         "a", QString(), 1},
        {"remove another profile", [] { V2rayServer::removeProfileAt(1); return QString(); }, {"a", "c"}, "a"},
        {"remove the current profile", [] { V2rayServer::removeProfileAt(0); return QString(); }, {"c"},
         std::nullopt},
        {"save at the length", [] { return V2rayServer::saveProfileAt(1, true, "x"); }, {"c"}, std::nullopt,
         "index out of range"},
        {"save at a negative index", [] { return V2rayServer::saveProfileAt(-1, true, "x"); }, {"c"}, std::nullopt,
         "index out of range"},
        {"other operations out of range",
         [] {
             // Four bad calls give the four expected log lines: a removal at the length, a rename
             // past the end, a URL at a negative index and a lookup, which returns null as well.
             V2rayServer::removeProfileAt(1);
             V2rayServer::setRemarkAt(5, "x");
             V2rayServer::setUrlAt(-1, "x");
             EXPECT_EQ(V2rayServer::profileAt(1), nullptr);
             return QString();
         },
         {"c"}, std::nullopt, QString(), 4},
        {"add profiles of two subscriptions",
         [] {
             // The list becomes c, s1, t, s2. The profile of the other subscription stands between
             // the two that will be removed, so the removal has to pass over it, and index 1 in
             // the next step is s1.
             V2rayServer::addProfile("s1", "{}", true, "vmess://s1", "subscribe.S");
             V2rayServer::addProfile("t", "{}", true, "vmess://t", "subscribe.T");
             V2rayServer::addProfile("s2", "{}", false, "ss://s2", "subscribe.S");
             return QString();
         },
         {"c", "s1", "t", "s2"}, std::nullopt},
        {"the menu makes a subscription's profile current",
         [&] { defaults().setString(kCurrent, nameAt(1)); return QString(); }, {"c", "s1", "t", "s2"}, "s1"},
        {"remove by subscription",
         [] {
             // A capture of its own takes the lines printed by this one call, apart from the
             // capture the loop holds around the step.
             LogCapture log;
             V2rayServer::removeBySubscription("subscribe.S");
             // One line is printed for each listed profile in order, whether it is removed or not:
             // the wanted subscription, then the profile's own. c was added by hand and has none,
             // so its line ends in a space.
             EXPECT_EQ(log.printLines(), (QStringList{"remove item:  subscribe.S ", "remove item:  subscribe.S subscribe.S",
                                                      "remove item:  subscribe.S subscribe.T",
                                                      "remove item:  subscribe.S subscribe.S"}));
             return QString();
         },
         {"c", "t"}, std::nullopt, QString(), 0, bothRefreshes},
        {"remove by a subscription that no profile carries",
         [] { V2rayServer::removeBySubscription("subscribe.none"); return QString(); }, {"c", "t"}, std::nullopt,
         QString(), 0, bothRefreshes},
        {"remove by an empty subscription name keeps hand-made profiles",
         [] { V2rayServer::removeBySubscription(""); return QString(); }, {"c", "t"}, std::nullopt, QString(), 0,
         bothRefreshes},
        {"add after the list was written whole",
         [] { V2rayServer::addProfile("u", "{}", false, "", ""); return QString(); }, {"c", "t", "u"}, std::nullopt},
        {"remove all again", [] { V2rayServer::removeAllProfiles(); return QString(); }, {}, std::nullopt},
        {"add then save valid after remove all",
         [] {
             // The profile is added invalid and nothing is current after the removal. The save at
             // index 0 makes it the only valid profile and therefore the current one.
             V2rayServer::addProfile("n", "", false, "", "");
             return V2rayServer::saveProfileAt(0, true, R"({"n":1})");
         },
         {"n"}, "n"},
    };
    // clang-format on

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        LogCapture log;
        // Both hooks append to one list shared by the steps, so it is emptied before each run.
        refreshes.clear();
        EXPECT_EQ(step.run(), step.result);
        EXPECT_EQ(memoryRemarks(), step.remarks);
        // The stored list is an optional, and an absent one does not equal an empty list. After
        // everything is removed, the key must therefore still be there with no names in it.
        EXPECT_EQ(defaults().stringArray(kList), memoryNames());
        EXPECT_EQ(currentRemark(), step.current);
        // QStringList(n, text) makes n copies of the text, so the number of lines and their
        // wording are checked together. With 0 the log has to be empty.
        EXPECT_EQ(log.nslogLines(), QStringList(step.outOfRangeLogs, QStringLiteral("index out of range")));
        EXPECT_EQ(refreshes, step.refreshes);
        expectArchivesMatchMemory();
    }
    // The profile fields of the last step as stored.
    const std::shared_ptr<V2rayItem> last = V2rayServer::profileAt(0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->json(), R"({"n":1})");
    EXPECT_TRUE(last->isValid);
    // addProfile takes no speed, so this is the value that a new profile starts with and that a
    // save leaves alone.
    EXPECT_EQ(last->speed, "-1ms");
}

// A save makes its profile current only when no other listed profile is valid, whatever
// became of the profiles the store saw valid before (made invalid, removed).
TEST_F(ProfileStoreTest, TheFirstValidProfileBecomesCurrentAfterEveryKindOfChange) {
    V2rayServer::removeAllProfiles();
    V2rayServer::addProfile("a", "", false, "", "");
    V2rayServer::addProfile("b", "", false, "", "");
    struct Step {
        const char* what;
        std::function<void()> run;
        std::optional<QString> current;
    };
    // An empty result is how saveProfileAt reports success.
    const auto saveValid = [](qsizetype i) { EXPECT_EQ(V2rayServer::saveProfileAt(i, true, "{}"), QString()); };
    const std::vector<Step> steps = {
        {"the only valid one", [&] { saveValid(0); }, "a"},
        {"a second valid one",
         [&] {
             // Clearing the current name shows whether the save sets it again. a is still valid,
             // so saving b must leave the name absent.
             defaults().remove(kCurrent);
             saveValid(1);
         },
         std::nullopt},
        {"the other one made invalid",
         [&] {
             // With a invalid, b is the only valid profile left. It was valid before this save
             // too, so the rule cannot depend on b's having just changed.
             V2rayServer::saveProfileAt(0, false, "{}");
             saveValid(1);
         },
         "b"},
        {"a third one while the second is valid",
         [&] {
             // c is added at index 2 and saved valid while b is valid, so the cleared name has to
             // stay absent.
             defaults().remove(kCurrent);
             V2rayServer::addProfile("c", "", false, "", "");
             saveValid(2);
         },
         std::nullopt},
        {"the other valid one removed",
         [&] {
             // Removing b moves c from index 2 to 1. Since a is still invalid, saving c finds no
             // other valid profile and makes it current.
             V2rayServer::removeProfileAt(1);
             saveValid(1);
         },
         "c"},
        {"saved again while it is the only valid one",
         [&] {
             // c is already valid when it is saved again. It must not count itself as the other
             // valid profile, or the name would stay cleared.
             defaults().remove(kCurrent);
             saveValid(1);
         },
         "c"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(currentRemark(), step.current);
    }
}

TEST_F(ProfileStoreTest, RemovedProfilesLeaveNoArchiveBehind) {
    V2rayServer::removeAllProfiles();
    V2rayServer::addProfile("a", "{}", true, "", "subscribe.S");
    V2rayServer::addProfile("b", "{}", true, "", "");
    V2rayServer::addProfile("c", "{}", true, "", "");
    V2rayServer::addProfile("d", "{}", true, "", "");
    // The names are noted before anything is removed, because the list can no longer give them
    // afterwards. Index 0 is a, removed by its subscription; index 1 is b, at index 0 once a is
    // gone; c and d go with the final removal of all.
    const QStringList names = memoryNames();
    V2rayServer::removeBySubscription("subscribe.S");
    V2rayServer::removeProfileAt(0);
    EXPECT_FALSE(defaults().contains(names[0]));
    EXPECT_FALSE(defaults().contains(names[1]));
    V2rayServer::removeAllProfiles();
    EXPECT_FALSE(defaults().contains(names[2]));
    EXPECT_FALSE(defaults().contains(names[3]));
    EXPECT_FALSE(defaults().contains(kCurrent));
    // The key must remain with an empty list. If it were absent, the next load would seed the
    // default profile.
    EXPECT_EQ(defaults().stringArray(kList), QStringList());
}

// A key that is missing or holds the wrong type costs only its own field, which becomes empty or
// false, while the other fields are kept and nothing is printed. Values are not converted: a Name
// of 7 gives an empty name, and an IsValid of "1" or of the integer 1 gives false.
TEST_F(ProfileStoreTest, ArchivesDecodeTolerantly) {
    const QVariantMap full = {{"Name", "config.X"}, {"Remark", "r"},        {"Json", "{}"},   {"IsValid", true},
                              {"Url", "vmess://x"}, {"Subscribe", "sub.1"}, {"Speed", "12ms"}};
    // Both helpers work on a copy of `full`, so a case differs from the complete archive only in
    // the keys it names.
    const auto without = [&](std::initializer_list<const char*> keys) {
        QVariantMap m = full;
        for (const char* k : keys) m.remove(k);
        return m;
    };
    const auto with = [&](const char* key, const QVariant& value) {
        QVariantMap m = full;
        m.insert(key, value);
        return m;
    };
    struct Case {
        const char* what;
        QVariantMap keys;
        V2rayItem expected;
    };
    const std::vector<Case> cases = {
        {"every key", full, V2rayItem("config.X", "r", "{}", true, "vmess://x", "sub.1", "12ms")},
        {"no Speed nor Subscribe", without({"Speed", "Subscribe"}),
         V2rayItem("config.X", "r", "{}", true, "vmess://x", "", "")},
        {"no IsValid", without({"IsValid"}), V2rayItem("config.X", "r", "{}", false, "vmess://x", "sub.1", "12ms")},
        {"no keys at all", {}, V2rayItem("", "", "", false, "", "", "")},
        {"Name a number", with("Name", qint64(7)), V2rayItem("", "r", "{}", true, "vmess://x", "sub.1", "12ms")},
        {"IsValid a text", with("IsValid", "1"), V2rayItem("config.X", "r", "{}", false, "vmess://x", "sub.1", "12ms")},
        {"IsValid a number", with("IsValid", qint64(1)),
         V2rayItem("config.X", "r", "{}", false, "vmess://x", "sub.1", "12ms")},
        {"Json data", with("Json", QByteArray("{}")),
         V2rayItem("config.X", "r", "", true, "vmess://x", "sub.1", "12ms")},
        {"Remark a list", with("Remark", QVariantList{"r"}),
         V2rayItem("config.X", "", "{}", true, "vmess://x", "sub.1", "12ms")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // The archive is built from a bare map, because that allows keys to be left out or to hold
        // a wrong type. Each case overwrites the same entry.
        defaults().set("config.X", KeyedArchive::archive(V2rayItem::kClassName, c.keys));
        const std::shared_ptr<V2rayItem> item = V2rayItem::loadByName("config.X");
        ASSERT_TRUE(item);
        // Comparing encodings covers the fields in one check. The name comes from the archive and
        // not from the key used for the lookup: with a number as Name it is empty, although the
        // entry was found under "config.X".
        EXPECT_EQ(item->encode(), c.expected.encode());
        EXPECT_TRUE(log.printLines().isEmpty());
    }
    // An archive round-trips through its own encoding.
    const V2rayItem unicode("config.Y", "香港 01", R"({"p":"ü"})", true, "ss://é", "subscribe.Z", "-1ms");
    defaults().set("config.Y", unicode.archivedData());
    EXPECT_EQ(V2rayItem::loadByName("config.Y")->encode(), unicode.encode());
}

// Bytes that cannot be decoded as an archive give null and print exactly one error line, and a
// hundred thousand nested arrays must end the same way. An absent value, a value that is not bytes
// and a well-formed archive of another class give null without a word.
TEST_F(ProfileStoreTest, LoadByNameGivesNoneForWhatIsNotAProfile) {
    struct Case {
        const char* what;
        QVariant stored;  // invalid: nothing stored
        bool printsError;
    };
    const std::vector<Case> cases = {
        {"nothing stored", QVariant(), false},
        {"a text", QVariant("config"), false},
        {"bytes that are no property list", QVariant(QByteArray("not an archive")), true},
        {"700 KB of nested arrays", QVariant(testsupport::nestedArraysPlist(100000)), true},
        {"a property list that is no dictionary", QVariant(PropertyList::toBinary(QVariantList{"a"})), true},
        {"a dictionary without a class", QVariant(PropertyList::toBinary(QVariantMap{{"Name", "config.X"}})), true},
        {"a subscription", QVariant(V2raySubItem("config.X", "r", true, "https://x").archivedData()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        defaults().set("config.X", c.stored);
        LogCapture log;
        EXPECT_EQ(V2rayItem::loadByName("config.X"), nullptr);
        // Fatal, because first() below needs at least one line to exist.
        ASSERT_EQ(log.printLines().size(), c.printsError ? 1 : 0);
        if (c.printsError) {
            EXPECT_TRUE(log.printLines().first().startsWith("load userDefault error: "));
        }
        EXPECT_TRUE(log.nslogLines().isEmpty());
    }
}

// Here the list names nothing usable and no profile is stored: "config.A" has no archive behind
// it, so there is nothing to rebuild the list from. The store falls back to the blank default and
// writes its name and archive at once.
TEST_F(ProfileStoreTest, ReloadWithoutANameListSeedsTheDefaultAndKeepsEditsToIt) {
    struct Case {
        const char* what;
        QVariant list;
    };
    const std::vector<Case> cases = {
        {"no list", QVariant()},
        {"a list holding a number", QVariant(QVariantList{"config.A", qint64(3)})},
        {"a text instead of a list", QVariant("config.A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each case keeps the edit made to config.default from reaching the next
        // one, which expects the blank seed again.
        testsupport::ScopedHome home;
        defaults().set(kList, c.list);
        V2rayServer::reloadProfiles();
        ASSERT_EQ(memoryNames(), QStringList{"config.default"});
        const std::shared_ptr<V2rayItem> seed = V2rayServer::profileAt(0);
        EXPECT_EQ(seed->encode(), V2rayItem("config.default", "default", "", false, "", "", "-1ms").encode());
        EXPECT_EQ(defaults().stringArray(kList), QStringList{"config.default"});

        EXPECT_EQ(V2rayServer::saveProfileAt(0, true, R"({"edited":1})"), "");
        // The name list now exists and names config.default, so this reload has to read the stored
        // profile. Seeding once more would lose the edit.
        V2rayServer::reloadProfiles();
        ASSERT_EQ(V2rayServer::profiles().size(), 1u);
        EXPECT_EQ(V2rayServer::profileAt(0)->json(), R"({"edited":1})");
        EXPECT_TRUE(V2rayServer::profileAt(0)->isValid);
        EXPECT_EQ(defaults().string(kCurrent), "config.default");
    }
}

// A name list of the wrong type hides no profile: after a restart the stored profiles come
// back in the order the file holds them, the list is written again, and the log says so.
TEST_F(ProfileStoreTest, ADamagedNameListIsRebuiltFromTheStoredProfiles) {
    struct Case {
        const char* what;
        QVariant list;
    };
    const std::vector<Case> cases = {
        {"a text", QVariant("config.A")},
        {"a number", QVariant(qint64(7))},
        {"a dictionary", QVariant(QVariantMap{{"0", "config.A"}})},
        {"data", QVariant(QByteArray("names"))},
        {"a list holding a number", QVariant(QVariantList{"config.A", qint64(3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedHome home;
        // An empty list seeds nothing, unlike a missing one, so the four profiles added next are
        // the whole list and no config.default turns up in the rebuilt order.
        defaults().set(kList, QVariantList());
        V2rayServer::addProfile("imported", R"({"n":1})", true, "vmess://a", "");
        V2rayServer::addProfile("subscribed", R"({"n":2})", true, "vmess://b", "subscribe.S");
        V2rayServer::addBlankProfile();
        V2rayServer::addProfile("fourth", R"({"n":4})", false, "", "");
        const QStringList added = memoryNames();
        defaults().setString(kCurrent, added[1]);
        // Entries under the same prefix that hold no profile stay out of the list.
        defaults().setString("config.note", "not a profile");
        // This entry is a readable archive of the other class. The rebuild must therefore look at
        // what an entry holds and cannot go by the "config." prefix alone.
        defaults().set("config.ZZ", V2raySubItem("config.ZZ", "sub", true, "https://x").archivedData());
        // The damage is done last, because adding a profile writes the name list and would replace
        // the wrong value.
        defaults().set(kList, c.list);
        // The expected order is read from the file itself, and the reload after the reset starts
        // from it, so the changes must have reached the disk by now.
        ASSERT_TRUE(defaults().synchronize());

        // The profiles' names in the order the file holds their keys.
        QStringList inFile;
        // Names are generated, so the order of their keys in the file cannot be known beforehand.
        // The pattern also finds the two entries that hold no profile, and the check against
        // `added` leaves them out.
        static const QRegularExpression key(QStringLiteral("<key>(config\\.[^<]*)</key>"));
        const QString text = QString::fromUtf8(testsupport::readFile(defaults().path()));
        for (const QRegularExpressionMatch& m : key.globalMatch(text))
            if (added.contains(m.captured(1))) inFile << m.captured(1);
        // Makes sure the pattern found every added profile. Otherwise the comparison below would
        // rest on an incomplete expectation.
        ASSERT_EQ(inFile.size(), added.size()) << text.toStdString();

        // Drops the defaults held in memory, so that what follows sees only what the file holds,
        // as after a restart.
        UserDefaults::resetStandardForTesting();
        LogCapture log;
        V2rayServer::reloadProfiles();
        EXPECT_EQ(memoryNames(), inFile);
        EXPECT_EQ(defaults().stringArray(kList), inFile);
        EXPECT_EQ(defaults().string(kCurrent), added[1]);
        EXPECT_TRUE(defaults().contains("config.note"));
        expectArchivesMatchMemory();
        EXPECT_TRUE(log.nslogLines().contains(
            QStringLiteral("v2rayServerList is not a list of names; rebuilt it from 4 stored profiles")))
            << log.nslogLines().join(u'\n').toStdString();
        // The rebuilt list follows the file and not the order of adding, so profiles are looked up
        // by name.
        const auto profile = [&](const QString& name) { return V2rayServer::profileAt(inFile.indexOf(name)); };
        EXPECT_EQ(profile(added[0])->url, "vmess://a");
        EXPECT_EQ(profile(added[1])->subscribe, "subscribe.S");
        EXPECT_EQ(profile(added[2])->remark, "new server");
        EXPECT_FALSE(profile(added[3])->isValid);
    }
}

// The list loaded in parts (as start-up does) comes out whole and in order; whatever reads
// or changes it before the last part loads the rest first, so no change writes a short
// name list over the stored one.
TEST_F(ProfileStoreTest, ALoadInPartsIsCompletedByAnythingThatUsesTheList) {
    struct Case {
        const char* name;
        std::function<void()> use;
        // Called after `use`, with the names stored before it, and returns the names expected in
        // memory and in storage alike.
        std::function<QStringList(QStringList)> expected;  // from the stored names before
    };
    const Case cases[] = {
        {"parts only",
         [] {
             // The call returns true once the last part is in, so the loop runs until the list is
             // whole. Five names in twos take three parts, the last holding a single name.
             while (!V2rayServer::reloadProfilesInParts(2)) {
             }
         },
         [](QStringList n) { return n; }},
        {"a read", [] { (void)V2rayServer::profiles(); }, [](QStringList n) { return n; }},
        {"an add", [] { V2rayServer::addBlankProfile(); },
         [](QStringList n) {
             // The new profile's name is generated, so it is taken from the list in memory, which
             // `use` has already changed.
             n << memoryNames().last();
             return n;
         }},
        {"a move", [] { V2rayServer::moveProfile(0, 4); },
         [](QStringList n) {
             // Index 4 exists only when all five profiles are loaded. After a first part of two, a
             // move that worked on the short list would be out of range; the removal at index 4
             // tests the same thing.
             n.move(0, 4);
             return n;
         }},
        {"a removal", [] { V2rayServer::removeProfileAt(4); },
         [](QStringList n) {
             n.removeAt(4);
             return n;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V2rayServer::removeAllProfiles();
        for (int i = 0; i < 5; ++i)
            V2rayServer::addProfile(QStringLiteral("p%1").arg(i), QStringLiteral("{}"), true, QString(), QString());
        const QStringList before = defaults().stringArray(kList).value_or(QStringList());
        ASSERT_EQ(before.size(), 5);

        // Leaves the list partly loaded, with two of the five names in, which is the state each
        // `use` starts from.
        EXPECT_FALSE(V2rayServer::reloadProfilesInParts(2));
        c.use();
        const QStringList expected = c.expected(before);
        EXPECT_EQ(memoryNames(), expected);
        EXPECT_EQ(defaults().stringArray(kList), expected);
        // Nothing is left to load: the next part call starts a fresh load.
        EXPECT_FALSE(V2rayServer::reloadProfilesInParts(2));
        // Runs the fresh load to its end, which also keeps the next case from starting with a
        // half-loaded list.
        while (!V2rayServer::reloadProfilesInParts(2)) {
        }
        EXPECT_EQ(memoryNames(), expected);
    }
}

// An empty list is what removing every profile leaves behind. A reload has to respect it and not
// bring a default profile back.
TEST_F(ProfileStoreTest, AnEmptyNameListSeedsNothing) {
    defaults().set(kList, QVariantList());
    V2rayServer::reloadProfiles();
    EXPECT_TRUE(V2rayServer::profiles().empty());
    EXPECT_FALSE(defaults().contains("config.default"));
}

// A listed profile's configuration text is held once: in the archive the user defaults keep
// under its name. Every way a profile is stored leaves it reading from those very bytes,
// and the texts read back the same, in this process and in the next.
TEST_F(ProfileStoreTest, ListedProfilesReadTheirTextFromTheStoredArchive) {
    V2rayServer::removeAllProfiles();
    V2rayServer::addProfile("a", R"({"a":1})", true, "vmess://a", "");
    V2rayServer::addProfile("b", QString::fromUtf8(R"({"b":"中"})"), false, "", "");
    V2rayServer::addProfile("c", QString(), false, "", "");
    // The expected texts by index. The lambda below sees this list by reference, so a step that
    // changes a text must change the entry here before the next check.
    QStringList texts = {R"({"a":1})", QString::fromUtf8(R"({"b":"中"})"), QString()};
    const auto expectHeldOnce = [&](const char* after) {
        SCOPED_TRACE(after);
        ASSERT_EQ(V2rayServer::profiles().size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const std::shared_ptr<V2rayItem> p = V2rayServer::profileAt(i);
            const std::optional<QByteArray> stored = defaults().data(p->name);
            ASSERT_TRUE(stored);
            // A private copy of the text would pass the comparison on the next line as well. This
            // check is what shows that the profile reads from the stored bytes themselves.
            EXPECT_TRUE(p->readsFrom(*stored)) << i;
            EXPECT_EQ(p->json(), texts[i]) << i;
        }
    };
    expectHeldOnce("adding");

    V2rayServer::saveProfileAt(1, true, R"({"edited":2})");
    texts[1] = R"({"edited":2})";
    expectHeldOnce("saving at an index");

    // The text does not change, but the archive may be stored anew. The profile must not be left
    // reading from bytes that the defaults no longer keep.
    V2rayServer::saveProfileAt(1, true, R"({"edited":2})");
    expectHeldOnce("saving the same again");

    // The copy read back is a separate object. Saving through it replaces the stored archive, so
    // the listed profile of the same name has to move over to the new bytes too.
    V2rayServer::saveProfileJson(V2rayItem::loadByName(V2rayServer::profileAt(2)->name), R"({"copy":3})");
    texts[2] = R"({"copy":3})";
    expectHeldOnce("saving through a copy read back");

    V2rayServer::setRemarkAt(0, "renamed");
    expectHeldOnce("renaming");

    V2rayServer::reloadProfiles();
    expectHeldOnce("reloading");

    ASSERT_TRUE(defaults().synchronize());
    UserDefaults::resetStandardForTesting();
    // No reloadProfiles() call comes between the reset and this check. The next use of the list
    // has to give profiles that read from the bytes just loaded from the file.
    expectHeldOnce("reading the file again");
    EXPECT_EQ(memoryRemarks(), (QStringList{"renamed", "b", "c"}));
}

TEST_F(ProfileStoreTest, SaveProfileJsonUpdatesTheCopyTheListAndTheArchive) {
    V2rayServer::removeAllProfiles();
    V2rayServer::addProfile("a", R"({"old":1})", true, "vmess://a", "");
    V2rayServer::addProfile("b", R"({"b":1})", false, "", "");
    const QString name = V2rayServer::profileAt(0)->name;

    const std::shared_ptr<V2rayItem> copy = V2rayItem::loadByName(name);
    ASSERT_TRUE(copy);
    // The copy must be a separate object, or the check on the listed profile further down would
    // hold without the store doing anything. The store has to find the listed one by the copy's
    // name.
    ASSERT_NE(copy.get(), V2rayServer::profileAt(0).get());
    V2rayServer::saveProfileJson(copy, R"({"new":1})");
    EXPECT_EQ(copy->json(), R"({"new":1})");
    EXPECT_EQ(V2rayServer::profileAt(0)->json(), R"({"new":1})");
    EXPECT_EQ(V2rayServer::profileAt(1)->json(), R"({"b":1})");
    expectArchivesMatchMemory();

    // A profile the list does not hold is archived under its name; the list is untouched.
    V2rayItem outside("config.OUTSIDE", "o", "", false, "", "", "-1ms");
    V2rayServer::saveProfileJson(outside, "{}");
    EXPECT_EQ(V2rayItem::loadByName("config.OUTSIDE")->json(), "{}");
    EXPECT_EQ(memoryRemarks(), (QStringList{"a", "b"}));
    EXPECT_EQ(defaults().stringArray(kList), memoryNames());
}

TEST_F(ProfileStoreTest, ASecondProcessReadsBackWhatOneStoredAndSkipsArchivesThatDoNotLoad) {
    QStringList commands;
    // Each "add" takes a remark, a configuration, a validity flag, a URL and a subscription. All
    // five start invalid, and only p4 belongs to a subscription.
    for (int i = 1; i <= 5; ++i)
        commands << "add" << QStringLiteral("p%1").arg(i) << QStringLiteral(R"({"n":%1})").arg(i) << "0"
                 << QStringLiteral("vmess://%1").arg(i) << (i == 4 ? "subscribe.S" : "");
    // The only valid profile becomes the current one.
    commands << "save"
             << "1"
             << "1"
             << R"({"n":"first"})"
             << "list";
    const std::optional<QStringList> first = runProfileStoreProbe(commands);
    ASSERT_TRUE(first);
    const QStringList profiles = probeLines(*first, "profile");
    ASSERT_EQ(profiles.size(), 6);  // the seed of the fresh store, then the five
    // A profile line holds name, remark, configuration, validity, URL, subscription and speed,
    // separated by tabs. The seed stands at index 0, so p1 is at 1, which is also the index given
    // to "save". p1 has no subscription, hence the two tabs in a row before its speed.
    EXPECT_TRUE(profiles[0].startsWith("config.default\tdefault\t"));
    EXPECT_TRUE(profiles[1].endsWith("\tp1\t{\"n\":\"first\"}\t1\tvmess://1\t\t-1ms"));
    EXPECT_TRUE(profiles[4].endsWith("\tp4\t{\"n\":4}\t0\tvmess://4\tsubscribe.S\t-1ms"));
    QStringList names;
    for (const QString& line : profiles) names << line.section(u'\t', 0, 0);

    // Read back by a second process, field for field.
    const std::optional<QStringList> second = runProfileStoreProbe({"list"});
    ASSERT_TRUE(second);
    // The first process also printed while adding and saving, so its output is narrowed to the
    // three kinds of line that "list" gives. Joined into one text, a difference shows up in the
    // failure message as a whole.
    EXPECT_EQ(second->join(u'\n').toStdString(),
              first->filter(QRegularExpression("^(profile|stored|current)\t")).join(u'\n').toStdString());

    // One archive missing, one cut short, one of the other class.
    defaults().remove(names[2]);
    const QByteArray whole = *defaults().data(names[3]);
    const QByteArray truncated = whole.left(whole.size() / 2);
    defaults().set(names[3], truncated);
    const QByteArray otherClass = V2raySubItem(names[4], "sub", true, "https://x").archivedData();
    defaults().set(names[4], otherClass);

    const std::optional<QStringList> third = runProfileStoreProbe({"list"});
    ASSERT_TRUE(third);
    QStringList kept;
    for (const QString& line : probeLines(*third, "profile")) kept << line.section(u'\t', 0, 0);
    EXPECT_EQ(kept, (QStringList{names[0], names[1], names[5]}));
    // Only the archive cut in half prints this line. The missing one and the one of the other
    // class are passed over without it.
    EXPECT_EQ(third->filter(QRegularExpression("^load userDefault error: ")).size(), 1);
    // The name list keeps the skipped names until an operation writes it; what they hold
    // stays stored, byte for byte.
    EXPECT_EQ(probeLines(*third, "stored"), QStringList{names.join(u',')});
    EXPECT_EQ(probeLines(*third, "current"), QStringList{names[1]});
    EXPECT_FALSE(defaults().contains(names[2]));
    EXPECT_EQ(defaults().data(names[3]), truncated);
    EXPECT_EQ(defaults().data(names[4]), otherClass);

    // The log names each skipped entry; a missing one has nothing to keep.
    LogCapture log;
    V2rayServer::reloadProfiles();
    EXPECT_EQ(V2rayServer::profiles().size(), 3u);
    const QStringList skipped = log.nslogLines().filter(QStringLiteral("cannot be read"));
    ASSERT_EQ(skipped.size(), 2);
    EXPECT_TRUE(skipped[0].contains(names[3]));
    EXPECT_TRUE(skipped[1].contains(names[4]));

    // The next write of the list drops them there; their bytes still stay.
    V2rayServer::moveProfile(2, 0);
    EXPECT_EQ(defaults().stringArray(kList), (QStringList{names[5], names[0], names[1]}));
    EXPECT_EQ(defaults().data(names[3]), truncated);
    EXPECT_EQ(defaults().data(names[4]), otherClass);
}

// Texts holding a NUL character, which the parsing library reads and then aborts on when
// asked for them: a fresh process goes on. A store holding one is set aside whole as
// damaged; a profile archive holding one is a profile that does not load.
TEST_F(ProfileStoreTest, ATextHoldingANulNeverStopsAFreshProcess) {
    const QString path = Paths::userDefaultsPath();
    const QString folder = QFileInfo(path).absolutePath();
    // The store file is written by hand below, perhaps before anything has created its folder.
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        SCOPED_TRACE("the store, with CR LF line ends");
        // The text is joined around the '\0' because a QByteArray made from a plain char pointer
        // ends at the first NUL, so the NUL could not stand inside one literal.
        const QByteArray store =
            QByteArray(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n<dict>\r\n"
                "\t<key>v2rayServerList</key>\r\n\t<array>\r\n\t\t<string>config.a") +
            '\0' + QByteArray("b</string>\r\n\t</array>\r\n</dict>\r\n</plist>\r\n");
        QFile file(path);
        // Opened without QIODevice::Text, so the line ends and the NUL reach the disk unchanged
        // and the later comparison with `store` is byte for byte.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(store);
        file.close();
        const std::optional<QStringList> output = runProfileStoreProbe({"list"});
        ASSERT_TRUE(output);
        // Started as a new store: the seeded profile only.
        EXPECT_EQ(probeLines(*output, "profile").size(), 1);
        // The file set aside keeps the store's name with ".damaged-" and a varying ending, hence
        // the wildcard. Exactly one such file is expected.
        const QStringList aside = QDir(folder).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(folder + u'/' + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), store);
    }
    // Profile archives: a remark beyond ASCII is archived as UTF-16 ("中" and a letter to
    // spoil); a configuration text in ASCII, which the library would cut at the NUL.
    struct SpoiltArchive {
        const char* what;
        QString remark;
        QString json;
        QByteArray found;  // bytes of the archive the NUL goes into
        // Counted from the start of `found`. In the four-byte pattern, 3 is the low byte of the
        // letter, so 00 5A becomes 00 00; in "pXac", 1 is the X.
        qsizetype spoilt;  // the byte of `found` made NUL
    };
    const SpoiltArchive archives[] = {
        {"a profile archive, U+0000 in its remark", QString::fromUtf8("\xE4\xB8\xADZ"), QStringLiteral("{}"),
         QByteArray("\x4E\x2D\x00\x5A", 4), 3},
        {"a profile archive, a NUL in its configuration text", QStringLiteral("nul"), QStringLiteral(R"({"a":"pXac"})"),
         QByteArray("pXac"), 1},
    };
    for (const SpoiltArchive& c : archives) {
        SCOPED_TRACE(c.what);
        const V2rayItem good("config.GOOD", "good", "{}", true, "", "", "-1ms");
        QByteArray spoilt = V2rayItem("config.NUL", c.remark, c.json, true, "", "", "-1ms").archivedData();
        const qsizetype at = spoilt.indexOf(c.found);
        // The bytes must occur in the archive as expected. Without this check, a change in how
        // texts are encoded would spoil the wrong place.
        ASSERT_GE(at, 0);
        // One byte is overwritten in place, so the archive keeps its length and the rest of its
        // structure stays intact.
        spoilt[at + c.spoilt] = '\0';
        defaults().set(good.name, good.archivedData());
        defaults().set(QStringLiteral("config.NUL"), spoilt);
        // The spoilt profile comes first, so the load has to get past it to reach the good one.
        defaults().setStringArray(kList, {QStringLiteral("config.NUL"), good.name});
        const std::optional<QStringList> output = runProfileStoreProbe({"list"});
        ASSERT_TRUE(output);
        QStringList names;
        for (const QString& line : probeLines(*output, "profile")) names << line.section(u'\t', 0, 0);
        EXPECT_EQ(names, QStringList{good.name});
        EXPECT_EQ(output->filter(QRegularExpression("^load userDefault error: ")).size(), 1);
    }
}

// A store with one 4 KiB block zeroed, as a disk or a crash may leave it: the parsing
// library would read it with values cut at the first NUL and profiles gone without a word,
// and the next save would write the store back without them. It is set aside whole instead,
// and a fresh process starts a new store beside it.
TEST_F(ProfileStoreTest, AStoreWithAZeroedBlockIsSetAsideWhole) {
    QStringList commands;
    // Padding of 900 letters in each configuration, a different letter for each profile, makes the
    // store large enough to hold a whole zeroed block.
    for (int i = 1; i <= 12; ++i)
        commands << "add" << QStringLiteral("p%1").arg(i)
                 << QStringLiteral(R"({"n":%1,"pad":"%2"})").arg(i).arg(QString(900, QChar(char16_t(u'a' + i)))) << "1"
                 << QStringLiteral("vmess://%1").arg(i) << "";
    commands << "list";
    const std::optional<QStringList> first = runProfileStoreProbe(commands);
    ASSERT_TRUE(first);
    // The twelve added profiles and the seed of the fresh store.
    ASSERT_EQ(probeLines(*first, "profile").size(), 13);

    const QString path = Paths::userDefaultsPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray store = file.readAll();
    // With more than four blocks in the file, the third one has stored text both before and after
    // it.
    ASSERT_GT(store.size(), 4 * 4096);
    // Replaces bytes 8192 to 12287 with as many NULs. The size does not change, so writing the
    // store back from the start covers the old content exactly.
    store.replace(2 * 4096, 4096, QByteArray(4096, '\0'));
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(store), store.size());
    file.close();

    const std::optional<QStringList> second = runProfileStoreProbe({"list"});
    ASSERT_TRUE(second);
    const QStringList profiles = probeLines(*second, "profile");
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_TRUE(profiles[0].startsWith("config.default\tdefault\t"));
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList aside = QDir(folder).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder + u'/' + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), store);
}

TEST_F(ProfileStoreTest, AFreshProcessKeepsStoredProfilesWhateverItsFirstCall) {
    struct Case {
        const char* what;
        QStringList firstCall;
        QStringList remarks;
    };
    const std::vector<Case> cases = {
        {"add", {"add", "c", "{}", "1", "", ""}, {"a", "b", "c"}},
        {"move", {"move", "0", "1"}, {"b", "a"}},
        {"remove", {"remove", "0"}, {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedHome home;
        // Keeps the default from being seeded, so that a and b stand at indexes 0 and 1, as the
        // probe's commands assume.
        defaults().set(kList, QVariantList());
        V2rayServer::addProfile("a", "{}", true, "", "");
        V2rayServer::addProfile("b", "{}", true, "", "");
        const QStringList stored = memoryNames();

        // The command is the very first call the new process makes on the store. If it acted
        // before the stored list was loaded, it would write a name list without a and b.
        ASSERT_TRUE(runProfileStoreProbe(c.firstCall));
        EXPECT_EQ(memoryRemarks(), c.remarks);
        EXPECT_EQ(defaults().stringArray(kList), memoryNames());
        // An archive has to exist exactly when its name is still listed. After "remove 0", a's
        // archive is gone and b's remains; the other two commands keep both.
        for (const QString& name : stored)
            EXPECT_EQ(defaults().contains(name), memoryNames().contains(name)) << name.toStdString();
    }
}

}  // namespace
